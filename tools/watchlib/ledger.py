# SPDX-License-Identifier: MIT
"""The run's ledger of malloc, calloc, realloc and free calls, kept by gdb
breakpoints that record and let the program go on; new, new[], delete and
delete[] reach them. Whether a block is in use or freed is read from what
the program asked for, not guessed from the heap's bytes."""

import re

import gdb

from .model import Failure

# Where the first two arguments and the return value are, by gdb's name of
# the architecture; i386 passes its arguments on the stack.
REGISTERS = {
    "i386:x86-64": ("$rdi", "$rsi", "$rax"),
    "aarch64": ("$x0", "$x1", "$x0"),
    "i386": ("*(unsigned *) ($esp + 4)", "*(unsigned *) ($esp + 8)", "$eax"),
}
REPLACED = re.compile(r"operator (new|delete)")


class Block:
    """One block the run allocated: where and how, and what became of it."""

    def __init__(self, number, start, request, origin, line, via):
        self.number, self.start, self.request = number, start, request
        self.origin, self.line, self.via = origin, line, via
        self.freed = False
        self.freed_line = self.freed_by = None  # None, None where the library freed it on its own
        self.freed_again = []  # the lines of each later free of the same address
        self.moved_to = None  # realloc's new block
        self.allocations_at_free = None
        self.first = None  # its bytes as malloc returned them, to tell what was never set
        self.type = None  # the type the last typed pointer to its start gave it

    @property
    def end(self):
        return self.start + self.request


def register(expression):
    return int(gdb.parse_and_eval("(unsigned long) (%s)" % expression))


def short(name):
    """A function's name without its template arguments, parameters and
    return type."""
    name = name or "??"
    while "<" in name and re.search(r"<[^<>]*>", name):
        name = re.sub(r"<[^<>]*>", "", name)
    return re.sub(r"\(.*$", "", name).split()[-1]


class Ledger:
    """Every block the run allocated from main's start, in order."""

    def __init__(self, filename):
        arch = gdb.selected_frame().architecture().name()
        if arch not in REGISTERS:
            raise Failure("gdb: the ledger of malloc and free reads x86-64, arm64 and i386 calls,"
                          " not %s" % arch)
        self.first, self.second, self.result = REGISTERS[arch]
        self.filename = filename
        self.blocks = []
        self.allocations = 0
        self.changed = set()  # the numbers of the blocks allocated or freed since the last stop
        self.memory = None  # set by the stepper, to read a new block's first bytes
        ledger = self

        class Returned(gdb.FinishBreakpoint):
            def __init__(self, request, origin, old=None):
                super().__init__(gdb.newest_frame(), internal=True)
                self.request, self.origin, self.old = request, origin, old
                self.where = ledger.caller()

            def stop(self):
                value = self.return_value
                start = int(value) if value is not None else register(ledger.result)
                ledger.allocated(start, self.request, self.origin, self.where, self.old)
                return False

            def out_of_scope(self):
                pass

        class Call(gdb.Breakpoint):
            def __init__(self, name):
                # At the function's address: the name alone finds every
                # inlined copy too where the C library's debugging
                # information is installed.
                address = int(gdb.parse_and_eval("(unsigned long) &%s" % name))
                super().__init__("*%#x" % address, internal=True)
                self.name = name

            def stop(self):
                name = self.name
                first = register(ledger.first)
                if name == "free":
                    ledger.freed(first, ledger.caller())
                elif name == "malloc":
                    Returned(first, "malloc")
                elif name == "calloc":
                    Returned(first * register(ledger.second), "calloc")
                elif first == 0:
                    Returned(register(ledger.second), "realloc")
                else:
                    Returned(register(ledger.second), "realloc", first)
                return False

        self.breakpoints = [Call(n) for n in ("malloc", "calloc", "realloc", "free")]

    def caller(self):
        """(line, kind, via) of the call being made: the line of the learner's
        innermost frame, whether new, new[], delete or delete[] made it, and
        the library's function the learner's line called, if any."""
        names = []
        frame = gdb.newest_frame().older()
        while frame is not None:
            name = frame.name() or ""
            sal = frame.find_sal()
            learners = sal.symtab is not None and sal.symtab.filename == self.filename
            if learners and not REPLACED.match(name):
                break
            names.append(name)
            frame = frame.older()
        if frame is None:
            return None, None, None
        kind = None
        for name in names:
            match = re.match(r"operator (new|delete)(\[\])?", name)
            if match:
                kind = match.group(1) + (match.group(2) or "")
        # The library's new[] and delete[] may jump on to new and delete,
        # leaving no frame: the learner's call itself says which it was.
        called = self.called(frame)
        match = re.search(r"operator (new|delete)(\[\])?", called or "")
        if match:
            kind = match.group(1) + (match.group(2) or "")
        via = names[-1] if names else None
        allocators = ("malloc", "calloc", "realloc", "free")
        if via is not None and (REPLACED.match(via) or via in allocators):
            via = None
        return frame.find_sal().line, kind, short(via) if via else None

    def called(self, frame):
        """The name of the function the call just before frame's pc calls, if
        the instruction is a direct call (x86's call rel32, arm64's bl)."""
        pc = frame.pc()
        arch = frame.architecture().name()
        target = None
        if arch.startswith("i386") and self.memory is not None:
            data = self.memory.read(pc - 5, 5)
            if data and data[0] == 0xE8:
                target = (pc + int.from_bytes(data[1:], "little", signed=True)) % (1 << 64)
        elif arch == "aarch64" and self.memory is not None:
            data = self.memory.read(pc - 4, 4)
            word = int.from_bytes(data, "little") if data else 0
            if word >> 26 == 0b100101:
                offset = word & 0x3FFFFFF
                offset -= (1 << 26) if offset & (1 << 25) else 0
                target = pc - 4 + 4 * offset
        if target is None:
            return None
        try:
            return gdb.execute("info symbol %#x" % target, to_string=True)
        except gdb.error:
            return None

    def allocated(self, start, request, origin, where, old):
        if old is not None:
            block = self.block_at(old)
            if block is not None and not start and not request:
                # realloc(p, 0) frees p.
                self.freed(old, where)
                return
            if block is not None and start:
                if start != old:
                    block.freed, block.freed_line, block.freed_by = True, where[0], "realloc"
                    block.allocations_at_free = self.allocations
                else:
                    block.request = request
                    self.changed.add(block.number)
                    return
        if not start:
            return
        line, kind, via = where
        self.allocations += 1
        block = Block(len(self.blocks) + 1, start, request, kind or origin, line, via)
        block.first = self.memory.read(start, min(request, 256)) if self.memory else None
        self.blocks.append(block)
        self.changed.add(block.number)
        if old is not None and self.block_at(old) is not None:
            self.block_at(old).moved_to = block.number

    def freed(self, start, where):
        block = self.block_at(start)
        if block is None:
            return
        line, kind, _ = where
        if block.freed:
            # The library's own free of a free chunk (a thread's tcache
            # given back as the thread ends) is no second free of the program's.
            if line is not None:
                block.freed_again.append(line)
        else:
            block.freed, block.freed_line, block.freed_by = True, line, kind or "free"
            block.allocations_at_free = self.allocations
        self.changed.add(block.number)

    def block_at(self, start):
        """The newest block that begins at start, or None."""
        for block in reversed(self.blocks):
            if block.start == start:
                return block
        return None

    def holding(self, address):
        """The newest block whose requested bytes hold address, and whether
        the address is just past its end instead; (None, False) if none."""
        past = None
        for block in reversed(self.blocks):
            if block.start <= address < block.end:
                return block, False
            if past is None and address == block.end and block.request:
                past = block
        return past, past is not None
