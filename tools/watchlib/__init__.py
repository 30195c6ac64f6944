# SPDX-License-Identifier: MIT
"""tools/watch's gdb half, a module for each part: source (the learner's
file and its statements), ledger (malloc and free as the run calls them),
heap (glibc's chunks and stdio's buffers), values (variables and blocks
through their types), stepper (the run under gdb), model (what one stop
shows), story (the text), drawing (the SVG), page (the HTML page); run.py
is what gdb runs."""
