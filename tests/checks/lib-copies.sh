# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): the source tree's files, and copies of
# them made as a clone would have them.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check

# tree_files_: the source tree's files, each ended by a NUL, as
# packaging/source-files lists them.
tree_files_() {
    "$src/packaging/source-files" "$src"
}

# tree_scripts_ EXT INTERPRETERS FIXTURE: the source tree's files
# (tree_files_) of one language, each ended by a NUL: those that end in .EXT
# or whose #! line runs one of INTERPRETERS (an extended regular expression
# of their names), but FIXTURE.
tree_scripts_() {
    local f
    tree_files_ >"$scratch/tree-files"
    while IFS= read -r -d '' f; do
        case $f in
        "$3") ;;
        *."$1") printf '%s\0' "$f" ;;
        *) [[ $(head -n 1 "$src/$f") =~ ^#!(/usr)?/bin/(env\ )?($2)( |$) ]] && printf '%s\0' "$f" || true ;;
        esac
    done <"$scratch/tree-files"
}

# copy_tree_ DEST: copies the source tree's files (tree_files_) into DEST as
# a clone would have them, with new modification times.
copy_tree_() {
    mkdir -p "$1"
    tree_files_ | (cd "$src" && tar --null -T - -cf -) | tar -x --touch -C "$1"
    [ -f "$1/main.cpp" ] || fail_ "could not copy the sources of $src to $1"
}

# watched_ DIR COMMAND: copies the source tree into DIR and runs the shell
# command COMMAND (doc/watch, say) at its top as a learner would, in a fresh
# environment with a HOME and a TMPDIR of its own; what it prints goes to
# DIR.out, which is shown if it fails, and then the check fails.
watched_() {
    local dir=$1
    copy_tree_ "$dir"
    mkdir -p "$dir.home" "$dir.tmp"
    (cd "$dir" && env -i PATH="$PATH" HOME="$dir.home" TMPDIR="$dir.tmp" LANG=C.UTF-8 bash -c "$2") \
        >"$dir.out" 2>&1 || {
        cat "$dir.out"
        fail_ "failed in a copy of the tree: $2"
    }
}
