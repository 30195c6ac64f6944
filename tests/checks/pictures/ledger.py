# SPDX-License-Identifier: MIT
"""The watch's ledger of malloc and free on a target gdb reaches remotely:
run by pictures.machines as

    gdb-multiarch -q -batch -nx -ex 'file PROGRAM' -ex 'target remote SOCKET' -x ledger.py

with HEAPCHAR_WATCH_TOOLS, the directory that holds watchlib. It lets the
program run from main to its exit with tools/watch's own ledger
(watchlib/ledger.py) keeping the books, as the watch does, and prints a
line a block: NUMBER START REQUEST ORIGIN LINE FREED_LINE FREED_BY, with -
for what is not known.
"""

import os
import sys

import gdb

sys.dont_write_bytecode = True
sys.path.insert(0, os.environ["HEAPCHAR_WATCH_TOOLS"])

# pylint: disable=wrong-import-position
from watchlib.heap import Memory  # noqa: E402
from watchlib.ledger import Ledger  # noqa: E402

gdb.execute("break main", to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("delete", to_string=True)
ledger = Ledger(gdb.lookup_global_symbol("main").symtab.filename)
ledger.memory = Memory(gdb.lookup_type("void").pointer().sizeof)
gdb.execute("continue", to_string=True)
for block in ledger.blocks:
    print("block %d %#x %d %s %s %s %s" % (
        block.number, block.start, block.request, block.origin, block.line or "-",
        block.freed_line or "-", block.freed_by or "-"))
