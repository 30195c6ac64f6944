# SPDX-License-Identifier: MIT
"""tools/watch's gdb half, a module for each part: statements (main's
top-level statements in its source), ledger (malloc and free as the run
calls them), stepper (the run under gdb), model (what one stop shows),
story (the text), drawing (the SVG); run.py is what gdb runs."""
