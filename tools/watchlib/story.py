# SPDX-License-Identifier: MIT
"""The storyboard's text: one block a step, within 80 columns."""

import re
import textwrap

WIDTH = 80
HELD = "in use; no variable of the program reaches it (the C++ runtime or another thread may)"
NOTE = 30  # where a row's note begins


def short_type(name):
    """A type's name without what the library's spell out: its allocators."""
    name = re.sub(r"^(class|struct|union) ", "", name or "")
    name = re.sub(r"std::__cxx11::", "std::", name)
    name = re.sub(r", std::allocator<[^<>]*(<[^<>]*>)?[^<>]*> ?", "", name)
    name = re.sub(r", std::default_delete<[^<>]*> ?", "", name)
    return name.replace("std::basic_string<char, std::char_traits<char> >", "std::string")


# What textwrap would change in a line that fits: whitespace it turns into
# spaces or drops from a line's end.
RESHAPED = re.compile(r"[\t\n\v\f\r]|\s$")


def wrap(text, indent):
    # Most rows fit as they are, and textwrap is most of a step's time.
    if text and len(text) <= WIDTH - indent and not RESHAPED.search(text):
        return [" " * indent + text]
    lines = textwrap.wrap(text, WIDTH - indent, break_on_hyphens=False)
    return [" " * indent + n for n in lines] or [""]


def row(label, value, note="", indent=2):
    """A row: a label, a value and a note, the note wrapped in its own column."""
    head = " " * indent + label.ljust(max(8, len(label) + 2)) + value
    if len(head) > WIDTH:
        lines = wrap(head.strip(), indent)
        lines[1:] = [" " * (indent + 2) + n.strip() for n in lines[1:]]
        return lines + (wrap(note, NOTE) if note else [])
    if not note:
        return [head]
    column = max(NOTE, len(head) + 2)
    if column > WIDTH - 20:
        return [head] + wrap(note, NOTE)
    lines = wrap(note, column)
    rest = [" " * NOTE + n.strip() for n in lines[1:] if n.strip()]
    return [head.ljust(column) + lines[0].lstrip()] + rest


def note(text, indent=10):
    return wrap(text, indent)


def visible(line):
    """line with its control characters shown as cat -v shows them: ^@ for a zero byte."""
    return "".join(
        "^" + chr(ord(c) ^ 64) if ord(c) < 32 and c != "\t" or ord(c) == 127 else c for c in line
    )


def pointed(item):
    """What a pointer's row says after its type: where it points."""
    target = item.target
    if target is None:
        return ""
    if target.kind == "null":
        return ": null"
    return " -> " + target.text()


def library_value(item):
    """What gdb's printer shows of a library object, less the type it begins
    with (GCC 14's printers give its template's name alone), which the row
    gives already."""
    value, name = item.value, short_type(item.type_name)
    for begins in (name, name.split("<", 1)[0]):
        if value.startswith(begins + " "):
            value = value[len(begins) + 1:]
            return value[2:] if value.startswith("= ") else value
    return value


def item_rows(item, indent, here=""):
    """An item's rows: its name, its value, its type and where it is or
    points; a struct's fields and an array's elements under it."""
    where = short_type(item.type_name)
    if item.address is not None and not item.in_block and indent == 4:
        where += " at %#x" % item.address
    if item.kind == "notyet":
        return row(item.name, "not yet", "%s: its declaration has not run" % where, indent)
    if item.kind == "unread":
        return row(item.name, "?", "%s: %s" % (where, item.note), indent)
    if item.unset:
        lines = unset_rows(item, where, indent)
        for child in item.children:
            lines += item_rows(child, indent + 2)
        return lines
    if item.kind == "pointer":
        return row(item.name, item.value, where + pointed(item) +
                   ("; " + item.note if item.note else ""), indent)
    if item.kind == "library":
        value = library_value(item)
        text = where + ": " + value + ("; " + item.note if item.note else "")
        return row(item.name, "", text, indent) if len(value) > 24 else \
            row(item.name, value, where + ("; " + item.note if item.note else ""), indent)
    if item.kind in ("struct", "array"):
        lines = row(item.name, item.value, where + ("; " + item.note if item.note else ""), indent)
        for child in item.children:
            lines += item_rows(child, indent + 2)
        return lines
    return row(item.name, item.value, "; ".join(t for t in (where, item.note) if t), indent)


def unset_rows(item, where, indent):
    """An indeterminate item's rows: at the step that made it, what was
    there; after, its value, which only a write of the same could have set."""
    if item.unset == "fresh":
        left = ", left over" if item.why == "its declaration" else ""
        return row(item.name, "indeterminate", "%s: %s set no value (%s there now%s)"
                   % (where, item.why, item.value, left), indent)
    return row(item.name, item.value, "%s; unchanged since %s: indeterminate, unless the program"
               " wrote that same value there" % (where, item.why), indent)


def origin(block):
    """What made the block: new at line 12, 16 bytes; malloc(4096) at line 15."""
    if block.arguments:
        text = "%s(%s)" % (block.origin, ", ".join(str(n) for n in block.arguments))
    elif block.origin in ("malloc", "calloc", "realloc"):
        text = "%s(%d)" % (block.origin, block.request)
    else:
        text = block.origin
    if block.line is not None:
        text += " at line %d" % block.line
    if block.via:
        text += " (in %s)" % block.via
    if block.origin not in ("malloc", "calloc", "realloc"):
        text += ", %d byte%s" % (block.request, "" if block.request == 1 else "s")
    return text


def block_rows(block, step, known, names):
    """A block's rows: what made it, its state, its contents by type, its
    chunk (at length where this step touched it) and, freed, where free put it."""
    name = names.get(block.number, "start")
    state = block.state
    if block.state == "freed":
        state = block.freed_text
        if block.freed_again:
            state += "; freed again at line %s" % ", ".join(str(n) for n in block.freed_again)
        if block.moved_to:
            state += "; moved to block %d" % block.moved_to
    elif block.lost is not None:
        state = "in use, lost: nothing reaches it"
    elif block.held:
        state = HELD
    what = short_type(block.type_name) + ": " if block.type_name else ""
    # Its heading from column 2, so that it seldom needs a second line.
    heading = "block %d  %s%s at %#x: %s" % (block.number, what, origin(block), block.start, state)
    lines = textwrap.wrap(heading, WIDTH, initial_indent="  ", subsequent_indent=" " * 10,
                          break_on_hyphens=False)
    if block.state == "freed":
        return lines + freed_rows(block, name, known)
    if block.data is None:
        return lines + note("its memory cannot be read")
    if block.contents and not block.own:
        for item in block.contents:
            if not item.name:
                item.name = "*" + name if name != "start" else "value"
            lines += item_rows(item, 4)
        if block.set_by:
            lines += note(block.set_by)
    elif not block.own:
        shown = " ".join("%02x" % b for b in block.data[:16])
        more = " ..." if block.request > 16 else ""
        if block.indeterminate == "fresh":
            lines += note("bytes %s%s: indeterminate, the allocation set no value" % (shown, more))
        else:
            lines += note("bytes %s%s (no pointer gives their type)" % (shown, more))
    return lines + chunk_rows(block, name, known)


def usable(block):
    return block.chunk_size - (2 if block.mmapped else 1) * block.word


def word_text(block, number):
    """number as the machine's word, every hexadecimal digit of it."""
    return "%#0*x" % (2 + 2 * block.word, number)


def chunk_rows(block, name, known):
    if block.size_word is None:
        return []
    size, room = block.chunk_size, usable(block)
    if known:
        return note("chunk %d bytes, size word %#x, room %d bytes: as the step before"
                    % (size, block.size_word, room))
    header, word = 2 * block.word, block.word
    # prev_size holds the chunk before's size while that chunk is free (bit 0 clear).
    before = "" if block.size_word & 3 else " %#x" % block.prev_size
    text = ("chunk %d bytes, %s-%d to %s+%d: prev_size%s at %s-%d, then at %s-%d the size word %#x:"
            " the size %d%s" % (size, name, header, name, size - header, before, name, header, name,
                                word, block.size_word, size, flag_text(block.size_word & 7)))
    past = room - (size - header)
    rest = ("room %d bytes from %s, %d past its last byte: what malloc_usable_size(3) reports"
            % (room, name, room - block.request))
    if past > 0:
        rest += "; its last %d run over the next chunk's prev_size" % past
    return note(text) + note(rest)


def flag_text(flags):
    if flags == 0:
        return ", bit 0 clear (the chunk before is free)"
    named = []
    if flags & 1:
        named.append("bit 0 (the chunk before is in use)")
    if flags & 2:
        named.append("bit 1 (mmapped)")
    if flags & 4:
        named.append("bit 2 (not the main arena)")
    return " plus " + " and ".join(named)


LISTS = {"unsorted": "the unsorted bin", "small": "a small bin", "large": "a large bin",
         None: "a bin of glibc's general lists"}


def freed_rows(block, name, known):
    freed = block.freed
    if freed is None or freed.place == "unknown":
        return note("where free put it cannot be told")
    if freed.place == "unmapped":
        return note("gone: free gave its memory back to the system (munmap), so there is nothing"
                    " left to read")
    if freed.place == "merged":
        return note("free merged it into the free chunk beside it or the heap's top: it is no"
                    " chunk of its own now")
    if known:
        return note("as the step before: %s" % {"tcache": "in the tcache, its link and key",
                                                "fastbin": "in a fastbin, its link",
                                                "bin": "in %s, fd and bk" % LISTS[freed.list]
                                                }[freed.place])
    if freed.place in ("tcache", "fastbin"):
        where = "(%s >> 12) XOR 0: the end of its list" % name if freed.next == 0 else \
            "(%s >> 12) XOR %#x, the next free block%s" % (name, freed.next, freed.next_name)
        lines = note("in %s: link %s at %s, safe-linked as %s"
                     % ("the tcache" if freed.place == "tcache" else "a fastbin",
                        word_text(block, freed.link), name, where))
        if freed.place == "tcache":
            lines += note("key  %s at %s+%d: free wrote it; a second free of %s finds it and"
                          " aborts" % (word_text(block, freed.key), name, block.word, name))
        else:
            lines += note("no key: a fastbin keeps none (a chunk goes there when the tcache's list"
                          " for its size is full or off, or when a thread's tcache is given back"
                          " as the thread ends); a second free is caught only while it is its"
                          " list's first (double free or corruption (fasttop))")
        if block.size_word is not None:
            lines += note("chunk %d bytes, size word %#x at %s-%d"
                          % (block.chunk_size, block.size_word, name, block.word))
        return lines
    head = " (its list's head, in main_arena)"
    fd = freed.fd_name or (head if freed.fd_head and not freed.arena else "")
    bk = freed.bk_name or (head if freed.bk_head and not freed.arena else "")
    alone = ("; alone in its list, both point at its head, in main_arena, the allocator's record"
             " in the C library's data") if freed.arena else ""
    lines = note("in %s: fd %#x%s at %s and bk %#x%s at %s+%d, plain pointers (not safe-linked)%s;"
                 " the next chunk's size word has bit 0 clear"
                 % (LISTS[freed.list], freed.fd, fd, name, freed.bk, bk, name, block.word, alone))
    if freed.nextsize:
        lines += note("fd_nextsize %#x at %s+%d and bk_nextsize %#x at %s+%d: a large bin's"
                      " second list, by size" % (freed.nextsize[0], name, 2 * block.word,
                                                 freed.nextsize[1], name, 3 * block.word))
    if block.size_word is not None:
        lines += note("chunk %d bytes, prev_size %#x at %s-%d, size word %#x at %s-%d"
                      % (block.chunk_size, block.prev_size, name, 2 * block.word,
                         block.size_word, name, block.word))
    return lines


def signature(block):
    """What a step shows of a block's chunk: its header words and, freed,
    what free wrote and the list that holds it."""
    return (block.state, block.prev_size, block.size_word,
            block.freed.signature() if block.freed else None)


def output_rows(label, text, empty="nothing yet"):
    if not text:
        return row(label, empty)
    lines = []
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        pieces = textwrap.wrap(visible(line), WIDTH - 12, drop_whitespace=False) or [""]
        lines += ["| " + p for p in pieces]
    return ["  %-8s%s" % (label, lines[0])] + [" " * 10 + n for n in lines[1:]]


def statement_rows(source, statement):
    rows = []
    for number, code in source.code_lines(statement):
        text = "  %4d | %s" % (number, code)
        rows += textwrap.wrap(text, WIDTH, subsequent_indent=" " * 9,
                              drop_whitespace=False) or [text]
    return rows


def pointer_names(step):
    """Each block's name in its chunk rows: the first pointer to its start,
    innermost frame first, then the globals, then the fields of the blocks
    (a list's next); "start" where none points at it."""
    names = {}

    def walk(item):
        if item.kind == "pointer" and item.target is not None and item.target.kind == "block" and \
                not item.target.offset and item.target.number not in names and \
                re.match(r"^\w+$", item.name):
            names[item.target.number] = item.name
        for child in item.children:
            walk(child)

    for frame in step.frames:
        for item in frame.items:
            walk(item)
    for item in step.globals:
        walk(item)
    for block in step.blocks:
        if block.state == "in use":
            for item in block.contents:
                walk(item)
    return names


def describe(source, step, previous=None):
    """The storyboard's lines for one step, its heading first; what a block
    shows at length is said once, until the step touches it."""
    lines = [step.heading]
    if step.statement is not None:
        lines += statement_rows(source, step.statement)
    if step.signal:
        lines += note("%s: %s." % (step.signal, step.signal_note), 2)
    for text in step.notes:
        lines += note(text, 2)
    if step.next_line is not None and step.kind not in ("signal", "exec"):
        code = source.code[step.next_line - 1].strip()
        where = "line %d, in %s: " % (step.next_line, step.next_function)
        # The line's start, where the whole line would not fit the row.
        room = WIDTH - 10 - len(where)
        cut = code if len(code) <= room else code[:room - 4].rstrip() + " ..."
        lines += row("next", where + cut)
    for n, frame in enumerate(step.frames):
        if n:
            where = "at line %d, the call" % frame.line
        elif step.kind in ("signal", "exec"):
            where = "at line %d%s" % (frame.line, ", where the signal came"
                                      if step.kind == "signal" else "")
        else:
            where = "line %d runs next" % frame.line
        lines += row("in " + frame.function, "", where)
        for item in frame.items:
            lines += item_rows(item, 4)
    if step.globals:
        lines += row("globals", "")
        for item in step.globals:
            lines += item_rows(item, 4)
    lines += block_section(step, previous)
    lines += output_rows("stdout", step.stdout)
    if step.waiting:
        lines += output_rows("waiting", step.waiting)
        if step.kind == "signal":
            lines += note("(in stdout's stdio buffer, never written: the signal ended the program"
                          " before any flush)")
        elif not previous or not previous.waiting:
            lines += note("(in stdout's stdio buffer, not yet written: stdio writes it when the"
                          " buffer fills, at a flush or at exit)")
    lines += output_rows("stderr", step.stderr)
    return "\n".join(lines)


def block_section(step, previous):
    if step.kind == "exit":
        return never_freed(step)
    before = {b.number: b for b in previous.blocks} if previous else {}
    names = pointer_names(step)
    pointed_at = set()
    for frame in step.frames:
        for item in frame.items:
            collect_targets(item, pointed_at)
    for item in step.globals:
        collect_targets(item, pointed_at)
    for block in step.blocks:
        for item in block.contents:
            collect_targets(item, pointed_at)
    lines, quiet = [], []
    for block in step.blocks:
        old = before.get(block.number)
        if block.state == "freed" and not block.touched and block.number not in pointed_at and \
                (old is None or signature(old) == signature(block)):
            quiet.append(str(block.number))
            continue
        # Said in one line while nothing changed it: neither the program nor
        # the allocator, as it took or freed a neighbour.
        known = old is not None and not block.touched and signature(old) == signature(block)
        lines += block_rows(block, step, known, names)
    if quiet:
        lines += row("freed", "", "block%s %s, which nothing points at"
                     % ("s" if len(quiet) > 1 else "", ", ".join(quiet)))
    for block in step.lost:
        since = step.statement.lines if step.statement else "this step"
        if step.kind == "end":
            since = "main returned"
        lines += row("leak", "block %d" % block.number, "nothing reaches it since %s ran: it can"
                     " never be freed now" % since if step.kind != "end" else
                     "nothing reaches it since main returned: it can never be freed now")
    if step.kind == "end":
        lines += never_freed(step)
    return lines


def collect_targets(item, found):
    if item.target is not None and item.target.number is not None:
        found.add(item.target.number)
    for child in item.children:
        collect_targets(child, found)


def never_freed(step):
    """At main's end and at the exit, every block still in use, and why."""
    kept = []
    for block in step.blocks:
        if block.state != "in use":
            continue
        if block.own:
            why = "%s's buffer, stdio's own, which exit leaves to the system" % block.own
        elif block.lost is not None:
            if block.lost.kind == "end":
                when = "main's return"
            elif block.lost.statement:
                when = block.lost.statement.lines
            else:
                when = "step %d" % block.lost.number
            why = "a leak: lost at %s" % when
        else:
            why = "still reachable, from a global: not lost, but never freed"
        kept.append("block %d (%s)" % (block.number, why))
    if not kept:
        return row("unfreed", "none", "every block of the run was freed")
    return row("unfreed", "", "; ".join(kept))
