# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): the tools on PATH: the newest of a
# tool, and a PATH without some.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check

# path_without PROGRAM...: prints a new directory of links to every program
# on PATH but those named, to stand for a PATH on a machine without them.
path_without() {
    local dir d f
    local -a dirs
    IFS=: read -ra dirs <<<"$PATH"
    dir=$(mktemp -d -p "$scratch")
    for d in "${dirs[@]}"; do
        for f in "$d"/*; do
            [ -x "$f" ] || continue
            [[ " $* " == *" ${f##*/} "* || -e "$dir/${f##*/}" ]] || ln -s "$f" "$dir/"
        done
    done
    echo "$dir"
}

# newest_ TOOL: sets $tool to the highest-versioned TOOL-N on PATH, else
# TOOL (a need of tests/needs, which it requires), and prints its version.
newest_() {
    tool=$({ compgen -c "$1-" || true; } | sed -n "s/^$1-\([0-9][0-9]*\)\$/\1/p" | sort -n | tail -n 1)
    tool=${tool:+$1-$tool}
    [ -n "$tool" ] || {
        require_ "$1"
        tool=$1
    }
    "$tool" --version
}
