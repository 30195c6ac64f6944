# SPDX-License-Identifier: MIT
"""Runs the program under gdb and stops after each top-level statement of
main, and once main has returned (its locals' destructors run); returns
the steps, each with main's locals and the cells they point at."""

import shlex

import gdb

from .ledger import Ledger
from .model import HEADER, WORD, Cell, Failure, Local, Step
from .statements import Listing, Unparsed

# More than main could take, were it stepped line by line to its end.
MAX_NEXTS = 20000
# personality(2)'s flag for no address randomisation.
ADDR_NO_RANDOMIZE = 0x0040000
CHARS = ("char", "signed char", "unsigned char")


def find_listing():
    """main's listing, from the file its debugging information names."""
    symbol = gdb.lookup_global_symbol("main")
    if symbol is None or symbol.symtab is None:
        raise Failure("main: no debugging information (not built with -g?)")
    path = symbol.symtab.fullname()
    with open(path, encoding="utf-8", errors="replace") as file:
        text = file.read()
    try:
        return Listing(path, text, symbol.line)
    except Unparsed as err:
        raise Failure("%s: main's statements cannot be told apart: %s" % (path, err))


class Tracked:
    """A local of main, found once: where it is and how to read it."""

    def __init__(self, symbol, frame):
        value = symbol.value(frame)
        kind, pointee = classify(value.type.strip_typedefs())
        self.name, self.type_name, self.kind = symbol.name, str(value.type), kind
        if kind == "unique_ptr":
            self.type_name = ("std::unique_ptr<%s>"
                              % value.type.strip_typedefs().template_argument(0))
        self.line = symbol.line
        self.address = int(value.address.cast(gdb.lookup_type("unsigned long")))
        self.size = value.type.sizeof
        self.pointee = pointee
        self.signed = kind == "integer" and is_signed(value.type.strip_typedefs())
        self.held = None  # the last non-null address a unique_ptr held


def classify(type_):
    """A local's kind, and for a pointer the size of what it points at."""
    if type_.code == gdb.TYPE_CODE_PTR:
        target = type_.target().strip_typedefs()
        if target.code == gdb.TYPE_CODE_FUNC:
            return "other", None
        return "pointer", size_of(target)
    if str(type_).startswith("std::unique_ptr<") and type_.sizeof == WORD:
        # With the default deleter, which takes no room, a unique_ptr is its pointer.
        try:
            target = type_.template_argument(0).strip_typedefs()
        except (gdb.error, RuntimeError):
            return "other", None
        if target.code == gdb.TYPE_CODE_ARRAY:
            target = target.target()
        return "unique_ptr", size_of(target)
    if type_.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL):
        return ("char" if type_.name in CHARS else "integer"), None
    return "other", None


def size_of(target):
    return 1 if target.code == gdb.TYPE_CODE_VOID else max(1, min(target.sizeof, 16))


def is_signed(type_):
    try:
        return type_.is_signed
    except AttributeError:  # gdb before 12
        return not str(type_).startswith("unsigned") and type_.name != "bool"


def main_locals(frame):
    """main's own locals, not those of the blocks inside it: at main's first
    stop, every block from the one gdb is in up to the function's is main's
    own (a compiler may put the body's locals in a block of their own)."""
    found, block = [], frame.block()
    while block is not None:
        found = [s for s in block if s.is_variable and not s.is_argument] + found
        if block.function is not None:
            break
        block = block.superblock
    return [Tracked(s, frame) for s in found]


def read(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


def number(data, signed=False):
    return int.from_bytes(data, "little", signed=signed)


def read_cell(address, size, ledger, call):
    """The cell at address: the ledger's word on it, its bytes, its chunk."""
    cell = Cell(address, size)
    cell.block = ledger.holding(address)
    cell.freed = list(cell.block.freed) if cell.block else []
    starts = cell.block is not None and cell.block.start == address
    want = 2 * WORD if starts and cell.freed else size
    try:
        cell.data = read(address, want)
        if starts:
            header = read(address - HEADER, HEADER)
            cell.prev_size, cell.size_word = number(header[:WORD]), number(header[WORD:])
    except gdb.MemoryError:
        cell.data = None
        cell.unmapped = cell.block is not None
        return cell
    if starts and not cell.freed and call:
        try:
            usable = gdb.parse_and_eval("(unsigned long) malloc_usable_size((void *) %d)" % address)
            cell.usable = int(usable)
        except gdb.error:
            cell.usable = None
    if starts and cell.freed:
        cell.link, cell.key = number(cell.data[:WORD]), number(cell.data[WORD:])
    return cell


def read_local(tracked, ledger, reached, call):
    local = Local(tracked.name, tracked.type_name, tracked.kind, tracked.address, tracked.line)
    local.declared = tracked.line <= reached
    if tracked.kind == "other":
        return local
    local.value = number(read(tracked.address, tracked.size), tracked.signed)
    if tracked.kind not in ("pointer", "unique_ptr") or not local.declared:
        return local
    if local.value:
        tracked.held = local.value
        local.cell = read_cell(local.value, tracked.pointee, ledger, call)
    elif tracked.kind == "unique_ptr" and tracked.held:
        # Null now: show what became of the cell it held.
        local.before = tracked.held
        local.cell = read_cell(tracked.held, tracked.pointee, ledger, call)
    return local


class Run:
    """The program's run: its output files and what gdb reported at each stop."""

    def __init__(self, stdout, stderr):
        self.stdout, self.stderr = stdout, stderr
        self.signal = self.exit_code = None
        self.exited = False
        gdb.events.stop.connect(self.stopped)
        gdb.events.exited.connect(self.ended)

    def stopped(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.signal = event.stop_signal

    def ended(self, event):
        self.exited = True
        self.exit_code = getattr(event, "exit_code", None)

    def output(self):
        texts = []
        for path in (self.stdout, self.stderr):
            with open(path, encoding="utf-8", errors="replace") as file:
                texts.append(file.read())
        return texts


def randomised():
    """Whether gdb failed to turn address randomisation off for the program."""
    pid = gdb.selected_inferior().pid
    try:
        with open("/proc/%d/personality" % pid, encoding="ascii") as file:
            return not int(file.read(), 16) & ADDR_NO_RANDOMIZE
    except (OSError, ValueError):
        return False


def main_frame():
    frame = gdb.newest_frame()
    while frame is not None and frame.name() != "main":
        frame = frame.older()
    return frame


class Watch:
    """The steps of one run, and what holds for all of them."""

    def __init__(self, stdout, stderr):
        self.source = find_listing()
        self.run = Run(stdout, stderr)
        self.steps = []
        self.notes = []
        gdb.execute("break main", to_string=True)
        gdb.execute(
            "run >%s 2>%s </dev/null" % (shlex.quote(stdout), shlex.quote(stderr)), to_string=True
        )
        frame = main_frame()
        if frame is None or self.run.exited:
            raise Failure("gdb: the program did not stop in main")
        gdb.execute("delete", to_string=True)
        if randomised():
            self.notes.append(
                "gdb could not turn address randomisation off here (personality(2) was"
            )
            self.notes.append("refused): the addresses will differ from run to run.")
        self.ledger = Ledger()
        self.tracked = main_locals(frame)
        self.follow(frame.find_sal().line)
        if not self.run.exited:
            gdb.execute("kill", to_string=True)

    def add(self, kind, statement=None, reached=0, call=True):
        step = Step(len(self.steps), kind, statement)
        step.stdout, step.stderr = self.run.output()
        step.locals = [read_local(t, self.ledger, reached, call) for t in self.tracked]
        self.steps.append(step)
        return step

    def follow(self, line):
        statements = self.source.statements
        current = self.source.index_at(line)
        self.add("begin")
        for _ in range(MAX_NEXTS):
            self.ledger.line = line
            gdb.execute("next", to_string=True)
            if self.ended(current):
                return
            frame = gdb.selected_frame()
            if frame.name() != "main" and main_frame() is None:
                # main has returned, from a line not its closing one.
                if current is not None:
                    self.add("after", statements[current], statements[current].last)
                self.add("end", reached=self.source.end).notes.append(
                    "main returned from line %s, which is not the } that closes it here" % line
                )
                return
            if frame.name() != "main":
                raise Failure("gdb: the run left main at line %s without returning" % line)
            line = frame.find_sal().line
            index = self.source.index_at(line)
            if index != current and current is not None:
                # A statement with no code to run ends where the next begins.
                last = index - 1 if index is not None and index > current else current
                for done in statements[current:last + 1]:
                    self.add("after", done, done.last)
            if index is None and line == self.source.end:
                self.finish()
                return
            if index is None and index != current:
                step = self.add("after")
                step.locals = []
                step.notes.append(
                    "line %d is in no statement of main that tools/watch found: main's locals"
                    " are not shown for it" % line
                )
            current = index
        raise Failure("gdb: main ran more than %d lines; tools/watch stops there" % MAX_NEXTS)

    def ended(self, current):
        """Whether the run ended in a signal or an exit: if so, its last step."""
        statement = self.source.statements[current] if current is not None else None
        if self.run.signal is not None:
            frame = main_frame()
            if frame is not None:
                frame.select()
                index = self.source.index_at(frame.find_sal().line)
                statement = self.source.statements[index] if index is not None else statement
            step = self.add("signal", statement, statement.last if statement else 0, call=False)
            step.signal = self.run.signal
            return True
        if self.run.exited:
            step = self.add("exit", statement, statement.last if statement else 0, call=False)
            step.status = self.run.exit_code
            return True
        return False

    def finish(self):
        """Runs main's end, its locals' destructors, and stops where main returns."""
        self.ledger.line = self.source.end
        # gdb's backtraces stop at main unless told: finish needs its caller.
        gdb.execute("set backtrace past-main on", to_string=True)
        gdb.execute("finish", to_string=True)
        if not self.ended(None):
            self.add("end", reached=self.source.end)
