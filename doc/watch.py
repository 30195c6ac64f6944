# SPDX-License-Identifier: MIT
"""doc/watch's gdb half: follows main's allocation story in a Debug build.

Run by doc/watch as  gdb -q -batch -nx -x doc/watch.py BINARY  with
HEAPCHAR_WATCH_DIR, a scratch directory for the program's standard output
and for the storyboard, and HEAPCHAR_WATCH_PICTURES, where the pictures go
(empty for none). The storyboard is written last: doc/watch prints it, or
reports a failure that this script has written to standard error.
"""

import os
import re
import shlex
import sys
import textwrap
from xml.sax.saxutils import escape

import gdb

# main's allocation story: each statement, found among main's statements by
# what it says, the title of the stop after it, and the name of its picture.
STORY = (
    ("new", r"\bptr\s*=\s*new\b", "after new", "new"),
    ("store", r"\*\s*ptr\s*=\s*'X'", "after *ptr = 'X'", "store"),
    ("address", r'"The ADDRESS ', "after the address line", "address-line"),
    ("value", r'"The VALUE ', "after the value line", "value-line"),
    ("delete", r"\bdelete\s+ptr\b", "after delete ptr", "delete"),
)
# What the program prints before the address; the rest of the line is it.
ADDRESS_LINE = re.compile(r"The ADDRESS stored in ptr is (0x[0-9a-f]+)$", re.M)
# More than main could take, were it stepped line by line to its end.
MAX_NEXTS = 200


class Failure(Exception):
    """Why the run could not be followed, as doc/watch reports it."""


class Statement:
    """One statement of the story: its lines in main.cpp."""

    def __init__(self, kind, title, slug, first, last):
        self.kind, self.title, self.slug = kind, title, slug
        self.first, self.last = first, last

    def holds(self, line):
        return line is not None and self.first <= line <= self.last


class Step:
    """What gdb saw at one stop."""

    def __init__(self, number, kind, title, slug, output):
        self.number, self.kind, self.title, self.slug = number, kind, title, slug
        self.output = output
        self.where = value_of("(unsigned long) &ptr")
        # ptr's 8 bytes, read as an address whether or not they are one yet.
        self.held = value_of("(unsigned long) ptr")
        self.cell = self.usable = self.size_word = self.free_link = None
        if kind == "begin":
            return
        memory = gdb.selected_inferior()
        self.cell = memory.read_memory(self.held, 8 if kind == "delete" else 1).tobytes()
        # glibc keeps a chunk's size in the word just before the address it
        # hands out; malloc_usable_size is its public word on the room there.
        self.size_word = value_of("*((unsigned long *) ptr - 1)")
        if kind == "delete":
            self.free_link = value_of("*(unsigned long *) ptr")
            return
        try:
            self.usable = value_of("(unsigned long) malloc_usable_size(ptr)")
        except gdb.error:
            self.usable = None

    @property
    def address(self):
        return "%#x" % self.held

    @property
    def chunk_size(self):
        return self.size_word & ~7

    @property
    def has_x(self):
        """Whether the cell, still the program's, holds X."""
        return self.kind not in ("begin", "delete") and self.cell == b"X"

    @property
    def printed(self):
        """The address the program's address line shows, if it has printed it."""
        match = ADDRESS_LINE.search(self.output)
        return match.group(1) if match else None


def value_of(expression):
    return int(gdb.parse_and_eval(expression))


def code_of(text, literals):
    """text with its comments, and its literals if asked, blanked out: same length, same lines."""

    def blank(match):
        token = match.group(0)
        if token.startswith("/") or literals:
            return re.sub(r"[^\n]", " ", token)
        return token

    tokens = r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'"
    return re.sub(tokens, blank, text, flags=re.S)


def statements(text):
    """text's statements, split at ; { and } outside comments and literals, as
    (first line, last line, code) with lines counted from 1."""
    code, bare = code_of(text, False), code_of(text, True)
    for match in re.finditer(r"[^;{}]+", bare):
        start = match.start() + len(match.group(0)) - len(match.group(0).lstrip())
        if start < match.end():
            first = bare.count("\n", 0, start) + 1
            yield first, bare.count("\n", 0, match.end()) + 1, code[start : match.end()]


def find_story():
    """The statements of the story, in main as the binary's debug information has it."""
    symbol = gdb.lookup_global_symbol("main")
    if symbol is None or symbol.symtab is None:
        raise Failure("main: no debugging information (not a Debug build?)")
    block = gdb.block_for_pc(int(symbol.value().address))
    source = symbol.symtab.fullname()
    first, last = symbol.line, gdb.find_pc_line(block.end - 1).line
    with open(source, encoding="utf-8") as file:
        lines = file.read().split("\n")
    # main's lines only, the others blank so that line numbers hold.
    text = "\n".join(n if first <= i + 1 <= last else "" for i, n in enumerate(lines))
    found = list(statements(text))
    story = []
    for kind, pattern, title, slug in STORY:
        matching = [(start, end) for start, end, code in found if re.search(pattern, code)]
        if len(matching) != 1:
            raise Failure(
                "%s: %d statements of main match /%s/, the one to stop %s, not one"
                % (os.path.basename(source), len(matching), pattern, title)
            )
        story.append(Statement(kind, title, slug, *matching[0]))
    return story


def line_in_main():
    """The line of main the program is stopped at, or None elsewhere."""
    if not gdb.selected_inferior().pid:
        return None
    frame = gdb.selected_frame()
    return frame.find_sal().line if frame.name() == "main" else None


def watch(story, stdout):
    """Runs the program, stopping after each statement; returns the steps."""

    def output():
        with open(stdout, encoding="utf-8", errors="replace") as file:
            return file.read()

    gdb.execute("break main", to_string=True)
    gdb.execute("run >%s </dev/null" % shlex.quote(stdout), to_string=True)
    if line_in_main() is None:
        raise Failure("gdb: the program did not stop in main")
    steps = [Step(0, "begin", "main begins", "main-begins", output())]
    pending = list(story)
    line = line_in_main()
    for _ in range(MAX_NEXTS):
        if not pending or line is None:
            break
        gdb.execute("next", to_string=True)
        was, line = line, line_in_main()
        if pending[0].holds(was) and not pending[0].holds(line):
            done = pending.pop(0)
            steps.append(Step(len(steps), done.kind, done.title, done.slug, output()))
    if pending:
        raise Failure(
            "main.cpp: the run left main without passing line %d (%s)"
            % (pending[0].first, pending[0].title)
        )
    gdb.execute("kill", to_string=True)
    return steps


def rows(label, value, *notes):
    """A storyboard row: a label, a value, and notes in a column of their own."""
    if not notes:
        return ["  %-7s %s" % (label, value)]
    if len(value) > 19:
        return ["  %-7s %s" % (label, value)] + [" " * 30 + n for n in notes]
    return ["  %-7s %-19s %s" % (label, value, notes[0])] + [" " * 30 + n for n in notes[1:]]


def byte_text(data):
    return " ".join("0x%02x" % b for b in data)


def cell_text(step):
    shown = byte_text(step.cell)
    char = chr(step.cell[0])
    return shown + (" '%s'" % char if len(step.cell) == 1 and char.isprintable() else "")


def describe(step):
    """The storyboard's lines for one step."""
    lines = ["", "Step %d: %s" % (step.number, step.title)]
    if step.kind == "begin":
        lines += rows("&ptr", "%#x" % step.where, "where ptr itself is: in main's stack frame")
        lines += rows("ptr", "0x%016x" % step.held, "leftovers: no value until the next statement")
    elif step.kind == "new":
        lines += rows("ptr", step.address, "the address new returned: a char on the free store")
        lines += rows("cell", cell_text(step), "indeterminate: what gdb reads, no promise")
        lines += chunk_rows(step)
    elif step.kind == "delete":
        lines += rows("ptr", step.address, "unchanged, but now an invalid pointer value")
        lines += rows("cell", byte_text(step.cell))
        lines += [" " * 10 + n for n in textwrap.wrap(freed_note(step), 68, break_on_hyphens=False)]
    else:
        lines += rows("ptr", step.address)
        lines += rows(
            "cell", cell_text(step), *(["stored through ptr"] if step.kind == "store" else [])
        )
    return lines + output_rows(step)


def chunk_rows(step):
    size, flags = step.chunk_size, step.size_word & 7
    if step.usable is None:
        usable = rows("room", "?", "malloc_usable_size(ptr) could not be called")
    else:
        usable = rows(
            "room", "%d bytes" % step.usable, "usable, as malloc_usable_size(ptr) reports"
        )
    flag = (
        "plus bit 0 set: the chunk before it is in use"
        if flags == 1
        else "plus the flags %d" % flags
    )
    return usable + rows(
        "chunk",
        "%d bytes" % size,
        "its size word, 8 bytes before the cell: %#x:" % step.size_word,
        "%d, %s" % (size, flag),
    )


def freed_note(step):
    how = "The cell and the 7 bytes after it, as free left them."
    if step.free_link == step.held >> 12:
        how += (
            " glibc's free list for chunks of this size runs through these bytes,"
            " each link stored XORed with its own address shifted right by 12 bits"
            " (safe-linking). This chunk is the list's only one, so its link is"
            " null, and what is stored is %#x, ptr's address >> 12." % step.free_link
        )
    if step.cell[0] != ord("X"):
        how += " The X is gone."
    return how + " Reading through ptr now is undefined behaviour."


def output_rows(step):
    if not step.output:
        return rows("output", "nothing yet")
    lines = ["| " + n for n in step.output.splitlines()]
    result = rows("output", lines[0]) + [" " * 10 + n for n in lines[1:]]
    if step.kind == "address":
        same = step.printed == step.address
        note = "the one ptr holds: the cell's" if same else "not the one ptr holds"
        result.append(" " * 10 + "the address it shows is " + note)
    return result


BLUE, RED, ORANGE, GREY = "#1f5fbf", "#b00020", "#c0661c", "#555"
MONO = "DejaVu Sans Mono, monospace"


def element(name, content=None, **attributes):
    """An SVG element, its attributes' names with _ for -; content is text, or elements."""
    pairs = "".join(
        ' %s="%s"' % (key.replace("_", "-"), escape(str(value), {'"': "&quot;"}))
        for key, value in attributes.items()
    )
    if content is None:
        return "<%s%s/>" % (name, pairs)
    inner = "".join(content) if isinstance(content, list) else escape(content)
    return "<%s%s>%s</%s>" % (name, pairs, inner, name)


def picture(step):
    """One step as an SVG, in the style of doc/memory.svg."""
    parts = [element("text", heading(step), x=16, y=30, font_weight="bold", font_size=17)]
    parts += stack_picture(step)
    parts += [
        element(
            "rect", x=344, y=44, width=360, height=196, rx=10, fill="#fbf1e8", stroke="#d6a77a"
        ),
        element("text", "the free store (heap)", x=360, y=70, font_weight="bold", font_size=16),
        element("text", "taken by new, given back by delete", x=360, y=90, fill=GREY),
    ]
    if step.kind == "begin":
        parts.append(
            element(
                "text", "nothing taken by main yet", x=524, y=150, text_anchor="middle", fill=GREY
            )
        )
    else:
        parts += chunk_picture(step)
    parts += output_picture(step)
    colour = RED if step.kind == "delete" else BLUE
    parts.append(element("text", caption(step), x=16, y=392, fill=colour))
    markers = [
        element(
            "marker",
            [element("path", d="M0,0 L10,5 L0,10 z", fill=colour)],
            id=name,
            viewBox="0 0 10 10",
            refX=9,
            refY=5,
            markerWidth=8,
            markerHeight=8,
            orient="auto",
        )
        for name, colour in (("head", BLUE), ("dangling", RED))
    ]
    return "\n".join(
        [
            '<?xml version="1.0" encoding="UTF-8"?>',
            "<!-- SPDX-License-Identifier: MIT -->",
            "<!-- Written by doc/watch from one run of heapchar under gdb. -->",
            '<svg xmlns="http://www.w3.org/2000/svg" width="720" height="410"',
            '     viewBox="0 0 720 410"',
            '     font-family="DejaVu Sans, Verdana, sans-serif" font-size="14" fill="#222">',
            "  " + element("title", title(step)),
            "  <defs>",
        ]
        + ["    " + m for m in markers]
        + ["  </defs>", "  " + element("rect", width=720, height=410, fill="#ffffff")]
        + ["  " + p for p in parts]
        + ["</svg>", ""]
    )


def stack_picture(step):
    """main's frame, with ptr: what it holds, where it is, whether it points anywhere."""
    if step.kind == "begin":
        held, size, state = "0x%016x" % step.held, 12, (GREY, "leftover bytes: no value yet")
    elif step.kind == "delete":
        held, size, state = step.address, 14, (RED, "dangling: an invalid pointer value")
    else:
        held, size, state = step.address, 14, (BLUE, "a char *: it points to the cell")
    return [
        element("rect", x=16, y=44, width=280, height=196, rx=10, fill="#eef3fb", stroke="#8aa6d6"),
        element("text", "the stack", x=32, y=70, font_weight="bold", font_size=16),
        element("text", "main's frame: its local variables", x=32, y=90, fill=GREY),
        element("text", "ptr", x=32, y=138, font_family=MONO, font_weight="bold"),
        element(
            "rect", x=72, y=114, width=204, height=36, fill="#ffffff", stroke=BLUE, stroke_width=2
        ),
        element(
            "text",
            held,
            id="ptr-value",
            x=174,
            y=138,
            text_anchor="middle",
            font_family=MONO,
            font_size=size,
            fill=BLUE,
        ),
        element("text", "ptr itself is at", x=72, y=172, fill=GREY),
        element(
            "text",
            "%#x" % step.where,
            id="ptr-address",
            x=72,
            y=192,
            font_family=MONO,
            font_size=13,
        ),
        element("text", state[1], id="pointer-state", x=32, y=222, font_size=13, fill=state[0]),
    ]


def chunk_picture(step):
    """The chunk malloc set aside, the cell first in it, and ptr's arrow to it."""
    freed = step.kind == "delete"
    small = dict(text_anchor="middle", font_size=12, fill=GREY)
    chunk = "a %d-byte chunk" % step.chunk_size
    if freed:
        rest = byte_text(step.cell[1:]).replace("0x", "") + " ..."
        chunk += ", given back to glibc"
        arrow = dict(stroke=RED, stroke_dasharray="6 4", marker_end="url(#dangling)")
    else:
        rest = "%d more usable bytes" % (step.usable - 1) if step.usable else "the rest"
        chunk += ", %d bytes usable" % step.usable if step.usable else ""
        arrow = dict(stroke=BLUE, marker_end="url(#head)")
    cell = dict(text_anchor="middle", font_family=MONO, font_weight="bold", fill=ORANGE)
    if step.has_x:
        cell.update(y=153, font_size=18)
    else:
        cell.update(y=151, font_size=12)
    parts = [
        element("rect", x=360, y=128, width=70, height=36, fill="#f4e3d3", stroke="#d6a77a"),
        element("text", "%#x" % step.size_word, x=395, y=151, font_family=MONO, **small),
        element(
            "rect", x=430, y=128, width=48, height=36, fill="#ffffff", stroke=ORANGE, stroke_width=2
        ),
        element(
            "text", "X" if step.has_x else "0x%02x" % step.cell[0], id="cell-value", x=454, **cell
        ),
        element("rect", x=478, y=128, width=210, height=36, fill="#ffffff", stroke="#d6a77a"),
        element("text", rest, x=583, y=151, font_family=MONO, **small),
        element("text", "size word", x=395, y=182, **small),
        element("text", "the cell" if freed else "*ptr", x=454, y=182, **small),
        element("text", "the cell is at", x=360, y=206, font_size=13, fill=GREY),
        element(
            "text",
            step.address,
            id="cell-address",
            x=452,
            y=206,
            font_family=MONO,
            font_size=13,
            fill=BLUE,
        ),
        element("text", chunk, x=360, y=226, font_size=13, fill=GREY),
        element(
            "path",
            id="arrow",
            d="M276,132 C360,132 454,96 454,124",
            fill="none",
            stroke_width=2,
            **arrow
        ),
    ]
    if not freed:
        parts.append(element("text", "points to", x=312, y=112, font_size=12, fill=BLUE))
    return parts


def output_picture(step):
    parts = [
        element("text", "what standard output has received", x=16, y=272, font_weight="bold"),
        element("rect", x=16, y=282, width=688, height=64, rx=6, fill="#1e1e1e"),
    ]
    lines = step.output.splitlines()
    if not lines:
        parts.append(
            element("text", "(nothing yet)", x=30, y=320, font_family=MONO, fill="#9a9a9a")
        )
    for n, line in enumerate(lines[:2]):
        parts.append(
            element(
                "text",
                line,
                id="stdout-%d" % (n + 1),
                x=30,
                y=308 + 24 * n,
                font_family=MONO,
                fill="#e8e8e8",
            )
        )
    return parts


def heading(step):
    return "Step %d: %s" % (step.number, step.title)


def caption(step):
    return {
        "begin": "main has begun: ptr has its place in the frame, but no value yet",
        "new": "new took one char from the free store; what it holds is indeterminate",
        "store": "*ptr = 'X' stored X in the cell, through ptr",
        "address": "the address line shows the address ptr holds",
        "value": "the value line shows what *ptr reads there: X",
        "delete": "delete gave the cell back: ptr still holds its address, which is invalid now",
    }[step.kind]


def title(step):
    """The picture's title: what it shows, for those who cannot see it."""
    if step.kind == "begin":
        return "%s. ptr is in main's frame at %#x, not yet initialised" % (
            heading(step),
            step.where,
        )
    state = "an invalid pointer value" if step.kind == "delete" else "the address of the cell"
    return "%s. ptr holds %s, %s; the cell holds %s" % (
        heading(step),
        step.address,
        state,
        "X" if step.has_x else "no X",
    )


def main():
    workdir = os.environ["HEAPCHAR_WATCH_DIR"]
    pictures = os.environ.get("HEAPCHAR_WATCH_PICTURES", "")
    # The program's environment is the learner's, without doc/watch's own.
    gdb.execute("unset environment HEAPCHAR_WATCH_DIR")
    gdb.execute("unset environment HEAPCHAR_WATCH_PICTURES")
    steps = watch(find_story(), os.path.join(workdir, "stdout"))
    binary = os.path.relpath(gdb.current_progspace().filename)
    lines = ["%s, run under gdb and stopped after each statement of main." % binary]
    lines.append("The addresses are this run's own.")
    for step in steps:
        lines += describe(step)
    if pictures:
        lines += ["", "Pictures of the %d steps:" % len(steps)]
        for step in steps:
            path = os.path.join(pictures, "%d-%s.svg" % (step.number, step.slug))
            with open(path, "w", encoding="utf-8") as file:
                file.write(picture(step))
            lines.append("  " + path)
    with open(os.path.join(workdir, "story"), "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")


try:
    main()
except Failure as err:
    sys.stderr.write("watch: %s\n" % err)
    gdb.execute("quit 1")
except gdb.error as err:
    sys.stderr.write("watch: gdb: %s\n" % err)
    gdb.execute("quit 1")
except OSError as err:
    sys.stderr.write("watch: %s: %s\n" % (err.filename, err.strerror))
    gdb.execute("quit 1")
