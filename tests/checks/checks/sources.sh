# SPDX-License-Identifier: MIT
# Every script of the checks (each check, each module of their library,
# .ci/run and tests/every-tree) sources exactly the modules it uses: lib.sh
# first, then, for each function or variable it uses of a module
# lib-AREA.sh, that module, and no module it uses nothing of. A module
# sources what it uses itself, never lib.sh, which every check has sourced
# before it. Names are read from the code, comments aside: a function by its
# name, a variable as $NAME or ${NAME.
. "$(dirname "$0")/../lib.sh"

cd "$src"
modules=(tests/checks/lib-*.sh)
[ "${#modules[@]}" -gt 1 ] && [ -f tests/checks/lib.sh ] || fail_ "no library of the checks in $src/tests/checks"
scripts=(tests/checks/*/*.sh .ci/run tests/every-tree)
# What each module defines: "MODULE function NAME" or "MODULE variable NAME",
# a function at the start of a line, a variable assigned at the top level.
awk '
    FNR == 1 { module = FILENAME; sub(/.*\//, "", module) }
    /^[A-Za-z_][A-Za-z0-9_]*\(\) *\{/ { name = $0; sub(/\(.*/, "", name); print module, "function", name }
    /^[A-Za-z_][A-Za-z0-9_]*=/ { name = $0; sub(/=.*/, "", name); print module, "variable", name }
' "${modules[@]}" >"$scratch/defined"
[ -s "$scratch/defined" ] || fail_ "the modules of the checks define nothing"

# For each script: "SCRIPT sources MODULE" for each module it sources, in
# order (lib.sh among them), and "SCRIPT uses MODULE NAME" for each name of
# another module's it uses and does not define itself.
awk '
    NR == FNR { kind[$1, $3] = $2; names[$1] = names[$1] " " $3; next }
    FNR == 1 { script = FILENAME; delete own }
    # A line that sources a file of the library, by any path.
    /^[[:space:]]*(\.|source)[[:space:]].*lib(-[a-z]+)?\.sh/ {
        line = $0
        sub(/.*\//, "", line)
        sub(/\.sh.*/, ".sh", line)
        print script, "sources", line
    }
    {
        code = $0
        # Comments aside: a line that is one, or what follows a blank and a #.
        if (code ~ /^[[:space:]]*#/) next
        sub(/(^|[[:space:]])#([[:space:]].*)?$/, "", code)
        if (match(code, /^[A-Za-z_][A-Za-z0-9_]*\(\)/)) own[substr(code, 1, RLENGTH - 2)] = 1
        lines[script] = lines[script] "\n" code
    }
    END {
        for (s in lines) {
            this = s
            sub(/.*\//, "", this)
            for (m in names) {
                if (m == this) continue
                n = split(names[m], list, " ")
                for (i = 1; i <= n; i++) {
                    name = list[i]
                    if (name in own) continue
                    if (kind[m, name] == "function")
                        pattern = "(^|[^A-Za-z0-9_$])" name "([^A-Za-z0-9_]|$)"
                    else
                        pattern = "[$][{]?" name "([^A-Za-z0-9_]|$)"
                    if (lines[s] ~ pattern) print s, "uses", m, name
                }
            }
        }
    }
' "$scratch/defined" "${modules[@]}" "${scripts[@]}" >"$scratch/found"
grep -q ' sources lib\.sh$' "$scratch/found" || fail_ "no script sources lib.sh"

for s in "${scripts[@]}" "${modules[@]}"; do
    awk -v s="$s" '$1 == s && $2 == "sources" { print $3 }' "$scratch/found" >"$scratch/sourced"
    awk -v s="$s" '$1 == s && $2 == "uses" { print $3 }' "$scratch/found" | sort -u >"$scratch/used"
    case $s in
    tests/checks/lib-*)
        ! grep -qx lib.sh "$scratch/sourced" || fault_ "$s sources lib.sh, which every check has sourced before it"
        ;;
    *)
        [ "$(head -n 1 "$scratch/sourced")" = lib.sh ] || fault_ "$s does not source lib.sh first"
        ;;
    esac
    while IFS= read -r m; do
        [ "$m" = lib.sh ] || grep -qx "$m" "$scratch/used" || fault_ "$s sources $m, and uses nothing of it"
    done <"$scratch/sourced"
    while IFS= read -r m; do
        grep -qx "$m" "$scratch/sourced" || fault_ "$s uses $(awk -v s="$s" -v m="$m" \
            '$1 == s && $2 == "uses" && $3 == m { printf "%s ", $4 }' "$scratch/found")of $m, and does not source it"
    done <"$scratch/used"
done
faults_checked_
echo "${#scripts[@]} scripts and ${#modules[@]} modules each source what they use: $(grep -c ' uses ' "$scratch/found") uses"
