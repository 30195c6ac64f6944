# SPDX-License-Identifier: MIT
"""glibc's heap and stdio as the stopped process holds them, read at the
offsets of their ABI (no debugging information of the C library needed).

A chunk begins 2 words before the block malloc returns: prev_size, then the
size word, whose low 3 bits are flags (bit 0: the chunk before is in use;
bit 1: mmapped; bit 2: not the main arena). The first chunk of the main
heap is the tcache's tcache_perthread_struct: 64 counts (uint16_t), then 64
list heads, each the block of a free chunk whose first word links to the
next, safe-linked (since glibc 2.32): stored XORed with its own address
shifted right by 12. A tcache chunk's second word is the tcache's key.
"""

import gdb

from .model import Freed

TCACHE_BINS = 64
# _IO_FILE's fields after its int _flags, a word each: the read, write and buffer pointers.
FILE_FIELDS = ("read_ptr", "read_end", "read_base", "write_base", "write_ptr", "write_end",
               "buf_base", "buf_end")
IO_EOF_SEEN = 0x10
# The heap's start: its first chunk, once found (the run's heap keeps it).
FIRST_CHUNKS = {}
# The unsorted bin's head in main_arena, once a chunk is seen just put there.
UNSORTED = {}


class Memory:
    """The stopped process's memory, a word of this machine's at a time."""

    def __init__(self, word):
        self.word = word
        self.inferior = gdb.selected_inferior()

    def read(self, address, size):
        """The bytes, or None where nothing is mapped."""
        try:
            return bytes(self.inferior.read_memory(address, size))
        except gdb.MemoryError:
            return None

    def number(self, data, signed=False):
        return int.from_bytes(data, "little", signed=signed)

    def words(self, address, count):
        data = self.read(address, count * self.word)
        if data is None:
            return None
        return [self.number(data[i:i + self.word]) for i in range(0, len(data), self.word)]


def mappings(pid):
    """/proc/PID/maps as (start, end, permissions, name)."""
    found = []
    with open("/proc/%d/maps" % pid, encoding="utf-8", errors="replace") as file:
        for line in file:
            fields = line.split(None, 5)
            start, end = (int(n, 16) for n in fields[0].split("-"))
            found.append((start, end, fields[1], fields[5].strip() if len(fields) > 5 else ""))
    return found


class Heap:
    """What glibc's allocator keeps in the process, for the blocks of the ledger."""

    def __init__(self, memory, maps):
        self.memory, self.word = memory, memory.word
        self.header = 2 * self.word
        self.minsize = 4 * self.word
        self.maps = maps
        heap = [m for m in maps if m[3] == "[heap]"]
        self.heap = heap[0] if heap else None
        # The C library's writable data, where main_arena is.
        self.libc_data = [m for m in maps if "libc" in m[3] and "w" in m[2]]

    def tcache_size(self):
        """The size of the tcache's chunk: its counts and its list heads."""
        return (TCACHE_BINS * 2 + TCACHE_BINS * self.word + self.header + 15) & ~15

    def first_chunk(self):
        """The main heap's first chunk, the tcache's: the first whose block,
        two words on, is aligned to 16 and whose size word is the tcache's, in
        use. It is at the heap's start in a 64-bit dynamic program, 8 bytes on
        on i386, and after the thread's own storage (TLS) in a static one,
        which takes that first."""
        start, end = self.heap[0], min(self.heap[1], self.heap[0] + 65536)
        if start in FIRST_CHUNKS:
            return FIRST_CHUNKS[start]
        words = self.memory.words(start, (end - start) // self.word) or []
        at = start + (-(start + self.header)) % 16
        while at + self.header <= end:
            index = (at - start) // self.word + 1
            if index < len(words) and words[index] & ~7 == self.tcache_size() and words[index] & 1:
                FIRST_CHUNKS[start] = at
                return at
            at += 16
        return start + (-(start + self.header)) % 16

    def chunk(self, start):
        """A block's chunk header: (prev_size, size word), or None."""
        return self.memory.words(start - self.header, 2)

    def tcache_holds(self, start, chunk_size):
        """Whether the tcache's list for chunk_size holds the block at start;
        None if the tcache cannot be found."""
        if self.heap is None:
            return None
        base = self.first_chunk()
        size_word = self.memory.words(base + self.word, 1)
        if not size_word or size_word[0] & ~7 != self.tcache_size():
            return None
        index = (chunk_size - self.minsize + 15) // 16
        if not 0 <= index < TCACHE_BINS:
            return False
        counts = self.memory.read(base + self.header + 2 * index, 2)
        head = self.memory.words(base + self.header + TCACHE_BINS * 2 + index * self.word, 1)
        if counts is None or head is None:
            return None
        entry = head[0]
        for _ in range(self.memory.number(counts) + 1):
            if entry == 0:
                return False
            if entry == start:
                return True
            stored = self.memory.words(entry, 1)
            if stored is None:
                return False
            entry = stored[0] ^ (entry >> 12)
        return False

    def in_libc_data(self, address):
        return any(start <= address < end for start, end, _, _ in self.libc_data)

    def freed(self, block, size_word, mallocs_since):
        """Where free put the block: a model.Freed."""
        if size_word is None:
            return Freed("unmapped")
        size = size_word & ~7
        if self.tcache_holds(block.start, size):
            link, key = self.memory.words(block.start, 2)
            found = Freed("tcache")
            found.link, found.key, found.next = link, key, link ^ (block.start >> 12)
            return found
        if not self.is_chunk(block.start - self.header):
            return Freed("merged")
        following = self.memory.words(block.start - self.header + size + self.word, 1)
        if following is None:
            return Freed("unknown")
        if following[0] & 1:
            # The next chunk still counts this one as in use: a fastbin's.
            link = self.memory.words(block.start, 1)[0]
            found = Freed("fastbin")
            found.link, found.next = link, link ^ (block.start >> 12)
            return found
        found = Freed("bin")
        found.fd, found.bk = self.memory.words(block.start, 2)
        found.fd_head, found.bk_head = self.in_libc_data(found.fd), self.in_libc_data(found.bk)
        found.arena = found.fd_head and found.bk_head
        head = self.head(block.start - self.header)
        if mallocs_since == 0 and head is not None:
            # free puts such a chunk in the unsorted bin; only a malloc sorts it out.
            UNSORTED[self.word] = head
        if head is not None and UNSORTED.get(self.word) is not None:
            found.list = "unsorted" if head == UNSORTED[self.word] else \
                "large" if size >= self.min_large else "small"
        elif mallocs_since == 0:
            found.list = "unsorted"
        if found.list == "large":
            found.nextsize = tuple(self.memory.words(block.start + 2 * self.word, 2))
        return found

    @property
    def min_large(self):
        """The smallest chunk of a large bin: 64 small bins of 16 bytes apart
        (63 where malloc's alignment, 16, is more than 2 words, on i386)."""
        return (64 - (16 > 2 * self.word)) * 16

    def head(self, chunk):
        """The head, in main_arena, of the list that holds chunk, a free chunk
        of the general lists: where its fd links lead into the C library's data."""
        at = chunk
        for _ in range(64):
            fd = self.memory.words(at + self.header, 1)
            if fd is None:
                return None
            if self.in_libc_data(fd[0]):
                return fd[0]
            at = fd[0]
        return None

    def is_chunk(self, chunk):
        """Whether a walk of the main heap's chunks, from its first, meets chunk
        before the top (the last, which the heap's free end is)."""
        if self.heap is None or not self.heap[0] <= chunk < self.heap[1]:
            return True  # not the main heap's: nothing to walk
        at = self.first_chunk()
        while at < self.heap[1]:
            size = self.memory.words(at + self.word, 1)
            if size is None or size[0] & ~7 == 0:
                return False
            following = at + (size[0] & ~7)
            if at == chunk:
                return following < self.heap[1]
            at = following
        return False


class Stream:
    """One of stdio's FILEs: what waits in its buffer, and whether it has
    seen the end of its input."""

    def __init__(self, memory, name):
        self.memory = memory
        try:
            self.address = int(gdb.parse_and_eval("*(unsigned long *) &%s" % name))
        except gdb.error:
            self.address = None

    def fields(self):
        if not self.address:
            return None
        words = self.memory.words(self.address, 1 + len(FILE_FIELDS))
        if words is None:
            return None
        return dict(zip(("flags",) + FILE_FIELDS, [words[0] & 0xFFFFFFFF] + words[1:]))

    def waiting(self):
        """The bytes written to the stream and not yet to its file."""
        fields = self.fields()
        if not fields or fields["write_ptr"] <= fields["write_base"] or not fields["write_base"]:
            return b""
        waiting = fields["write_ptr"] - fields["write_base"]
        return self.memory.read(fields["write_base"], waiting) or b""

    def buffer(self):
        fields = self.fields()
        return fields["buf_base"] if fields else 0

    def at_end(self):
        fields = self.fields()
        return bool(fields and fields["flags"] & IO_EOF_SEEN)
