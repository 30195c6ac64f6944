#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""no-personality.py COMMAND...: runs COMMAND where personality(2) fails with
EPERM, as under a container's default seccomp profile, so that gdb cannot
turn address randomisation off for the program it runs."""

import ctypes
import os
import platform
import struct
import sys

PERSONALITY = {"x86_64": 135, "aarch64": 92}
PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2
SECCOMP_RET_ERRNO, SECCOMP_RET_ALLOW, EPERM = 0x00050000, 0x7FFF0000, 1
# Classic BPF: load the system call's number; if personality, fail it, else allow.
LOAD, JUMP_IF_EQUAL, RETURN = 0x20, 0x15, 0x06


def instruction(code, jump_true, jump_false, k):
    return struct.pack("HBBI", code, jump_true, jump_false, k)


def main():
    program = b"".join(
        [
            instruction(LOAD, 0, 0, 0),
            instruction(JUMP_IF_EQUAL, 0, 1, PERSONALITY[platform.machine()]),
            instruction(RETURN, 0, 0, SECCOMP_RET_ERRNO | EPERM),
            instruction(RETURN, 0, 0, SECCOMP_RET_ALLOW),
        ]
    )
    buffer = ctypes.create_string_buffer(program)
    fprog = struct.pack("HxxxxxxQ", len(program) // 8, ctypes.addressof(buffer))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or libc.prctl(
        PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.c_char_p(fprog), 0, 0
    ) != 0:
        sys.exit("no-personality: seccomp: %s" % os.strerror(ctypes.get_errno()))
    os.execvp(sys.argv[1], sys.argv[1:])


main()
