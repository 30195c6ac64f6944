# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): the command lines the documents show.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check

# plain_lines_ FILE [SECTION [PREFIX]]: the command lines of the plain
# fenced blocks (not the console examples) of the Markdown file FILE, or of
# its '## SECTION', or only those that begin with PREFIX.
plain_lines_() {
    local file=$1 section=${2:-} want=${3:-.}
    if [ -n "$section" ]; then
        sed -n "/^## $section\$/,/^## /p" "$file"
    else
        cat "$file"
    fi | awk -v want="^$want" '
        /^```/ { if (fence) fence = ""; else fence = $0; next }
        fence == "```" && $0 ~ want { print }'
}

# readme_lines_ SECTION [PREFIX]: plain_lines_ of the README's '## SECTION'.
readme_lines_() {
    plain_lines_ "$src/README.md" "$1" "${2:-}"
}

# readme_command_ SECTION: the one cmake command line under '## SECTION'.
readme_command_() {
    local cmd
    cmd=$(readme_lines_ "$1" 'cmake ')
    [ -n "$cmd" ] && [ "$(printf '%s\n' "$cmd" | wc -l)" -eq 1 ] ||
        fail_ "not one cmake command line in the README's '## $1'"
    printf '%s\n' "$cmd"
}
