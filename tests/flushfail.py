#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A FUSE file system that keeps what is written to it but fails every close.

Usage: flushfail.py MOUNTPOINT

Run by the system's Python (the shebang), where Debian's python3-fusepy lives.

Files live in memory; every flush, which the kernel sends on each close(2) of
a descriptor, answers EIO, as NFS does when a write it had deferred fails.
Runs in the foreground until unmounted.
"""

import errno
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class FlushFails(Operations):
    def __init__(self):
        self.files = {}
        self.now = time.time()

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        return {
            "st_mode": stat.S_IFREG | 0o644,
            "st_nlink": 1,
            "st_size": len(self.files[path]),
            "st_mtime": self.now,
        }

    def readdir(self, path, fh):
        return [".", ".."] + [name[1:] for name in self.files]

    def create(self, path, mode, fi=None):
        self.files[path] = b""
        return 0

    def open(self, path, flags):
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        return 0

    def truncate(self, path, length, fh=None):
        self.files[path] = self.files[path][:length]

    def read(self, path, size, offset, fh):
        return self.files[path][offset : offset + size]

    def write(self, path, data, offset, fh):
        old = self.files[path]
        self.files[path] = old[:offset].ljust(offset, b"\0") + data + old[offset + len(data) :]
        return len(data)

    def flush(self, path, fh):
        raise FuseOSError(errno.EIO)

    def release(self, path, fh):
        return 0


if __name__ == "__main__":
    FUSE(FlushFails(), sys.argv[1], foreground=True, nothreads=True)
