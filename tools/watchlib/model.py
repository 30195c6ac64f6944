# SPDX-License-Identifier: MIT
"""What one stop shows: plain data, filled in under gdb by stepper.py and
read by story.py and drawing.py, which need no gdb."""


class Failure(Exception):
    """Why the run could not be followed, as tools/watch reports it."""


def unset_offsets(first, set_, offset, data):
    """The offsets, from offset on, of data's bytes that are still as they
    were when their object was made (first, its bytes then) and that nothing
    set then (set_, 1 for a byte set, or None): indeterminate, unless the
    program wrote the same byte there since."""
    if first is None:
        return []
    found = []
    for n, byte in enumerate(data):
        at = offset + n
        if at >= len(first) or (set_ is not None and at < len(set_) and set_[at]):
            continue
        if first[at] == byte:
            found.append(at)
    return found


def all_unset(first, set_, offset, data):
    """Whether every one of data's bytes, from offset on, is as unset_offsets
    finds it: the test for an object, quicker than counting them."""
    end = offset + len(data)
    if first is None or offset < 0 or end > len(first) or first[offset:end] != data:
        return False
    return set_ is None or not any(set_[offset:end])


class Target:
    """What a pointer's bits point into.

    kind: null, block, past (just past a block's last byte), variable,
    global, literal (the program's read-only data), stack, heap, unknown."""

    def __init__(self, kind, number=None, offset=0, name=None, freed=False):
        self.kind, self.number, self.offset = kind, number, offset
        self.name, self.freed = name, freed
        self.variable = None  # a variable's or global's key, var-FRAME-NAME or var-g-NAME

    @property
    def key(self):
        """What the arrow points at, as the pictures name it."""
        if self.kind in ("block", "past"):
            return "block-%d" % self.number
        return self.variable

    def text(self):
        if self.kind == "null":
            return "null"
        if self.kind == "block":
            where = "block %d" % self.number
            if self.offset:
                where += " + %d" % self.offset
            return where + (", freed" if self.freed else "")
        if self.kind == "past":
            return "just past the end of block %d" % self.number
        if self.kind in ("variable", "global"):
            return self.name + (" + %d" % self.offset if self.offset else "")
        return {
            "literal": "the program's read-only data (a string literal, say)",
            "stack": "the stack, but no variable in scope",
            "heap": "the heap, but no block of this run's",
            "unknown": "nothing the watch knows of",
        }[self.kind]


class Item:
    """One variable, field, element or object, as a stop shows it.

    kind: scalar, pointer, struct, array, library (shown by gdb's
    pretty-printer), unread (not followed, note says why), notyet (its
    declaration has not run)."""

    def __init__(self, name, type_name, kind, address=None):
        self.name, self.type_name, self.kind, self.address = name, type_name, kind, address
        self.value = ""  # the value as text
        self.bits = None  # a pointer's bits
        self.target = None  # a pointer's Target
        self.children = []  # a struct's fields, an array's elements
        self.note = ""
        self.key = None  # the pictures' name for it, var-NAME, where pointers may point at it
        self.in_block = False  # a field or element of a block, whose address its block gives
        # Its bytes as they were made and never set since: "fresh" at the step
        # that made it, "unchanged" after; why says what made it (the
        # allocation, its declaration). None: it has a value.
        self.unset, self.why = None, ""
        self.size = 0  # its bytes


class Freed:
    """Where free put a block, read from glibc's heap (heap.py).

    place: tcache, fastbin, bin (glibc's general lists), merged (into a free
    neighbour or the top), unmapped (munmap gave it back), unknown."""

    def __init__(self, place):
        self.place = place
        self.link = self.key = self.next = None  # tcache and fastbin: the safe-linked link
        self.next_name = ""  # ", block N" when the next free block is one of the run's
        self.fd = self.bk = None  # the general lists: two plain pointers
        self.arena = False  # fd and bk point into the C library's data, main_arena
        self.fd_head = self.bk_head = False  # each: it points at its list's head there
        self.list = None  # unsorted, small or large: the general list; None: not known
        self.nextsize = None  # a large bin's fd_nextsize and bk_nextsize
        self.fd_name = self.bk_name = ""  # " (block N's chunk)" where fd or bk is one of the run's

    def signature(self):
        """What free wrote and where the chunk is, to tell a step that changed it."""
        return (self.place, self.list, self.link, self.key, self.fd, self.bk, self.nextsize)


class BlockView:
    """One block of the run at one stop."""

    def __init__(self, block):
        self.number, self.start, self.request = block.number, block.start, block.request
        self.origin, self.line, self.via = block.origin, block.line, block.via
        self.freed_line, self.freed_by = block.freed_line, block.freed_by
        self.freed_again = list(block.freed_again)
        self.arguments = block.arguments
        self.moved_to = block.moved_to
        self.state = "freed" if block.freed else "in use"
        self.type_name = None  # the type a pointer gives it, if one does
        self.contents = []  # Items, when a typed pointer gives its type
        self.data = None  # its bytes (the first of them), None if they cannot be read
        # Its first bytes still as malloc left them: "fresh" at the allocation's
        # step, "unchanged" after; False for set.
        self.indeterminate = False
        self.size_word = self.prev_size = None
        self.word = 8  # the machine's word, in bytes: prev_size and the size word are one each
        self.freed = None  # a Freed, for a freed block
        self.touched = False  # this step allocated, freed or changed it
        self.lost = None  # the step's line at which nothing reached it any more
        self.reachable = True
        self.set_by = None  # at the step that made it: what set its bytes, if something did
        self.held = False  # reached by no variable while the C++ runtime or a thread may hold it
        self.own = None  # the stdio stream whose buffer it is: stdin, stdout or stderr

    @property
    def freed_text(self):
        """freed at line 12 (by delete); freed by the library, where no line
        of the learner's called free."""
        if self.freed_line is None:
            return "freed by the library, at no line of the program's"
        text = "freed at line %d" % self.freed_line
        if self.freed_by and self.freed_by != "free":
            text += " by " + self.freed_by
        return text

    @property
    def chunk_size(self):
        return None if self.size_word is None else self.size_word & ~7

    @property
    def mmapped(self):
        return self.size_word is not None and bool(self.size_word & 2)


class Frame:
    """One active function of the learner's file."""

    def __init__(self, function, line):
        self.function, self.line = function, line
        self.declared = None  # the line its function is declared at
        self.items = []


class Step:
    """One stop: where the run is, and what memory and the outputs hold."""

    def __init__(self, number, kind):
        # kind: begin, after, call, end (main has returned), exit, signal, exec
        self.number, self.kind = number, kind
        self.statement = None  # the Statement just run, if any
        self.function = None  # the function it is in
        self.called_at = None  # a call: the caller's line
        self.next_line = None  # the line to run next, and its function
        self.next_function = None
        self.frames = []  # innermost first
        self.globals = []
        self.blocks = []
        self.stdout = self.stderr = ""
        self.waiting = ""  # what stdout's stdio buffer holds, not yet written
        self.signal = self.signal_note = None
        self.status = None
        self.notes = []
        self.lost = []  # the blocks this step lost
        self.capped = False  # the last step the cap on steps allowed

    @property
    def heading(self):
        where = self.statement.lines if self.statement else None
        if self.kind == "begin":
            return "Step %d: main begins" % self.number
        if self.kind == "end":
            return "Step %d: main has returned" % self.number
        if self.kind == "exit":
            return "Step %d: the program has exited" % self.number
        if self.kind == "call":
            return "Step %d: %s called at line %d" % (self.number, self.function, self.called_at)
        if self.kind == "signal":
            return "Step %d: %s, during %s" % (self.number, self.signal, where or "the library")
        if self.kind == "exec":
            return "Step %d: exec called, during %s" % (self.number, where or "the library")
        return "Step %d: after %s" % (self.number, where or "a line of no statement")
