# SPDX-License-Identifier: MIT
"""Runs the program under gdb and stops as it leaves each statement of the
learner's file, in every function of it that runs (a breakpoint at each of
the file's lines; the library's code runs at full speed between them); and
where main returns and where the program exits. Returns the steps."""

import glob
import os
import re
import shlex
import sys

import gdb

from .heap import Heap, Memory, Stream, mappings
from .ledger import REPLACED, Ledger
from .model import Failure, Frame, Step
from .source import Source, Statement, Unparsed
from .values import Local, Reader, made_by_declaration

# personality(2)'s flag for no address randomisation.
ADDR_NO_RANDOMIZE = 0x0040000
# What the compiler adds to a file, which runs before main.
ARTIFICIAL = re.compile(r"__static_initialization|_GLOBAL__sub_I|__cxx_global_var_init")
# The C++ runtime's functions that allocate an exception being thrown.
EXCEPTIONS = ("__cxa_allocate_exception", "__cxa_allocate_dependent_exception")
SIGNALS = {
    "SIGBUS": "a bus error: an access the memory cannot serve",
    "SIGFPE": "an arithmetic error, such as an integer division by zero",
    "SIGILL": "an illegal instruction",
}


def find_source():
    """The learner's file, main's, from its debugging information."""
    symbol = gdb.lookup_global_symbol("main")
    if symbol is None or symbol.symtab is None:
        raise Failure("main: no debugging information (not built with -g?)")
    path = symbol.symtab.fullname()
    with open(path, encoding="utf-8", errors="replace") as file:
        text = file.read()
    try:
        source = Source(path, text)
        source.statements(symbol.line)
        source.main = symbol.line
        return source, symbol.symtab
    except Unparsed as err:
        raise Failure("%s: its statements cannot be told apart: %s" % (path, err)) from err


def printers():
    """gdb's libstdc++ printers: loaded with the library where the program
    loads it; for a program with the library copied into it (heapchar's
    Debug build), from GCC's own directory, which Debian's libstdc++6 fills."""
    def named(printers):
        return any(getattr(p, "name", "") == "libstdc++-v6" for p in printers)

    if named(gdb.pretty_printers) or any(named(o.pretty_printers) for o in gdb.objfiles()):
        return
    for directory in sorted(glob.glob("/usr/share/gcc*/python")):
        if os.path.isdir(os.path.join(directory, "libstdcxx")):
            sys.path.insert(0, directory)
            try:
                # pylint: disable=import-outside-toplevel
                from libstdcxx.v6 import register_libstdcxx_printers
            except ImportError:
                continue
            finally:
                sys.path.remove(directory)
            register_libstdcxx_printers(None)
            return


class Instance:
    """One call of a function of the learner's: where it is, which lines it
    has finished."""

    def __init__(self, key, declared):
        self.key, self.declared = key, declared
        self.line = None
        self.done = set()
        self.locals = {}  # name: the Local of each local its declaration left indeterminate


class Events:
    """What gdb reported since the program last went on."""

    def __init__(self, forks):
        self.forks = forks
        self.clear()
        self.threads = 0
        gdb.events.stop.connect(self.stopped)
        gdb.events.exited.connect(self.ended)
        gdb.events.new_thread.connect(self.thread)

    def clear(self):
        self.signal = self.exit_code = None
        self.exited = self.forked = self.execed = False

    def stopped(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.signal = event.stop_signal
        if isinstance(event, gdb.BreakpointEvent):
            for breakpoint in event.breakpoints:
                kind = self.forks.get(breakpoint.number)
                self.forked |= kind == "fork"
                self.execed |= kind == "exec"

    def ended(self, event):
        self.exited = True
        self.exit_code = getattr(event, "exit_code", None)

    def thread(self, _event):
        self.threads += 1


class Watch:
    """The steps of one run, and what holds for all of them."""

    def __init__(self, stdout, stderr, cap):
        self.source, symtab = find_source()
        self.filename = symtab.filename
        self.stdout_path, self.stderr_path = stdout, stderr
        self.cap = cap
        self.steps, self.notes = [], []
        self.replaced = False  # the file replaces operator new or delete, which no step stops in
        gdb.execute("set breakpoint pending off", to_string=True)
        gdb.execute("set print thread-events off", to_string=True)
        gdb.execute("break main", to_string=True)
        gdb.execute("run >%s 2>%s </dev/null" % (shlex.quote(stdout), shlex.quote(stderr)),
                    to_string=True)
        frame = gdb.selected_frame()
        if gdb.selected_inferior().pid == 0 or frame.name() != "main":
            raise Failure("gdb: the program did not stop in main")
        gdb.execute("delete", to_string=True)
        printers()
        if self.randomised():
            self.notes.append("gdb could not turn address randomisation off here (personality(2)"
                              " was refused): the addresses will differ from run to run.")
        word = gdb.lookup_type("void").pointer().sizeof
        self.memory = Memory(word)
        self.ledger = Ledger(self.filename)
        self.ledger.memory = self.memory
        self.ledger.initialises = self.source.new_initialises
        self.unset_by_declaration = {}  # (line, name): whether that declaration leaves it unset
        self.pid = gdb.selected_inferior().pid
        self.program = gdb.current_progspace().filename
        self.streams = {n: Stream(self.memory, n) for n in ("stdin", "stdout", "stderr")}
        forks = {}
        # exec is caught as its system call begins, while the program is
        # still itself: once replaced, its breakpoints cannot be put back.
        catches = (("fork", "fork"), ("fork", "vfork"), ("exec", "syscall execve execveat"))
        for kind, catch in catches:
            gdb.execute("catch %s" % catch, to_string=True)
            forks[gdb.breakpoints()[-1].number] = kind
        self.events = Events(forks)
        self.entries = self.line_breakpoints(symtab)
        self.main_returned = False
        self.main_thread = gdb.selected_thread().num
        watch = self

        class Returned(gdb.FinishBreakpoint):
            def stop(self):
                watch.main_returned = True
                return True

            def out_of_scope(self):
                pass

        # gdb's backtraces stop at main unless told: the breakpoint needs its caller.
        gdb.execute("set backtrace past-main on", to_string=True)
        self.returned = Returned(frame, internal=True)
        self.instances = []
        self.said_input = False
        self.follow()

    def line_breakpoints(self, symtab):
        """A breakpoint at each line of the learner's file, but in the
        replaced operator new and delete, whose allocation the ledger shows,
        and what the compiler adds; returns the first address of each
        function's body, where a new call of it begins."""
        entries = {}
        seen = set()
        for entry in symtab.linetable():
            if entry.line <= 0 or entry.pc in seen:
                continue
            seen.add(entry.pc)
            block = gdb.block_for_pc(entry.pc)
            function = block.function if block is not None else None
            while block is not None and function is None:
                block = block.superblock
                function = block.function if block is not None else None
            if function is not None and REPLACED.match(function.name):
                self.replaced = True
            if function is None or REPLACED.match(function.name) or ARTIFICIAL.match(function.name):
                continue
            start = gdb.block_for_pc(entry.pc)
            while start.function is None:
                start = start.superblock
            if entry.pc == start.start:
                continue  # the prologue, before the frame is set up
            first = entries.get(function.name)
            if first is None or entry.pc < first:
                entries[function.name] = entry.pc
            gdb.Breakpoint("*%#x" % entry.pc, internal=True)
        return set(entries.values())

    def randomised(self):
        pid = gdb.selected_inferior().pid
        try:
            with open("/proc/%d/personality" % pid, encoding="ascii") as file:
                return not int(file.read(), 16) & ADDR_NO_RANDOMIZE
        except (OSError, ValueError):
            return False

    # The run.
    def follow(self):
        self.enter()
        step = self.add("begin")
        while True:
            if len(self.steps) >= self.cap:
                # The last step is the cap's: the run goes no further.
                step = self.steps[-1]
                step.notes.append("tools/watch stops after %d steps (--steps N changes it): the"
                                  " program was ended here%s." % (
                                      self.cap, ", before line %d ran" % step.next_line
                                      if step.next_line else ""))
                step.capped = True
                gdb.execute("kill", to_string=True)
                return
            self.events.clear()
            gdb.execute("continue", to_string=True)
            if self.events.exited:
                self.exit()
                return
            if self.events.signal is not None:
                self.signalled(self.events.signal)
                gdb.execute("kill", to_string=True)
                return
            if self.events.execed:
                step = self.add("exec")
                step.statement = self.current_statement()
                step.notes.append("the program called exec, which replaces it with another:"
                                  " tools/watch does not follow that one, and ended it here.")
                gdb.execute("kill", to_string=True)
                return
            if self.events.forked:
                self.notes.append("the program called fork: its child process ran on its own,"
                                  " not followed.")
                continue
            if gdb.selected_thread() is not None and gdb.selected_thread().num != self.main_thread:
                continue  # another thread's stop: the main thread alone is followed
            if self.main_returned:
                self.main_returned = False
                self.instances = []
                step = self.add("end")
                step.notes.append("main's locals have ended with it.")
                continue
            self.moved()

    def chain(self):
        """The learner's frames, outermost first, as (key, frame, declared line)."""
        found = []
        frame = gdb.newest_frame()
        while frame is not None:
            sal = frame.find_sal()
            function = frame.function()
            learners = sal.symtab is not None and sal.symtab.filename == self.filename
            if learners and function is not None and not REPLACED.match(function.name):
                key = (function.name, int(frame.read_register("sp")))
                found.append((key, frame, function.line))
            frame = frame.older()
        return list(reversed(found))

    def enter(self):
        """The instances for the frames as the run stands (at main's start)."""
        self.instances = []
        for key, frame, declared in self.chain():
            instance = Instance(key, declared)
            instance.line = frame.find_sal().line
            self.instances.append(instance)

    def moved(self):
        """A line breakpoint was hit: a step, unless the run is still in the
        statement of the last one."""
        chain = self.chain()
        if not chain:
            return
        key, frame, declared = chain[-1]
        line = frame.find_sal().line
        new_call = frame.pc() in self.entries
        kept = []
        for n, (k, _, _) in enumerate(chain):
            if n >= len(self.instances) or self.instances[n].key != k:
                break
            if n == len(chain) - 1 and new_call:
                break
            kept.append(self.instances[n])
        returned = self.instances[len(kept):] if len(kept) == len(chain) else []
        if len(kept) < len(chain):
            for k, f, d in chain[len(kept):]:
                instance = Instance(k, d)
                instance.line = f.find_sal().line
                kept.append(instance)
            self.instances = kept
            step = self.add("call")
            step.function = frame.name()
            if len(chain) > 1:
                step.called_at = chain[-2][1].find_sal().line
            else:
                step.kind = "after"
            return
        self.instances = kept
        instance = kept[-1]
        was = self.source.statement_at(declared, instance.line) or \
            Statement(instance.line, instance.line)
        if was.holds(line):
            return
        instance.done.update(range(was.first, was.last + 1))
        if line < instance.line:
            # Back to an earlier line, a loop's: what follows it runs anew.
            instance.done = {n for n in instance.done if n <= line}
        instance.line = line
        step = self.add("after")
        step.statement, step.function = was, frame.name()
        for gone in returned:
            step.notes.append("%s has returned." % gone.key[0].split("(")[0])

    def exit(self):
        step = Step(len(self.steps), "exit")
        step.status = self.events.exit_code
        self.output(step)
        before = self.steps[-1] if self.steps else None
        if before is not None and len(step.stdout) > len(before.stdout):
            flushed = len(step.stdout) - len(before.stdout)
            step.notes.append("exit flushed stdio's buffer: %d more byte%s reached stdout."
                              % (flushed, "" if flushed == 1 else "s"))
        step.notes.append("The program exited with status %s." % step.status)
        if before is not None:
            step.blocks = before.blocks
        self.steps.append(step)

    def current_statement(self):
        """The statement the learner's innermost frame is in, or None."""
        chain = self.chain()
        if not chain:
            return None
        _, frame, declared = chain[-1]
        frame.select()
        line = frame.find_sal().line
        return self.source.statement_at(declared, line) or Statement(line, line)

    def signalled(self, signal):
        chain = self.chain()
        statement = self.current_statement()
        step = self.add("signal", refresh=chain)
        step.statement = statement
        step.signal = signal
        step.signal_note = self.signal_note(signal, step)

    def signal_note(self, signal, step):
        if signal == "SIGSEGV":
            try:
                code = int(gdb.parse_and_eval("$_siginfo.si_code"))
                address = int(gdb.parse_and_eval(
                    "(unsigned long) $_siginfo._sifields._sigfault.si_addr"))
            except gdb.error:
                code, address = None, None
            # si_code, as sigaction(2) lists them: 1 SEGV_MAPERR, 2 SEGV_ACCERR;
            # 128, SI_KERNEL, the kernel's own (an address no process can
            # have, which it does not report); 0 or less, sent by a process.
            if code is not None and code <= 0:
                return ("sent by a process (the program itself, with raise or kill, or"
                        " another), not a bad access")
            if code == 128:
                return ("a segmentation fault: an access to an address no process can have"
                        " (the kernel does not say which)")
            where = " at %#x" % address if address is not None else ""
            if code == 2:
                return ("a segmentation fault: an access%s that its mapping forbids, such as"
                        " a write"
                        " to read-only memory (a string literal, say)" % where)
            if address is not None and address < 4096:
                return ("a segmentation fault: an access%s, where nothing is mapped: through a null"
                        " pointer" % where)
            return "a segmentation fault: an access%s, where nothing is mapped" % where
        if signal == "SIGABRT":
            names = []
            frame = gdb.newest_frame()
            while frame is not None:
                names.append(frame.name() or "")
                frame = frame.older()
            if "__assert_fail" in names:
                return "the program aborted: an assert failed, as the message on stderr says"
            if any(n.startswith(("std::terminate", "std::__terminate", "__cxxabiv1::__terminate"))
                   for n in names):
                if any(n.startswith(("__cxa_throw", "__cxa_rethrow", "_Unwind_")) for n in names):
                    return ("the program aborted: an exception nothing caught; std::terminate"
                            " called abort(), after the C++ library's message on stderr")
                return ("the program aborted: std::terminate called abort(), after the C++"
                        " library's message on stderr")
            chain = self.chain()
            if chain:
                below = chain[-1][1].newer()
                if below is not None and (below.name() or "").endswith("abort"):
                    return "the program aborted: it called abort() itself"
            if step.stderr:
                return "the program aborted: glibc's abort(), after the message on stderr"
            return "the program aborted"
        return SIGNALS.get(signal, "a signal ended the run")

    # One stop.
    def add(self, kind, refresh=None):
        step = Step(len(self.steps), kind)
        chain = self.chain() if refresh is None else refresh
        if chain and kind != "end":
            key, frame, declared = chain[-1]
            step.next_line = frame.find_sal().line
            step.next_function = frame.name()
        self.read(step, chain if kind != "end" else [])
        self.steps.append(step)
        return step

    def output(self, step):
        texts = []
        for path in (self.stdout_path, self.stderr_path):
            with open(path, encoding="utf-8", errors="replace") as file:
                texts.append(file.read())
        step.stdout, step.stderr = texts

    def read(self, step, chain):
        self.output(step)
        maps = mappings(self.pid)
        heap = Heap(self.memory, maps)
        reader = Reader(self.memory, self.ledger, maps, self.program)
        frames = []
        instances = {i.key: i for i in self.instances}
        for key, frame, declared in reversed(chain):
            line = frame.find_sal().line
            instance = instances.get(key)
            done = instance.done if instance is not None else set()
            frames.append((frame.name(), self.in_scope(frame, line, done, instance)))
        globals_ = self.globals()
        buffers = {s.buffer(): n for n, s in self.streams.items() if s.buffer()}
        # The C++ runtime holds an exception from its throw until its handler ends.
        thrown = [b.start for b in self.ledger.blocks if not b.freed and b.via in EXCEPTIONS]
        extra = list(buffers) + thrown
        items, global_items, blocks, reached = reader.read_stop(frames, globals_, extra)
        views = zip(frames, reversed(chain), items)
        for (function, _), (_, frame, declared), frame_items in views:
            view = Frame(function, frame.find_sal().line)
            view.declared = declared
            view.items = frame_items
            step.frames.append(view)
        step.globals = global_items
        before = {b.number: b for b in self.steps[-1].blocks} if self.steps else {}
        for view in blocks:
            if view.state == "freed":
                block = self.ledger.blocks[view.number - 1]
                since = self.ledger.allocations - (block.allocations_at_free or 0)
                readable = self.memory.read(block.start, 1) is not None
                view.freed = heap.freed(block, view.size_word if readable else None, since)
                if view.freed.next:
                    after, _ = self.ledger.holding(view.freed.next)
                    if after is not None and after.start == view.freed.next:
                        view.freed.next_name = ", block %d" % after.number
                if view.freed.place == "bin":
                    # fd and bk point at chunks, 2 words before their blocks.
                    header = 2 * self.memory.word
                    for side in ("fd", "bk"):
                        other = self.ledger.block_at(getattr(view.freed, side) + header)
                        if other is not None:
                            named = " (block %d's chunk)" % other.number
                            setattr(view.freed, side + "_name", named)
            if view.state == "in use" and view.start in buffers:
                view.own = buffers[view.start]
                view.type_name = "%s's buffer, stdio's own" % view.own
            elif view.state == "in use" and view.via in EXCEPTIONS:
                view.type_name = "the exception thrown, which the C++ runtime holds"
            old = before.get(view.number)
            if old is not None:
                view.lost = old.lost
            if view.state == "in use" and not view.reachable and view.lost is None:
                # While the runtime holds an exception or another thread runs,
                # what no variable reaches may still be reached from there.
                if step.kind != "end" and (thrown or len(gdb.selected_inferior().threads()) > 1):
                    view.held = True
                else:
                    view.lost = step
                    step.lost.append(view)
        step.blocks = blocks
        self.ledger.changed = set()
        waiting = self.streams["stdout"].waiting()
        step.waiting = waiting.decode("utf-8", errors="replace")
        if not self.said_input and self.streams["stdin"].at_end():
            self.said_input = True
            step.notes.append("the program read standard input, which is empty: tools/watch gives"
                              " it none, so it met the end at once.")
        if self.events.threads and "thread" not in " ".join(self.notes):
            self.notes.append("the program started a thread: tools/watch follows the main thread"
                              " alone.")

    def in_scope(self, frame, line, done, instance=None):
        """The frame's parameters and the locals whose scope holds the stop,
        each with whether its declaration has run and, for a local that
        declaration left indeterminate, its Local."""
        found = []
        try:
            block = frame.block()
        except RuntimeError:
            return found
        while block is not None:
            here = []
            for symbol in block:
                if not (symbol.is_variable or symbol.is_argument):
                    continue
                declared = symbol.is_argument or symbol.line < line or symbol.line in done
                try:
                    value = symbol.value(frame)
                except gdb.error:
                    continue
                here.append((symbol, value, declared))
            found = here + found
            if block.function is not None:
                break
            block = block.superblock
        arguments = [f for f in found if f[0].is_argument]
        found = arguments + [f for f in found if not f[0].is_argument]
        kept = {}
        listed = []
        for symbol, value, declared in found:
            local = None
            if declared and instance is not None and not symbol.is_argument:
                local = self.local(instance, symbol, value)
                if local is not None:
                    kept[symbol.name] = local
            listed.append((symbol, value, declared, local))
        if instance is not None:
            # A local out of scope, or not yet declared, is made anew when it is declared again.
            instance.locals = kept
        return listed

    def local(self, instance, symbol, value):
        """The Local of a local whose declaration gave it no value, as it was
        the first stop it was in scope; None for any other."""
        address = value.address
        if address is None or symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
            return None
        known = instance.locals.get(symbol.name)
        if known is not None and known.start == int(address):
            known.fresh = False
            return known
        where = (symbol.line, symbol.name)
        if where not in self.unset_by_declaration:
            self.unset_by_declaration[where] = made_by_declaration(value.type) and \
                not self.source.declares_value(symbol.line, symbol.name)
        if not self.unset_by_declaration[where]:
            return None
        first = self.memory.read(int(address), value.type.strip_typedefs().sizeof)
        return Local(int(address), first) if first is not None else None

    def globals(self):
        if not hasattr(self, "global_symbols"):
            symtab = gdb.lookup_global_symbol("main").symtab
            self.global_symbols = []
            for block in (symtab.global_block(), symtab.static_block()):
                for symbol in block:
                    if symbol.is_variable and symbol.symtab is not None and \
                            symbol.symtab.filename == self.filename:
                        self.global_symbols.append(symbol)
        found = []
        for symbol in self.global_symbols:
            try:
                found.append((symbol, symbol.value()))
            except gdb.error:
                continue
        return found
