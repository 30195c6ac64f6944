# SPDX-License-Identifier: MIT
# Every apt-get install the documents give carries -y: without it apt-get
# asks, and a script or a CI job with no terminal stops there.
. "$(dirname "$0")/../lib.sh"

cd "$src"
documents=(README.md HACKING.md doc/*.md packaging/README.md)
for document in "${documents[@]}"; do
    [ -f "$document" ] || fault_ "$document is missing"
done
faults_checked_
lines=$(grep -n 'apt-get install' "${documents[@]}") || [ $? = 1 ] || fail_ "cannot read ${documents[*]}"
[ -n "$lines" ] || fail_ "no apt-get install found in ${documents[*]}"
while IFS= read -r line; do
    [[ $line == *'apt-get install -y'* ]] || fault_ "an apt-get install lacks -y: $line"
done <<<"$lines"
faults_checked_
echo "$(wc -l <<<"$lines") apt-get install lines, each with -y"
