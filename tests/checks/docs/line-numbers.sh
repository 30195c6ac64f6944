# SPDX-License-Identifier: MIT
# Every "line N" of main.cpp that the documents' prose names is the line
# it means: the sentence that names it quotes, in a code span, code that
# main.cpp has on that line and on no other, so that a line that moves
# leaves the number pointing at other code, and fails here. A range
# ("lines 25 to 28", "lines 33-34") is named by code on its first line and
# code on its last, each found nowhere outside it ("line 99 to the end" by
# code on its first), "lines 34 and 39" by code on each of the two and
# nowhere else. A line of another file is named as the tools
# name it, FILE:LINE (`unset.cpp:38`), whose output the documents' examples
# hold. The numbers inside console examples are the tools' own output,
# which docs.examples compares; the README's pictures' titles are the
# steps' headings, which pictures.readme compares.
. "$(dirname "$0")/../lib.sh"

require_ python3
cd "$src"
documents=(README.md HACKING.md NEWS packaging/README.md bench/README.md doc/*.md)
for document in "${documents[@]}" main.cpp; do
    [ -f "$document" ] || fault_ "$document is missing"
done
faults_checked_

# The engine, run as lines_named_ SOURCE DOCUMENT...: it prints each
# reference that does not name its line, and fails if one does not.
cat >"$scratch/engine.py" <<'PY'
import re
import sys

source, documents = sys.argv[1], sys.argv[2:]
name = source.rsplit("/", 1)[-1]
lines = open(source).read().split("\n")
fence = re.compile(r"^\s*(```|~~~)")
span = re.compile(r"`([^`]+)`")
reference = re.compile(r"\b[Ll]ines? (\d+)(?:(?: to |-|–)(\d+|the end)| and (\d+))?\b")
sentence_end = re.compile(r"(?<=[.?!])\s+(?=[A-Z(`*\[])")


def paragraphs(path):
    """Each paragraph outside fenced blocks, code spans kept: its text, its
    lines joined by blanks, and the line number at which each of its
    characters stands."""
    block, inside = [], False
    for number, line in enumerate(open(path).read().split("\n") + [""], 1):
        if fence.match(line):
            inside = not inside
            line = ""
        # A picture's title is the step's heading, which pictures.readme holds.
        if inside or not line.strip() or line.lstrip().startswith("!["):
            if block:
                text = " ".join(line for _, line in block)
                yield text, [n for n, line in block for _ in line + " "]
            block = []
            continue
        block.append((number, line.strip()))


def sentences(text):
    """The sentences of a paragraph, split outside code spans, each with
    its text and its prose: its text with every code span blanked out, to
    the same length."""
    masked = span.sub(lambda m: "`" + " " * len(m.group(1)) + "`", text)
    cut = 0
    for m in sentence_end.finditer(masked):
        yield cut, text[cut:m.start()], masked[cut:m.start()]
        cut = m.end()
    yield cut, text[cut:], masked[cut:]


def where(code):
    """The numbers of main.cpp's lines that hold code."""
    return {n for n, line in enumerate(lines, 1) if code in line}


faults, named = [], 0
for path in documents:
    for paragraph, numbers in paragraphs(path):
        for cut, text, prose in sentences(paragraph):
            for m in reference.finditer(prose):
                start = numbers[cut + m.start()]
                first, last, also = int(m.group(1)), m.group(2), m.group(3)
                after = text[m.end():m.end() + 40]
                if re.match(r"\s+of\b", after):
                    named_as = m.group(0) + after.split(",")[0]
                    faults.append(f"{path}:{start}: '{named_as}' names a line of another file: "
                                  f"name it as the tools do, FILE:LINE")
                    continue
                # The lines it names, and those that code quoted must be on.
                if also:
                    want, ends = {first, int(also)}, [{first, int(also)}]
                elif last:
                    end = len(lines) if last == "the end" else int(last)
                    want = set(range(first, end + 1))
                    ends = [{first}] if last == "the end" else [{first}, {end}]
                else:
                    want, ends = {first}, [{first}]
                if max(want) > len(lines):
                    faults.append(f"{path}:{start}: '{m.group(0)}': {name} has {len(lines)} lines")
                    continue
                quoted = span.findall(text)
                found = [where(c) for c in quoted if where(c) and where(c) <= want]
                if all(any(e <= f for f in found) for e in ends):
                    named += 1
                    continue
                shown = "; ".join(f"line {n}: {lines[n - 1].strip()}"
                                  for n in sorted(set().union(*ends)))
                faults.append(f"{path}:{start}: '{m.group(0)}' is named by no code its sentence "
                              f"quotes ({', '.join(quoted) or 'none'}) that {name} has there alone "
                              f"({shown}): quote that code beside the number, or the code instead "
                              f"of the number")
for fault in faults:
    print(fault, file=sys.stderr)
if faults:
    sys.exit(f"{len(faults)} references to {name}'s lines do not name them")
print(f"{named} references to {name}'s lines, each named by the code its sentence quotes")
PY
lines_named_() {
    python3 "$scratch/engine.py" "$@"
}

# The engine first, on a fixture whose every reference (each line that
# begins with one) is wrong in one way it must see.
fixture=tests/fixtures/line-numbers
status=0
lines_named_ "$fixture/source.cpp" "$fixture/wrong.md" 2>"$scratch/wrong.log" || status=$?
wanted=$(grep -c '^Lines\? [0-9]' "$fixture/wrong.md")
found=$(grep -c "^$fixture/wrong.md:" "$scratch/wrong.log" || true)
[ "$status" != 0 ] && [ "$found" = "$wanted" ] || {
    cat "$scratch/wrong.log"
    fail_ "$fixture/wrong.md: $found of its $wanted wrong references found wrong"
}
echo "$fixture/wrong.md: its $wanted wrong references found wrong"

lines_named_ main.cpp "${documents[@]}" || fail_ "the documents name main.cpp's lines by numbers that have moved"
