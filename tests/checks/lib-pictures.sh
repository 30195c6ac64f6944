# SPDX-License-Identifier: MIT
# The checks' library (see lib.sh): pictures rendered as a reader's viewer
# would.
# shellcheck disable=SC2154 # lib.sh, sourced first, sets $src, $tree, $config, $scratch and $check

# renders_png_ SVG PNG: fails unless rsvg-convert renders SVG to a PNG.
renders_png_() {
    rsvg-convert --format=png --output="$2" "$1" || fail_ "rsvg-convert cannot render $1"
    # A PNG begins with its signature and then the header chunk.
    [ "$(head -c 16 "$2" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a0000000d49484452 ] ||
        fail_ "rsvg-convert wrote no PNG for $1"
}
