# SPDX-License-Identifier: MIT
"""The run's ledger of malloc, calloc, realloc and free calls, kept by gdb
breakpoints that record and let the program go on; new, new[], delete and
delete[] reach them. Whether a block is in use or freed is read from what
the program asked for, not guessed from the heap's bytes."""

import re

import gdb

from .model import Failure, all_unset, unset_offsets

# Where the first two arguments and the return value are, by gdb's name of
# the architecture; i386 passes its arguments on the stack.
REGISTERS = {
    "i386:x86-64": ("$rdi", "$rsi", "$rax"),
    "aarch64": ("$x0", "$x1", "$x0"),
    "i386": ("*(unsigned *) ($esp + 4)", "*(unsigned *) ($esp + 8)", "$eax"),
}
REPLACED = re.compile(r"operator (new|delete)")
ALLOCATORS = ("malloc", "calloc", "realloc", "free")
# The allocator's own functions, as the C library's symbols name them.
ALLOCATOR = re.compile(r"^(__GI_)?(__libc_)?(malloc|calloc|realloc|free)$")
# A block's bytes kept as malloc returned them, to tell what the program set
# since: all of them, up to this many.
SNAPSHOT = 1 << 20


class Block:
    """One block the run allocated: where and how, and what became of it."""

    def __init__(self, number, start, request, origin, line, via):
        self.number, self.start, self.request = number, start, request
        self.origin, self.line, self.via = origin, line, via
        self.arguments = None  # calloc's two, as the program gave them
        self.freed = False
        self.freed_line = self.freed_by = None  # None, None where the library freed it on its own
        self.freed_again = []  # the lines of each later free of the same address
        self.moved_to = None  # realloc's new block
        self.allocations_at_free = None
        self.first = None  # its bytes as malloc returned them, to tell what was never set
        self.set = None  # a bytearray, 1 for each byte set as it was made; None: none was
        self.set_by = None  # what set them, as a note says it: "initialised by the new-expression"
        self.type = None  # the type the last typed pointer to its start gave it
        self.dynamic = None  # the type its vtable names, where that type's pointer is a base's
        self.why = "the allocation"  # what left its bytes unset, as a note says it
        self.carried = 0  # the bytes realloc copied into it from the block before

    @property
    def end(self):
        return self.start + self.request

    def unset(self, offset, data):
        """The offsets of data's bytes, from offset on, still as malloc left
        them (calloc's are zero, and so set)."""
        if self.origin == "calloc":
            return []
        return unset_offsets(self.first, self.set, offset, data)

    def all_unset(self, offset, data):
        """Whether every byte of data, at offset, is as malloc left it."""
        return self.origin != "calloc" and all_unset(self.first, self.set, offset, data)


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
        self.pending = set()  # where each allocator call under way returns to
        ledger = self

        class Returned(gdb.FinishBreakpoint):
            def __init__(self, request, origin, old=None, arguments=None):
                super().__init__(gdb.newest_frame(), internal=True)
                self.request, self.origin, self.old = request, origin, old
                self.arguments = arguments
                self.back = gdb.newest_frame().older().pc()
                ledger.pending.add(self.back)
                self.where = ledger.caller()
                # What realloc copies: the old block's bytes and which were set.
                self.copied = ledger.contents(old) if old else None

            def stop(self):
                ledger.pending.discard(self.back)
                value = self.return_value
                start = int(value) if value is not None else register(ledger.result)
                block = ledger.allocated(start, self.request, self.origin, self.where, self.old,
                                         self.copied)
                if block is not None:
                    block.arguments = self.arguments
                return False

            def out_of_scope(self):
                ledger.pending.discard(self.back)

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
                # The allocator's own calls (realloc's malloc or free, or a
                # malloc realloc(NULL, n) jumps on to, returning where it
                # would) are part of the call the program made.
                older = gdb.newest_frame().older()
                if older is not None and (ALLOCATOR.match(older.name() or "") or
                                          older.pc() in ledger.pending):
                    return False
                first = register(ledger.first)
                if name == "free":
                    ledger.freed(first, ledger.caller())
                elif name == "malloc":
                    Returned(first, "malloc")
                elif name == "calloc":
                    second = register(ledger.second)
                    Returned(first * second, "calloc", arguments=(first, second))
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
        if via is not None and (REPLACED.match(via) or via in ALLOCATORS):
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

    def contents(self, start):
        """(block, its bytes now, which of them are set) of the block at
        start, for realloc to carry over; None if it is none of the run's."""
        block = self.block_at(start)
        if block is None or self.memory is None:
            return None
        data = self.memory.read(start, min(block.request, SNAPSHOT)) or b""
        unset = set(block.unset(0, data))
        return block, data, bytearray(0 if n in unset else 1 for n in range(len(data)))

    def allocated(self, start, request, origin, where, old, copied=None):
        """Records a block malloc, calloc or realloc returned; returns it, or
        None where none was made."""
        if old is not None:
            block = self.block_at(old)
            if block is not None and not start and not request:
                # realloc(p, 0) frees p.
                self.freed(old, where)
                return None
            if block is not None and start:
                if start != old:
                    block.freed, block.freed_line, block.freed_by = True, where[0], "realloc"
                    block.allocations_at_free = self.allocations
                else:
                    # Grown or shrunk where it is: what lies past its old end is new.
                    if copied is not None:
                        self.remake(block, copied[2], start, request)
                    block.request = request
                    self.changed.add(block.number)
                    return None
        if not start:
            return None
        line, kind, via = where
        self.allocations += 1
        block = Block(len(self.blocks) + 1, start, request, kind or origin, line, via)
        self.blocks.append(block)
        self.changed.add(block.number)
        if copied is not None:
            self.remake(block, copied[2], start, request)
            block.carried = min(copied[0].request, request)
            block.set_by = "its first %d bytes copied by realloc from block %d" % (
                block.carried, copied[0].number)
            copied[0].moved_to = block.number
        else:
            block.first = self.memory.read(start, min(request, SNAPSHOT)) if self.memory else None
            if kind in ("new", "new[]") and via is None and self.initialises(line):
                block.set = bytearray(b"\1" * len(block.first or b""))
                block.set_by = "initialised by the new-expression"
        return block

    def remake(self, block, set_before, start, request):
        """block's bytes as realloc left them: those it copied set as they
        were, those past them new."""
        block.first = self.memory.read(start, min(request, SNAPSHOT)) if self.memory else None
        size = len(block.first or b"")
        block.set = bytearray(set_before[:size]) + bytearray(max(0, size - len(set_before)))

    def initialises(self, line):
        """Whether the new-expression at line sets the value it makes (set by
        the stepper, which reads the source)."""
        return False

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
