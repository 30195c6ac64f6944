# SPDX-License-Identifier: MIT
"""The storyboard's text: one block a step, within 80 columns."""

import textwrap

from .model import HEADER, PREV_IN_USE, WORD

WIDTH = 80
# Where a row's value and its note begin.
VALUE, NOTE = 10, 30
SIGNALS = {
    "SIGABRT": "the program aborted: glibc's abort(), after the message on stderr",
    "SIGSEGV": "a segmentation fault: an access to memory the process has no mapping for",
    "SIGBUS": "a bus error: an access the memory cannot serve",
    "SIGFPE": "an arithmetic error, such as a division by zero",
}


def row(label, value, text=""):
    """A row: a label, a value and a note, the note wrapped in its own column."""
    head = "  %-*s%s" % (VALUE - 2, label, value)
    if not text:
        return [head]
    lines = note(text, NOTE)
    if len(head) >= NOTE:
        return [head] + lines
    return [head.ljust(NOTE) + lines[0].lstrip()] + lines[1:]


def note(text, indent=VALUE):
    """text wrapped within WIDTH, each line indented."""
    return [" " * indent + n for n in textwrap.wrap(text, WIDTH - indent, break_on_hyphens=False)]


def byte_text(data):
    return " ".join("0x%02x" % b for b in data)


def char_text(code):
    char = chr(code)
    return " '%s'" % char if code < 128 and char.isprintable() else ""


def statement_rows(listing, step):
    if step.statement is None:
        return []
    rows = []
    for number, code in listing.code_lines(step.statement):
        text = "  %4d | %s" % (number, code)
        rows.append(text if len(text) <= WIDTH else text[: WIDTH - 3] + "...")
    return rows


def describe(listing, step, previous=None):
    """The storyboard's lines for one step, its heading first; what a cell
    shows at length is said once, until it changes."""
    lines = [step.heading] + statement_rows(listing, step)
    if step.kind == "signal":
        lines += note("%s: %s." % (step.signal, SIGNALS.get(step.signal, "a signal ended the run")),
                      2)
    if step.kind == "exit":
        lines += note("The program exited with status %s, before main returned." % step.status, 2)
    for text in step.notes:
        lines += note(text, 2)
    before = {local.name: local.cell for local in previous.locals} if previous else {}
    for local in step.locals:
        lines += local_rows(local, step, same(local.cell, before.get(local.name)), listing.end)
    lines += output_rows("stdout", step.stdout) + output_rows("stderr", step.stderr)
    return "\n".join(lines)


def same(cell, before):
    """Whether the cell is as the step before showed it: the same one, the same state."""
    return (
        cell is not None
        and before is not None
        and (cell.address, cell.status, cell.freed, cell.unmapped)
        == (before.address, before.status, before.freed, before.unmapped)
    )


def local_rows(local, step, known, end):
    what = "%s at %#x" % (local.type_name, local.address)
    if local.kind == "other":
        return row(local.name, "not followed: a %s" % local.type_name)
    if not local.declared:
        return row(local.name, "not yet", "declared at line %d: leftover bytes" % local.line)
    if local.kind == "char":
        return row(local.name, "%#04x%s" % (local.value, char_text(local.value)), what)
    if local.kind == "integer":
        return row(local.name, str(local.value), what)
    if not local.value:
        if local.before:
            rows = row(local.name, "0x0", "null now, %s" % what)
            return rows + cell_rows(local, step, known, end)
        return row(local.name, "0x0", "null: it points at nothing; %s" % what)
    state = ": invalid now" if local.cell.status == "freed" else ""
    return row(local.name, "%#x" % local.value, what + state) + cell_rows(local, step, known, end)


def cell_rows(local, step, known, end):
    cell = local.cell
    label = "*%s" % local.name
    if local.before:
        label = "cell"
        lead = "the cell it held, %#x, " % local.before
    else:
        lead = ""
    if cell.status == "never allocated":
        if cell.data is None:
            return row(label, "?", lead + "cannot be read: no memory is mapped there")
        return row(
            label,
            byte_text(cell.data) + char_text(cell.data[0]),
            lead + "not from a malloc of main's (the stack, a global, or before main)",
        )
    block = cell.block
    origin = "malloc(%d) at line %s" % (block.request, block.line)
    if cell.status == "freed":
        freed = "freed at line %s" % cell.freed[0]
        if cell.freed[0] == end:
            freed = "freed at main's end, line %d, by a destructor" % end
        if len(cell.freed) > 1:
            freed += "; free called again at line %s" % ", ".join(str(n) for n in cell.freed[1:])
        if cell.unmapped:
            return row(label, "gone", lead + "%s, %s; free gave its memory back to the system"
                       " (munmap), so there is nothing left to read" % (origin, freed))
        # No character beside it: what free left there is no char of the program's.
        rows = row(
            label,
            byte_text(cell.data[:1]),
            lead + "%s, %s: reading it now is undefined behaviour" % (origin, freed),
        )
        return rows + freed_rows(cell, known)
    if step.kind == "end":
        status = "still in use when main returned: a leak, which nothing can free now"
    else:
        status = "in use: %s" % origin
    if step.kind == "end":
        status = origin + ", " + status
    rows = row(label, byte_text(cell.data) + char_text(cell.data[0]), lead + status)
    if cell.size_word is not None and known:
        rows += note("room %s, chunk %d bytes, size word %#x: as the step before"
                     % ("%d bytes" % cell.usable if cell.usable else "?", cell.chunk_size,
                        cell.size_word))
    elif cell.size_word is not None:
        rows += room_rows(cell) + chunk_rows(cell)
    return rows


def room_rows(cell):
    if cell.usable is None:
        return []
    past = cell.usable - (cell.chunk_size - HEADER)
    text = ("room %d bytes, ptr to ptr+%d, as malloc_usable_size reports"
            % (cell.usable, cell.usable))
    if past > 0:
        text += "; its last %d run over the next chunk's prev_size" % past
    return note(text)


def chunk_rows(cell):
    size = cell.chunk_size
    flags = cell.size_word & 7
    text = (
        "chunk %d bytes, ptr-%d to ptr+%d: prev_size at ptr-%d, then at ptr-%d"
        " the size word %#x: the size %d%s"
        % (size, HEADER, size - HEADER, HEADER, WORD, cell.size_word, size, flag_text(flags))
    )
    return note(text)


def flag_text(flags):
    if flags == 0:
        return ", no flags"
    named = []
    if flags & PREV_IN_USE:
        named.append("bit 0 (the chunk before is in use)")
    if flags & 2:
        named.append("bit 1 (mmapped)")
    if flags & 4:
        named.append("bit 2 (not the main arena)")
    return " plus " + " and ".join(named)


def freed_rows(cell, known):
    if known:
        return note("link %#018x at ptr, key at ptr+8: as the step before" % cell.link)
    following = cell.link ^ (cell.address >> 12)
    if following == 0:
        where = "(ptr >> 12) XOR 0: the end of its list"
    else:
        where = "(ptr >> 12) XOR %#x, the next free block" % following
    rows = note("link %#018x at ptr: tcache's list runs through the cell, safe-linked as %s"
                % (cell.link, where))
    rows += note("key  %#018x at ptr+8: free wrote it; a second free of ptr finds it and aborts"
                 % cell.key)
    if cell.size_word is not None:
        rows += note("chunk %d bytes, size word %#x at ptr-8" % (cell.chunk_size, cell.size_word))
    return rows


def visible(line):
    """line with its control characters shown as cat -v shows them: ^@ for a zero byte."""
    return "".join(
        "^" + chr(ord(c) ^ 64) if ord(c) < 32 and c != "\t" or ord(c) == 127 else c for c in line
    )


def output_rows(label, text):
    if not text:
        return row(label, "nothing yet")
    lines = []
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        line = visible(line)
        pieces = textwrap.wrap(line, WIDTH - VALUE - 2, drop_whitespace=False) or [""]
        lines += ["| " + p for p in pieces]
    return ["  %-*s%s" % (VALUE - 2, label, lines[0])] + [" " * VALUE + n for n in lines[1:]]
