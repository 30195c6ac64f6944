# SPDX-License-Identifier: MIT
# The page of a watched run (tools/watchlib/page.py) steps as a learner steps
# it, in a real browser: headless Chromium, driven by browser.py, which says
# what it holds. The page is made from a real run of tools/watch --pictures --page in
# a copy of the tree, so that a change to the steps shows here.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-copies.sh"

require_ gdb cmake g++ python3 chromium

copy=$scratch/tree
watched_ "$copy" 'tools/watch --pictures pictures --page page.html >story'
python3 "$src/tests/checks/pictures/browser.py" "$(command -v chromium)" "$copy/page.html" "$copy/story" "$copy/pictures" || {
    sed 's/^/chromium: /' "$copy/chromium.log"
    fail_ "the page did not step as it should (what the browser showed is above)"
}
