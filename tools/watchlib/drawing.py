# SPDX-License-Identifier: MIT
"""One step as an SVG picture: the listing of the functions running, the
statement just run and the next line marked; every frame with its
variables; every block once, its chunk's words by their offsets; an arrow
from each pointer to the box of what it points at; what the outputs
received and what waits in stdout's buffer; a legend of the marks."""

import textwrap
from xml.sax.saxutils import escape

from .story import (library_value, origin, pointer_names, short_type, usable, visible,
                    word_text)

BLUE, RED, ORANGE, GREY, GREEN = "#1f5fbf", "#b00020", "#c0661c", "#555", "#2e7d32"
MONO = "DejaVu Sans Mono, monospace"
WIDTH = 1000
LINE = 16  # a listing's line height
ROW = 28  # a variable's, field's or word's row: its name, and its type or offset under it
RIGHT = 500  # where the memory's column begins
BOX_X, BOX_WIDTH = RIGHT + 150, 200  # a row's value box
BOX_END = BOX_X + BOX_WIDTH
FRAME_END = BOX_END + 12  # a block's frame
LANE = FRAME_END + 10  # the first of the arrows' lanes, right of every box
CODE_CHARS = 58  # a listing's characters a row; a longer line goes on in the next
CONTINUED = "\u21aa"  # in the number's column: the line above goes on here
HEAD = 7  # an arrowhead's length and width
NAME_CHARS = 5.3  # the width of a character of a row's second line, 9.5px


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


def clipped(content, width, size):
    """content cut to width pixels of text of size (an average character's
    share), ending in ... where it was cut."""
    most = int(width / size)
    return content if len(content) <= most else content[:max(most - 3, 1)] + "..."


def listing_picture(source, step, top):
    """The functions of the frames (main's alone once it has returned),
    numbered, every line whole; the statement just run and the next line
    marked; the legend under them."""
    declared = [f.declared for f in reversed(step.frames) if f.declared] or [source.main]
    shown = []
    for line in declared:
        if line not in shown:
            shown.append(line)
    parts, y = [], top
    marked = step.statement
    wrapped = False
    for first in shown:
        source.statements(first)
        end = source.ends[first]
        parts.append(text("%s, line %d to %d" % (source.name, first, end), 16, y + 12,
                          font_weight="bold", font_size=12))
        y += LINE + 4
        for number in range(first, end + 1):
            code = source.lines[number - 1].rstrip()
            # A line's rest under its start, past its indentation.
            indent = " " * (len(code) - len(code.lstrip()) + 2)
            rows = textwrap.wrap(code, CODE_CHARS, subsequent_indent=indent,
                                 drop_whitespace=False) or [""]
            height = LINE * len(rows)
            if marked is not None and marked.holds(number):
                parts.append(element("rect", x=12, y=y, width=RIGHT - 28, height=height,
                                     fill="#ffd6d6" if step.kind == "signal" else "#fff3b0",
                                     id="mark-%d" % number))
            if number == step.next_line and step.kind not in ("signal", "exec"):
                parts.append(element("rect", x=12, y=y, width=RIGHT - 28, height=height,
                                     fill="none", stroke=GREEN, stroke_width=2,
                                     id="next-%d" % number))
            parts.append(text("%3d" % number, 16, y + 12, font_family=MONO, font_size=11,
                              fill=GREY))
            for n, piece in enumerate(rows):
                if n:
                    wrapped = True
                    parts.append(text(CONTINUED, 30, y + 12 + LINE * n, font_family=MONO,
                                      font_size=11, fill=GREY))
                parts.append(text(piece, 48, y + 12 + LINE * n, font_family=MONO, font_size=11,
                                  xml_space="preserve"))
            y += height
        y += 8
    return parts + legend(step, y, wrapped), y + LINE * (len(legend_lines(step, wrapped)) + 1)


def legend_lines(step, wrapped):
    """The legend: (a mark, its colour, what it says)."""
    lines = [("mark", "#ffd6d6" if step.kind == "signal" else "#fff3b0",
              "the line the signal came from" if step.kind == "signal" else "the line just run")]
    if step.kind not in ("signal", "exec"):
        lines.append(("frame", GREEN, "the line to run next"))
    if wrapped:
        lines.append(("text", GREY, "%s the line above goes on" % CONTINUED))
    lines += [
        ("arrow", BLUE, "a pointer: the arrow ends at the box it points at"),
        ("block", GREEN, "a block in use; red: freed, or lost (a leak)"),
        ("value", ORANGE, "orange: the allocator's words of a chunk"),
        ("value", GREY, "grey: no value yet (not yet, indeterminate)"),
        ("value", RED, "red: a pointer to a freed block"),
    ]
    return lines


def legend(step, top, wrapped):
    parts = []
    for n, (kind, colour, meaning) in enumerate(legend_lines(step, wrapped)):
        y = top + 4 + LINE * n
        if kind == "mark":
            parts.append(element("rect", x=16, y=y + 1, width=24, height=12, fill=colour))
        elif kind in ("frame", "block"):
            parts.append(element("rect", x=16, y=y + 1, width=24, height=12, fill="none",
                                 stroke=colour, stroke_width=2))
        elif kind == "arrow":
            parts.append(element("path", d="M 16 %d L 34 %d" % (y + 7, y + 7), stroke=colour,
                                 stroke_width=1.5, marker_end="url(#head)"))
        elif kind == "value":
            parts.append(text("0x1", 16, y + 11, font_family=MONO, font_size=11, fill=colour))
        parts.append(text(meaning, 48, y + 11, font_size=11, fill=GREY,
                          **({"id": "legend-%d" % n})))
    return parts


class Layout:
    """The memory's column: rows placed top to bottom, and where each box an
    arrow may start from or end at is."""

    def __init__(self, y, names):
        self.y = y
        self.names = names  # each block's name in its offsets: ptr, start
        self.parts = []
        self.boxes = {}  # a box's id: (x, y) of the middle of its right edge
        self.anchors = {}  # a variable's key: the id of its box, where arrows to it end
        self.spans = {}  # the key of a block, or "var": [(first byte, past its last, box id)]
        self.arrows = []  # (the box it starts from, the item, its target's key)

    def heading(self, content, colour="#222", **attributes):
        self.parts.append(text(content, RIGHT + 16, self.y + 16, font_weight="bold", fill=colour,
                               **attributes))
        self.y += 24

    def box(self, ident, label, under, value, colour, indent=0, bold=True, span=None, owner=None):
        """One row: label, and under it its type or offset; value in a box,
        box-IDENT; span, (first byte, past its last), is what it holds, in
        owner's (a block's key, or "var")."""
        x = RIGHT + 24 + indent
        y = self.y
        self.y += ROW
        room = BOX_X - 8 - x
        self.parts.append(text(clipped(label, room, 7.3 if bold else 6.2), x, y + 13,
                               font_family=MONO, font_size=12 if bold else 11,
                               font_weight="bold" if bold else "normal",
                               **({"id": ident} if ident and bold else {})))
        if under:
            self.parts.append(text(clipped(under, room, NAME_CHARS), x, y + 25, font_size=9.5,
                                   fill=GREY))
        if value is None:
            return
        box = "box-" + ident
        self.parts += [
            element("rect", x=BOX_X, y=y + 4, width=BOX_WIDTH, height=ROW - 8, fill="#ffffff",
                    stroke=colour, stroke_width=1.5, id=box),
            text(clipped(value, BOX_WIDTH - 10, 6.7), BOX_X + 6, y + 18, font_family=MONO,
                 font_size=11, fill=colour, xml_space="preserve", id="value-" + ident),
        ]
        self.boxes[ident] = (BOX_END, y + ROW / 2)
        if span is not None and owner is not None:
            self.spans.setdefault(owner, []).append((span[0], span[1], ident))

    def item(self, item, indent=0, parent=None, owner="var"):
        """An item's row (and its children's); a child's id is its parent's
        and its own name: var-0-slots.0, block-2.next."""
        colour = BLUE
        value = library_value(item) if item.kind == "library" else item.value
        if item.kind == "notyet":
            value, colour = "not yet", GREY
        elif item.kind == "unread":
            value, colour = "?", GREY
        elif item.unset == "fresh":
            value, colour = "indeterminate", GREY
        elif item.unset:
            colour = GREY
        elif item.kind == "pointer" and item.target is not None and item.target.kind == "null":
            value += ": null"
        elif item.kind == "pointer" and item.target is not None and item.target.freed:
            colour = RED
        ident = item.key or (parent + "." + item.name.strip("[]*+") if parent else None)
        span = None
        if item.address is not None and item.kind not in ("struct", "notyet"):
            span = (item.address, item.address + max(item.size, 1))
        shown = value if item.kind != "struct" and value else None
        self.box(ident, item.name, short_type(item.type_name), shown, colour, indent, span=span,
                 owner=owner)
        if item.key:
            self.anchors[item.key] = ident
        if item.target is not None and item.target.key and shown is not None:
            self.arrows.append((ident, item, item.target.key))
        for child in item.children:
            self.item(child, indent + 14, ident, owner)

    def block(self, block, step):
        key = "block-%d" % block.number
        name = self.names.get(block.number, "start")
        top = self.y
        state = block.state
        colour = GREEN
        if block.state == "freed":
            state, colour = ("freed at line %s" % block.freed_line if block.freed_line is not None
                             else "freed by the library"), RED
        elif block.lost is not None:
            state, colour = "in use, lost: a leak", RED
        elif block.held:
            state = "in use, reached by no variable"
        what = short_type(block.type_name) if block.type_name else "%d bytes" % block.request
        room = BOX_END - RIGHT - 24 - 6.2 * len(state) - 12
        self.parts.append(text(clipped("block %d: %s" % (block.number, what), room, 6.8),
                               RIGHT + 24, self.y + 16, font_weight="bold", font_size=12, id=key))
        self.parts.append(text(state, BOX_END, self.y + 16, font_size=11, fill=colour,
                               text_anchor="end", id="state-%d" % block.number))
        self.y += 20
        made = "%s, at %#x" % (origin(block), block.start)
        for n, piece in enumerate(textwrap.wrap(made, 62)):
            self.parts.append(text(piece, RIGHT + 24, self.y + 12, font_size=10, fill=GREY,
                                   **({"id": "origin-%d" % block.number} if n == 0 else {})))
            self.y += 14
        self.y += 4
        self.header(block, name)
        if block.state == "in use" and not block.own:
            if block.contents:
                for item in block.contents:
                    self.item(item, 8, key, owner=key)
            elif block.data:
                shown = " ".join("%02x" % b for b in block.data[:8])
                self.box("%s.bytes" % key, "bytes", "at %s" % name,
                         shown + (" ..." if block.request > 8 else ""), GREY, 8,
                         span=(block.start, block.start + block.request), owner=key)
        elif block.state == "freed":
            self.freed(block, name)
        gone = block.freed is not None and block.freed.place in ("unmapped", "merged")
        if block.chunk_size and not gone:
            self.parts.append(text("a %d-byte chunk from %s-%d; room %d bytes from %s"
                                   % (block.chunk_size, name, 2 * block.word, usable(block), name),
                                   RIGHT + 24, self.y + 12, font_size=10, fill=GREY,
                                   id="chunk-%d" % block.number))
            self.y += 16
        height = self.y - top + 4
        self.parts.append(element("rect", x=RIGHT + 14, y=top, width=FRAME_END - RIGHT - 14,
                                  height=height, fill="none", stroke=colour, stroke_width=1.5,
                                  rx=4, id="box-" + key))
        self.boxes[key] = (FRAME_END, top + 12)
        self.y += 10

    def word(self, block, name, label, value, offset, ident):
        """A row of the chunk's: one word, named by its offset from the block."""
        at = "%s%+d" % (name, offset) if offset else name
        self.box("%s-%d" % (ident, block.number), label, "at " + at, value, ORANGE, 8,
                 bold=False, span=(block.start + offset, block.start + offset + block.word),
                 owner="block-%d" % block.number)

    def header(self, block, name):
        if block.size_word is None or block.freed is not None and \
                block.freed.place in ("unmapped", "merged"):
            return
        self.word(block, name, "prev_size", "%#x" % block.prev_size, -2 * block.word, "prev")
        self.word(block, name, "size word", "%#x" % block.size_word, -block.word, "size-word")

    def freed(self, block, name):
        """What free wrote in the block, as boxes at their offsets."""
        freed = block.freed
        if freed is None:
            return
        if freed.place == "unmapped":
            self.parts.append(text("gone: munmap gave its memory back", RIGHT + 24, self.y + 14,
                                   font_size=11, fill=RED, id="gone-%d" % block.number))
            self.y += 20
            return
        if freed.place == "merged":
            self.parts.append(text("merged into a free neighbour or the heap's top", RIGHT + 24,
                                   self.y + 14, font_size=11, fill=RED,
                                   id="merged-%d" % block.number))
            self.y += 20
            return
        words = []
        if freed.place in ("tcache", "fastbin"):
            words.append(("link", word_text(block, freed.link), "link"))
            if freed.key is not None:
                words.append(("key", word_text(block, freed.key), "key"))
        elif freed.place == "bin":
            words += [("fd", "%#x" % freed.fd, "fd"), ("bk", "%#x" % freed.bk, "bk")]
            if freed.nextsize:
                words += [("fd_nextsize", "%#x" % freed.nextsize[0], "fd-nextsize"),
                          ("bk_nextsize", "%#x" % freed.nextsize[1], "bk-nextsize")]
        for n, (label, value, ident) in enumerate(words):
            self.word(block, name, label, value, n * block.word, ident)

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

    def end_of(self, item, target):
        """The id of the box an arrow from item to target ends at: the one
        holding the byte it points at, the smallest; else the target's own."""
        spans = self.spans.get(target if target.startswith("block-") else "var", [])
        holding = [(hi - lo, ident) for lo, hi, ident in spans if lo <= item.bits < hi]
        if target.startswith("var-"):
            holding = [h for h in holding if h[1] == target or h[1].startswith(target + ".")]
        if holding:
            return min(holding)[1]
        return self.anchors.get(target, target)

    def arrow_parts(self):
        """An arrow from each pointer's box to its target's, each around the
        column's right in a lane of its own, the nearer lanes for the shorter;
        the arrows that end at one box end apart along its edge."""
        found = []
        for start, item, target in self.arrows:
            end = self.end_of(item, target)
            if start in self.boxes and end in self.boxes:
                found.append((start, target, end))
        ends = {}
        for _, _, end in found:
            ends[end] = ends.get(end, 0) + 1
        placed = {}
        drawn = []
        spans = sorted(range(len(found)),
                       key=lambda n: abs(self.boxes[found[n][0]][1] - self.boxes[found[n][2]][1]))
        lanes = {n: lane for lane, n in enumerate(spans)}
        for n, (start, target, end) in enumerate(found):
            sx, sy = self.boxes[start]
            tx, ty = self.boxes[end]
            count, place = ends[end], placed.get(end, 0)
            placed[end] = place + 1
            # Apart by an arrowhead's width, within the box's height where they fit.
            step = min(HEAD + 1, (ROW - 10) / max(count - 1, 1))
            ty += (place - (count - 1) / 2) * step
            lane = LANE + 10 * (lanes[n] % 12)
            drawn.append(element(
                "path", d=route(sx, sy, lane, tx, ty), fill="none", stroke=BLUE,
                stroke_width=1.5, marker_end="url(#head)", data_from=start, data_to=target,
                data_at=end, **{"class": "arrow"}))
        return drawn


def route(sx, sy, lane, tx, ty):
    """From (sx, sy) right to the lane, along it, and left to (tx, ty), its
    corners rounded."""
    r = min(6, abs(ty - sy) / 2)
    down = 1 if ty >= sy else -1
    return ("M %d %.1f L %d %.1f Q %d %.1f, %d %.1f L %d %.1f Q %d %.1f, %d %.1f L %d %.1f"
            % (sx, sy, lane - r, sy, lane, sy, lane, sy + down * r, lane, ty - down * r,
               lane, ty, lane - r, ty, tx, ty))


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


def frame_heading(step, n, frame):
    if n:
        return "%s: at line %d, the call (its frame, on the stack)" % (frame.function, frame.line)
    if step.kind in ("signal", "exec"):
        return "%s: at line %d%s (its frame, on the stack)" % (
            frame.function, frame.line, ", where the signal came" if step.kind == "signal" else "")
    return "%s: line %d runs next (its frame, on the stack)" % (frame.function, frame.line)


def picture(source, step, previous=None):  # pylint: disable=unused-argument
    parts, bottom = listing_picture(source, step, 44)
    parts.insert(0, text(step.heading, 16, 30, font_weight="bold", font_size=17, id="heading",
                         **{"class": "heading"}))
    layout = Layout(44, pointer_names(step))
    if step.signal:
        layout.heading("%s ended the run here" % step.signal, RED, id="signal")
    for n, frame in enumerate(step.frames):
        layout.heading(frame_heading(step, n, frame))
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
        pointed = {a[2] for a in layout.arrows}
        shown = [b for b in step.blocks if b.state == "in use" or b.touched or
                 "block-%d" % b.number in pointed]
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
            "  <defs>" + element("marker", [element("path", d="M 0 0 L %d %.1f L 0 %d z"
                                                    % (HEAD, HEAD / 2, HEAD), fill=BLUE)],
                                 id="head", markerWidth=HEAD, markerHeight=HEAD, refX=HEAD,
                                 refY=HEAD / 2, orient="auto", markerUnits="userSpaceOnUse")
            + "</defs>",
            "  " + element("rect", width=WIDTH, height=height, fill="#ffffff"),
        ]
        + ["  " + p for p in parts + layout.parts + layout.arrow_parts()]
        + ["</svg>", ""]
    )
