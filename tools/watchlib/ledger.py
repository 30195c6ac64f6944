# SPDX-License-Identifier: MIT
"""The run's ledger of malloc and free calls, kept by gdb breakpoints that
record and let the program go on.

Whether a cell is in use, freed or never allocated is then read from what
the program asked for, not guessed from the heap's bytes.
"""

import gdb

from .model import Block, Failure

# Where the first argument and the return value are, by gdb's architecture.
REGISTERS = {"i386:x86-64": ("$rdi", "$rax"), "aarch64": ("$x0", "$x0")}


def registers():
    name = gdb.selected_frame().architecture().name()
    if name not in REGISTERS:
        raise Failure("gdb: the ledger of malloc and free reads x86-64 and arm64 calls, not %s"
                      % name)
    return REGISTERS[name]


class Ledger:
    """Every block malloc returned while main ran, and who freed it."""

    def __init__(self):
        self.argument, self.result = registers()
        self.blocks = []
        self.line = None  # the line of main running now, set by the stepper
        ledger = self

        class Returned(gdb.FinishBreakpoint):
            def __init__(self, request):
                super().__init__(gdb.newest_frame(), internal=True)
                self.request = request

            def stop(self):
                value = self.return_value
                start = int(value) if value is not None else register(ledger.result)
                if start:
                    ledger.blocks.append(Block(start, self.request, ledger.line))
                return False

            def out_of_scope(self):
                pass

        class Malloc(gdb.Breakpoint):
            def stop(self):
                Returned(register(ledger.argument))
                return False

        class Free(gdb.Breakpoint):
            def stop(self):
                block = ledger.block_at(register(ledger.argument))
                if block is not None:
                    block.freed.append(ledger.line)
                return False

        self.breakpoints = [Malloc("malloc", internal=True), Free("free", internal=True)]

    def block_at(self, start):
        """The newest block that begins at start, or None."""
        for block in reversed(self.blocks):
            if block.start == start:
                return block
        return None

    def holding(self, address):
        """The newest block whose requested bytes hold address, or None."""
        for block in reversed(self.blocks):
            if block.start <= address < block.start + max(block.request, 1):
                return block
        return None


def register(name):
    return int(gdb.parse_and_eval("(unsigned long) %s" % name))
