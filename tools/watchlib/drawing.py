# SPDX-License-Identifier: MIT
"""One step as an SVG picture: the listing of the functions running, the
statement just run and the next line marked; every frame with its
variables; every block once; an arrow from each pointer to what it points
at; what the outputs received and what waits in stdout's buffer."""

import textwrap
from xml.sax.saxutils import escape

from .story import library_value, short_type, visible, word_text

BLUE, RED, ORANGE, GREY, GREEN = "#1f5fbf", "#b00020", "#c0661c", "#555", "#2e7d32"
MONO = "DejaVu Sans Mono, monospace"
WIDTH = 1000
LINE = 16  # a listing's line height
ROW = 24  # a variable's or field's row
RIGHT = 500  # where the memory's column begins
CODE_CHARS = 58  # a listing's characters a row; a longer line goes on in the next


def element(name, content=None, **attributes):
    """An SVG element, its attributes' names with _ for -; content is text, or elements."""
    pairs = "".join(
        ' %s="%s"' % (key.replace("xml_", "xml:").replace("_", "-"),
                      escape(str(value), {'"': "&quot;"}))
        for key, value in attributes.items()
    )
    if content is None:
        return "<%s%s/>" % (name, pairs)
    inner = "".join(content) if isinstance(content, list) else escape(content)
    return "<%s%s>%s</%s>" % (name, pairs, inner, name)


def text(content, x, y, **attributes):
    return element("text", content, x=x, y=y, **attributes)


def listing_picture(source, step, top):
    """The functions of the frames (main's alone once it has returned),
    numbered, every line whole; the statement just run and the next line marked."""
    declared = [f.declared for f in reversed(step.frames) if f.declared] or [source.main]
    shown = []
    for line in declared:
        if line not in shown:
            shown.append(line)
    parts, y = [], top
    marked = step.statement
    colour = RED if step.kind == "signal" else BLUE
    for first in shown:
        source.statements(first)
        end = source.ends[first]
        parts.append(text("%s, line %d to %d" % (source.name, first, end), 16, y + 12,
                          font_weight="bold", font_size=12))
        y += LINE + 4
        for number in range(first, end + 1):
            rows = textwrap.wrap(source.lines[number - 1].rstrip(), CODE_CHARS,
                                 drop_whitespace=False,
                                 subsequent_indent="  ") or [""]
            height = LINE * len(rows)
            if marked is not None and marked.holds(number):
                parts.append(element("rect", x=12, y=y, width=RIGHT - 28, height=height,
                                     fill="#ffd6d6" if step.kind == "signal" else "#fff3b0",
                                     id="mark-%d" % number))
            if number == step.next_line and step.kind not in ("signal", "exec", "cap"):
                parts.append(element("rect", x=12, y=y, width=RIGHT - 28, height=height,
                                     fill="none", stroke=GREEN, stroke_width=2,
                                     id="next-%d" % number))
            parts.append(text("%3d" % number, 16, y + 12, font_family=MONO, font_size=11,
                              fill=GREY))
            for n, piece in enumerate(rows):
                parts.append(text(piece, 48, y + 12 + LINE * n, font_family=MONO, font_size=11,
                                  xml_space="preserve"))
            if marked is not None and number == marked.first:
                parts.append(text("\u25b6", RIGHT - 30, y + 12, fill=colour, id="marker"))
            y += height
        y += 8
    legend = "yellow: just run" + ("; red: the signal came from it" if step.kind == "signal"
                                   else "") + "; green frame: runs next"
    parts.append(text(legend, 16, y + 12, font_size=11, fill=GREY))
    return parts, y + LINE


class Layout:
    """The memory's column: rows placed top to bottom, and where each thing
    an arrow may point at, or start from, is."""

    def __init__(self, y):
        self.y = y
        self.parts = []
        self.anchors = {}  # key: (x, y) of its box's right edge
        self.arrows = []  # (key of the start, start x, start y, key of the target)

    def heading(self, content, colour="#222", **attributes):
        self.parts.append(text(content, RIGHT + 16, self.y + 16, font_weight="bold", fill=colour,
                               **attributes))
        self.y += 24

    def item(self, item, indent=0, parent=None):
        """An item's row (and its children's): its name, its value in a box;
        a child's id is its parent's and its own name: var-0-slots.0, block-2.next."""
        x = RIGHT + 24 + indent
        y = self.y
        self.y += ROW
        colour = BLUE
        value = library_value(item) if item.kind == "library" else item.value
        if item.kind == "notyet":
            value, colour = "not yet", GREY
        elif item.kind == "unread":
            value, colour = "?", GREY
        elif item.note.startswith("indeterminate"):
            value, colour = "indeterminate", GREY
        elif item.kind == "pointer" and item.target is not None and item.target.freed:
            colour = RED
        ident = item.key or (parent + "." + item.name.strip("[]*") if parent else None)
        attributes = {"id": ident} if ident else {}
        self.parts.append(text(item.name, x, y + 16, font_family=MONO, font_size=12,
                               font_weight="bold", **attributes))
        box_x = RIGHT + 130
        shown = value if len(value) <= 30 else value[:27] + "..."
        if item.kind not in ("struct",) and shown:
            self.parts += [
                element("rect", x=box_x, y=y + 3, width=190, height=ROW - 6, fill="#ffffff",
                        stroke=colour, stroke_width=1.5),
                text(shown, box_x + 6, y + 16, font_family=MONO, font_size=11, fill=colour,
                     xml_space="preserve", **({"id": "value-" + ident} if ident else {})),
            ]
        self.parts.append(text(short_type(item.type_name)[:22], box_x + 196, y + 16, font_size=10,
                               fill=GREY))
        if ident:
            self.anchors[ident] = (box_x + 190, y + ROW / 2)
        if item.target is not None and item.target.key:
            self.arrows.append((ident, box_x + 190, y + ROW / 2, item.target.key))
        for child in item.children:
            self.item(child, indent + 14, ident)

    def block(self, block, step):
        key = "block-%d" % block.number
        top = self.y
        state = block.state
        colour = GREEN
        if block.state == "freed":
            state, colour = ("freed at line %s" % block.freed_line if block.freed_line is not None
                             else "freed by the library"), RED
        elif block.lost is not None:
            state, colour = "in use, lost: a leak", RED
        what = short_type(block.type_name) if block.type_name else "%d bytes" % block.request
        self.parts.append(text("block %d: %s" % (block.number, what[:40]), RIGHT + 24, self.y + 16,
                               font_weight="bold", font_size=12, id=key))
        self.parts.append(text(state, RIGHT + 320, self.y + 16, font_size=11, fill=colour,
                               id="state-%d" % block.number))
        self.y += 20
        origin = "%s at line %s, %d byte%s at %#x" % (
            block.origin, block.line, block.request, "" if block.request == 1 else "s", block.start)
        self.parts.append(text(origin, RIGHT + 24, self.y + 12, font_size=10, fill=GREY,
                               id="origin-%d" % block.number))
        self.y += 18
        own = block.type_name and block.type_name.startswith("stdout's")
        if block.state == "in use" and block.contents and not own:
            for item in block.contents:
                self.item(item, 8, key)
        if block.touched or step.kind == "signal":
            self.chunk(block)
        height = self.y - top + 4
        self.parts.append(element("rect", x=RIGHT + 14, y=top, width=WIDTH - RIGHT - 40,
                                  height=height, fill="none", stroke=colour, stroke_width=1.5,
                                  rx=4))
        self.anchors[key] = (WIDTH - 26, top + 12)
        self.y += 10

    def chunk(self, block):
        """The chunk's header words and, freed, what free wrote, as boxes."""
        boxes = []
        if block.size_word is not None:
            boxes += [("prev_size", "%#x" % block.prev_size, "prev"),
                      ("size word", "%#x" % block.size_word, "size-word")]
        freed = block.freed
        if freed is not None and freed.place in ("tcache", "fastbin"):
            boxes.append(("link", word_text(block, freed.link), "link"))
            if freed.key is not None:
                boxes.append(("key", word_text(block, freed.key), "key"))
        elif freed is not None and freed.place == "bin":
            boxes += [("fd", "%#x" % freed.fd, "fd"), ("bk", "%#x" % freed.bk, "bk")]
        if freed is not None and freed.place == "unmapped":
            self.parts.append(text("gone: munmap gave its memory back", RIGHT + 24, self.y + 14,
                                   font_size=11, fill=RED, id="gone-%d" % block.number))
            self.y += 20
            return
        x = RIGHT + 24
        for label, value, ident in boxes:
            wide = 8 + max(6.2 * len(value), 5.6 * len(label))
            if x + wide > WIDTH - 30:
                x = RIGHT + 24
                self.y += 40
            self.parts += [
                element("rect", x=x, y=self.y, width=wide, height=20, fill="#ffffff",
                        stroke="#d6a77a"),
                text(value, x + 4, self.y + 14, font_family=MONO, font_size=10, fill=GREY,
                     id="%s-%d" % (ident, block.number)),
                text(label, x + 4, self.y + 32, font_size=10, fill=GREY),
            ]
            x += wide + 6
        if boxes:
            self.y += 40
        if block.chunk_size is not None:
            self.parts.append(text("a %d-byte chunk from %d bytes before the block"
                                   % (block.chunk_size, 2 * block.word),
                                   RIGHT + 24, self.y + 10, font_size=10, fill=GREY,
                                   id="chunk-%d" % block.number))
            self.y += 16

    def output(self, label, ident, received, empty="(nothing yet)"):
        lines = []
        body = received[:-1] if received.endswith("\n") else received
        for line in body.split("\n") if received else []:
            lines += textwrap.wrap(visible(line), 60, drop_whitespace=False) or [""]
        height = 12 + 18 * max(1, len(lines))
        self.parts += [
            text(label, RIGHT + 16, self.y + 14, font_weight="bold", font_size=13),
            element("rect", x=RIGHT + 16, y=self.y + 20, width=WIDTH - RIGHT - 32, height=height,
                    rx=6, fill="#1e1e1e"),
        ]
        if not lines:
            self.parts.append(text(empty, RIGHT + 26, self.y + 40, font_family=MONO,
                                   fill="#9a9a9a"))
        for n, line in enumerate(lines):
            self.parts.append(text(line, RIGHT + 26, self.y + 40 + 18 * n, font_family=MONO,
                                   font_size=12, fill="#e8e8e8", id="%s-%d" % (ident, n + 1),
                                   xml_space="preserve"))
        self.y += 30 + height

    def arrow_parts(self):
        """An arrow from each pointer to its target, around the column's right."""
        drawn = []
        for n, (start, x, y, target) in enumerate(self.arrows):
            if target not in self.anchors:
                continue
            tx, ty = self.anchors[target]
            bulge = WIDTH - 8 - 3 * (n % 4)
            drawn.append(element(
                "path", d="M %d %d C %d %d, %d %d, %d %d" % (x, y, bulge, y, bulge, ty, tx + 4, ty),
                fill="none", stroke=BLUE, stroke_width=1.5, marker_end="url(#head)",
                data_from=start or "", data_to=target, **{"class": "arrow"}))
        return drawn


def title(step):
    """The picture's title: what it shows, for those who cannot see it."""
    said = []
    for frame in step.frames:
        for item in frame.items:
            if item.kind == "pointer" and item.target is not None:
                said.append("%s points at %s" % (item.name, item.target.text()))
    for block in step.lost:
        said.append("block %d is lost, a leak" % block.number)
    if step.signal:
        said.append("the run ended in %s" % step.signal)
    return ". ".join([step.heading] + said)


def picture(source, step, previous=None):  # pylint: disable=unused-argument
    parts, bottom = listing_picture(source, step, 44)
    parts.insert(0, text(step.heading, 16, 30, font_weight="bold", font_size=17, id="heading"))
    layout = Layout(44)
    if step.signal:
        layout.heading("%s ended the run here" % step.signal, RED, id="signal")
    for n, frame in enumerate(step.frames):
        layout.heading("%s, at line %d%s (its frame, on the stack)"
                       % (frame.function, frame.line, ", the call" if n else ""))
        for item in frame.items:
            layout.item(item)
    if step.kind in ("end", "exit"):
        layout.heading("main has returned: its locals have ended", GREY)
    if step.globals:
        layout.heading("globals")
        for item in step.globals:
            layout.item(item)
    if step.kind != "exit":
        layout.heading("the free store (heap)")
        shown = [b for b in step.blocks if b.state == "in use" or b.touched or
                 any(a[3] == "block-%d" % b.number for a in layout.arrows)]
        for block in shown:
            layout.block(block, step)
        if not shown:
            layout.heading("no block", GREY)
    layout.output("what stdout has received", "stdout", step.stdout)
    if step.waiting:
        layout.output("waiting in stdout's buffer, not yet written", "waiting", step.waiting)
    layout.output("what stderr has received", "stderr", step.stderr)
    height = max(bottom, layout.y) + 16
    return "\n".join(
        [
            '<?xml version="1.0" encoding="UTF-8"?>',
            "<!-- SPDX-License-Identifier: MIT -->",
            "<!-- Written by tools/watch from one run under gdb. -->",
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d"' % (WIDTH, height),
            '     viewBox="0 0 %d %d"' % (WIDTH, height),
            '     font-family="DejaVu Sans, Verdana, sans-serif" font-size="14" fill="#222">',
            "  " + element("title", title(step)),
            "  <defs>" + element("marker", [element("path", d="M 0 0 L 8 4 L 0 8 z", fill=BLUE)],
                                 id="head", markerWidth=8, markerHeight=8, refX=8, refY=4,
                                 orient="auto") + "</defs>",
            "  " + element("rect", width=WIDTH, height=height, fill="#ffffff"),
        ]
        + ["  " + p for p in parts + layout.parts + layout.arrow_parts()]
        + ["</svg>", ""]
    )
