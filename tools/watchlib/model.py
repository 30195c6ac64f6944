# SPDX-License-Identifier: MIT
"""What one stop shows: the steps, main's locals and the cells they point at.

Plain data, filled in under gdb by stepper.py and read by story.py and
drawing.py, which need no gdb.
"""

# glibc's chunk header on a 64-bit machine: prev_size, then the size word.
WORD = 8
HEADER = 2 * WORD
# The low three bits of the size word are flags, not size.
FLAG_BITS = 7
PREV_IN_USE = 1


class Failure(Exception):
    """Why the run could not be followed, as tools/watch reports it."""


class Block:
    """One malloc of the run, as the ledger saw it."""

    def __init__(self, start, request, line):
        self.start, self.request, self.line = start, request, line
        # The lines whose statements freed it, in order: two is a double free.
        self.freed = []


class Cell:
    """What a pointer points at, as the ledger and the memory have it."""

    def __init__(self, address, size):
        self.address, self.size = address, size
        self.block = None  # the ledger's Block that holds it, if any
        self.freed = []  # the lines that had freed it by this stop
        self.data = None  # the cell's bytes (the first 16 of a freed block), None if unreadable
        self.unmapped = False  # the memory is gone: free handed it back to the system
        self.size_word = self.prev_size = self.usable = None
        self.link = self.key = None  # a freed block's tcache link and key

    @property
    def status(self):
        if self.block is None:
            return "never allocated"
        return "freed" if self.freed else "in use"

    @property
    def chunk_size(self):
        return None if self.size_word is None else self.size_word & ~FLAG_BITS

    @property
    def holds_x(self):
        return self.status == "in use" and self.data is not None and self.data[:1] == b"X"


class Local:
    """One local variable of main at one stop."""

    def __init__(self, name, type_name, kind, address, line):
        # kind: pointer, unique_ptr, char, integer, other (not followed)
        self.name, self.type_name, self.kind = name, type_name, kind
        self.address, self.line = address, line
        self.declared = True  # whether its declaration has run
        self.value = None  # the pointer's bits, or the number
        self.cell = None
        self.before = None  # a unique_ptr now null: the address it held before


class Step:
    """One stop: after a statement, at main's beginning or end, or at a signal."""

    def __init__(self, number, kind, statement=None):
        # kind: begin, after, end, signal, exit
        self.number, self.kind, self.statement = number, kind, statement
        self.locals = []
        self.stdout = self.stderr = ""
        self.signal = None
        self.status = None
        self.notes = []  # what this stop could not show, one line each

    @property
    def heading(self):
        if self.kind == "begin":
            return "Step %d: main begins" % self.number
        if self.kind == "end":
            return "Step %d: main has returned" % self.number
        where = self.statement.lines if self.statement else "a line of no statement"
        if self.kind == "signal":
            return "Step %d: %s, during %s" % (self.number, self.signal, where)
        if self.kind == "exit":
            return "Step %d: the program exited, during %s" % (self.number, where)
        return "Step %d: after %s" % (self.number, where)
