# SPDX-License-Identifier: MIT
"""One step as an SVG picture: main's listing with the statement just run
marked, main's frame with its locals, the chunks their cells are in, and
what standard output and standard error have received."""

from xml.sax.saxutils import escape

from .model import HEADER, WORD
from .story import visible

BLUE, RED, ORANGE, GREY, GREEN = "#1f5fbf", "#b00020", "#c0661c", "#555", "#2e7d32"
MONO = "DejaVu Sans Mono, monospace"
WIDTH = 1000
LINE = 16  # the listing's line height
RIGHT = 500  # where the memory's column begins
CODE_CHARS = 56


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


def listing_picture(listing, step):
    """main's lines, numbered, the statement just run (or running) marked."""
    parts = [text("main, in %s" % listing.path.rsplit("/", 1)[-1], 16, 70, font_weight="bold")]
    top = 80
    marked = step.statement
    for index, number in enumerate(range(listing.first, listing.end + 1)):
        y = top + LINE * index
        if marked is not None and marked.holds(number):
            parts.append(
                element("rect", x=12, y=y, width=RIGHT - 28, height=LINE, fill="#fff3b0",
                        id="mark-%d" % number)
            )
        code = listing.lines[number - 1].rstrip()
        if len(code) > CODE_CHARS:
            code = code[: CODE_CHARS - 3] + "..."
        parts.append(text("%3d" % number, 16, y + 12, font_family=MONO, font_size=11, fill=GREY))
        parts.append(text(code, 48, y + 12, font_family=MONO, font_size=11, xml_space="preserve"))
    if marked is not None:
        y = top + LINE * (marked.first - listing.first) + 12
        colour = RED if step.kind == "signal" else BLUE
        parts.append(text("\u25b6", RIGHT - 30, y, fill=colour, id="marker"))
    return parts, top + LINE * (listing.end - listing.first + 1)


def short(name, most=18):
    return name if len(name) <= most else name[: most - 3] + "..."


def local_picture(local, y):
    """One local in main's frame: its name, what it holds, where it is."""
    parts = [text(local.name, RIGHT + 16, y + 22, font_family=MONO, font_weight="bold")]
    if local.kind == "other":
        parts.append(text("%s: not followed" % local.type_name, RIGHT + 110, y + 22, fill=GREY,
                          id="value-%s" % local.name))
        return parts
    if not local.declared:
        shown, colour = "not yet declared", GREY
    elif local.kind == "char":
        shown, colour = "%#04x" % local.value, BLUE
        if 32 <= local.value < 127:
            shown += " '%s'" % chr(local.value)
    elif local.kind == "integer":
        shown, colour = str(local.value), BLUE
    else:
        shown = "%#x" % local.value
        colour = RED if local.cell is not None and local.cell.status == "freed" else BLUE
    parts += [
        element("rect", x=RIGHT + 100, y=y + 4, width=150, height=26, fill="#ffffff",
                stroke=colour, stroke_width=2),
        text(shown, RIGHT + 175, y + 22, text_anchor="middle", font_family=MONO, font_size=13,
             fill=colour, id="value-%s" % local.name),
        text("at", RIGHT + 258, y + 22, fill=GREY, font_size=12),
        text("%#x" % local.address, RIGHT + 276, y + 22, font_family=MONO, font_size=12,
             id="address-%s" % local.name),
        text(short(local.type_name), RIGHT + 392, y + 22, font_size=11, fill=GREY),
    ]
    return parts


def cell_picture(local, step, y):
    """The chunk the local's cell is in: prev_size, the size word, the user area."""
    cell = local.cell
    name = local.name
    parts = [text("*%s" % name if not local.before else "%s's cell" % name, RIGHT + 16, y + 24,
                  font_family=MONO, font_weight="bold")]
    status = cell.status
    if cell.unmapped:
        status = "freed, unmapped"
    colour = {"in use": GREEN, "freed": RED}.get(cell.status, GREY)
    if step.kind == "end" and status == "in use":
        status = "in use at main's end: a leak"
    parts.append(text(status, RIGHT + 16, y + 44, id="status-%s" % name, font_size=12,
                      fill=colour))
    x = RIGHT + 110
    if cell.data is None:
        parts.append(text("nothing to read there", x, y + 24, fill=GREY, id="cell-%s" % name))
        return parts
    boxes = []
    if cell.size_word is not None:
        boxes += [("prev_size", "%#x" % cell.prev_size, "ptr-%d" % HEADER, "prev"),
                  ("size word", "%#x" % cell.size_word, "ptr-%d" % WORD, "size-word")]
    if cell.status == "freed":
        boxes += [("link", "%#x" % cell.link, "ptr", "link"),
                  ("key", "%#x" % cell.key, "ptr+8", "key")]
    else:
        shown = "X" if cell.holds_x else "0x%02x" % cell.data[0]
        boxes.append(("the cell", shown, "ptr", "cell"))
    for label, value, offset, ident in boxes:
        wide = {"cell": 50, "link": 124, "key": 124}.get(ident, 62)
        parts += [
            element("rect", x=x, y=y + 8, width=wide, height=26, fill="#ffffff",
                    stroke=ORANGE if ident in ("cell", "link") else "#d6a77a"),
            text(value, x + wide / 2, y + 26, text_anchor="middle", font_family=MONO,
                 font_size=10 if ident != "cell" else 14, fill=ORANGE if ident == "cell" else GREY,
                 id="%s-%s" % (ident, name)),
            text(label, x + wide / 2, y + 46, text_anchor="middle", font_size=10, fill=GREY),
            text(offset, x + wide / 2, y + 58, text_anchor="middle", font_size=10, fill=GREY),
        ]
        x += wide
    if cell.status != "freed" and cell.usable:
        past = cell.usable - (cell.chunk_size - HEADER)
        tail = "the next chunk's prev_size" if past > 0 else "in this chunk"
        parts += [
            element("rect", x=x, y=y + 8, width=150, height=26, fill="#ffffff", stroke="#d6a77a"),
            text("%d more bytes of room" % (cell.usable - 1), x + 75, y + 26, text_anchor="middle",
                 font_size=10, fill=GREY, id="room-%s" % name),
            text("to ptr+%d%s" % (cell.usable, "; the last %d are" % past if past > 0 else ","),
                 x + 75, y + 46, text_anchor="middle", font_size=10, fill=GREY),
            text(tail, x + 75, y + 58, text_anchor="middle",
                 font_size=10, fill=GREY),
        ]
    parts.append(text("at %#x" % cell.address, RIGHT + 16, y + 76, font_family=MONO,
                      font_size=11, fill=BLUE, id="cell-address-%s" % name))
    if cell.size_word is not None:
        size = cell.chunk_size
        parts.append(text("a %d-byte chunk, ptr-%d to ptr+%d" % (size, HEADER, size - HEADER),
                          RIGHT + 200, y + 76, font_size=11, fill=GREY, id="chunk-%s" % name))
    return parts


def output_picture(label, received, y):
    lines = [visible(line) for line in received.split("\n")]
    if lines and lines[-1] == "":
        lines.pop()
    height = 12 + 18 * max(1, len(lines))
    parts = [
        text("what %s has received" % label, RIGHT + 16, y + 14, font_weight="bold", font_size=13),
        element("rect", x=RIGHT + 16, y=y + 20, width=WIDTH - RIGHT - 32, height=height, rx=6,
                fill="#1e1e1e"),
    ]
    if not lines:
        parts.append(text("(nothing yet)", RIGHT + 26, y + 40, font_family=MONO, fill="#9a9a9a"))
    for n, line in enumerate(lines):
        parts.append(text(line[:62], RIGHT + 26, y + 40 + 18 * n, font_family=MONO, font_size=12,
                          fill="#e8e8e8",
                          id="%s-%d" % ({"standard output": "stdout"}.get(label, "stderr"), n + 1),
                          xml_space="preserve"))
    return parts, y + 30 + height


def title(step):
    """The picture's title: what it shows, for those who cannot see it."""
    said = []
    for local in step.locals:
        if local.kind not in ("pointer", "unique_ptr") or not local.declared:
            continue
        cell = local.cell
        if cell is None:
            said.append("%s holds %#x" % (local.name, local.value or 0))
            continue
        holds = "X" if cell.holds_x else "no X"
        state = cell.status
        if step.kind == "end" and state == "in use":
            state = "still in use, a leak"
        said.append("%s holds %#x, a cell %s that holds %s"
                    % (local.name, local.value or 0, state, holds))
    if step.signal:
        said.append("the run ended in %s" % step.signal)
    return ". ".join([step.heading] + said)


def picture(listing, step):
    parts, bottom = listing_picture(listing, step)
    parts.insert(0, text(step.heading, 16, 30, font_weight="bold", font_size=17, id="heading"))
    if step.signal:
        parts.append(text("%s ended the run here" % step.signal, RIGHT + 16, 52, fill=RED,
                          id="signal"))
    y = 62
    parts.append(text("main's frame (the stack)", RIGHT + 16, y + 14, font_weight="bold"))
    y += 20
    for local in step.locals:
        parts += local_picture(local, y)
        y += 34
    parts.append(text("the free store (heap)", RIGHT + 16, y + 20, font_weight="bold"))
    y += 26
    for local in step.locals:
        if local.cell is not None:
            parts += cell_picture(local, step, y)
            y += 88
    for label in ("standard output", "standard error"):
        received = step.stdout if label.endswith("output") else step.stderr
        more, y = output_picture(label, received, y)
        parts += more
    height = max(bottom, y) + 16
    return "\n".join(
        [
            '<?xml version="1.0" encoding="UTF-8"?>',
            "<!-- SPDX-License-Identifier: MIT -->",
            "<!-- Written by tools/watch from one run under gdb. -->",
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d"' % (WIDTH, height),
            '     viewBox="0 0 %d %d"' % (WIDTH, height),
            '     font-family="DejaVu Sans, Verdana, sans-serif" font-size="14" fill="#222">',
            "  " + element("title", title(step)),
            "  " + element("rect", width=WIDTH, height=height, fill="#ffffff"),
        ]
        + ["  " + p for p in parts]
        + ["</svg>", ""]
    )
