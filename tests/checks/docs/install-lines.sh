# SPDX-License-Identifier: MIT
# Every apt-get install the documents give carries -y: without it apt-get
# asks, and a script or a CI job with no terminal stops there.
. "$(dirname "$0")/../lib.sh"

cd "$src"
documents=(README.md HACKING.md doc/*.md packaging/README.md)
for document in "${documents[@]}"; do
    [ -f "$document" ] || fail_ "$document is missing"
done
lines=$(grep -n 'apt-get install' "${documents[@]}" || true)
[ -n "$lines" ] || fail_ "no apt-get install found in ${documents[*]}"
bad=$(grep -v 'apt-get install -y' <<<"$lines" || true)
[ -z "$bad" ] || fail_ "an apt-get install lacks -y:
$bad"
