# SPDX-License-Identifier: MIT
"""tools/watch's gdb half: follows a program built with -g, statement by
statement.

Run by tools/watch as  gdb -q -batch -nx -x watchlib/run.py BINARY  with
HEAPCHAR_WATCH_DIR, a scratch directory for the program's output and for
the storyboard; HEAPCHAR_WATCH_PICTURES, where the pictures go (empty for
none); HEAPCHAR_WATCH_PAGE, the HTML page to write (empty for none);
HEAPCHAR_WATCH_STEPS, the most steps to take; HEAPCHAR_WATCH_NAME, the
source as the learner named it, and HEAPCHAR_WATCH_PROGRAM, the program as
the storyboard names it. The storyboard is written last: tools/watch prints
it, or reports a failure that this script has written to standard error.
"""

import os
import sys
import textwrap
import traceback

import gdb

# tools/watch writes nothing beside itself.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# pylint: disable=wrong-import-position
from watchlib import drawing, page, story  # noqa: E402
from watchlib.model import Failure  # noqa: E402
from watchlib.stepper import Watch  # noqa: E402


def steps_of(watch, pictures):
    """Each step as its heading, its text and its picture: one list for every view."""
    steps = []
    for n, step in enumerate(watch.steps):
        block = story.describe(watch.source, step, watch.steps[n - 1] if n else None)
        # The block begins with the heading, which the page shows apart.
        steps.append(
            {
                "heading": step.heading,
                "text": block.split("\n", 1)[1] if "\n" in block else "",
                "svg": drawing.picture(watch.source, step, watch.steps[n - 1] if n else None)
                if pictures else None,
            }
        )
    return steps


def header(watch, name):
    lines = textwrap.wrap(
        "%s run under gdb: %s, stopped as each statement of it ends, in every function"
        " of it that runs%s, and where main returns. The addresses are this run's own."
        % (os.environ.get("HEAPCHAR_WATCH_PROGRAM") or name, name,
           " but its own operator new and delete, whose allocations the blocks show"
           if watch.replaced else ""),
        story.WIDTH,
        break_on_hyphens=False,
    )
    for text in watch.notes:
        lines += textwrap.wrap(text, story.WIDTH, break_on_hyphens=False)
    return lines


def main():
    workdir = os.environ["HEAPCHAR_WATCH_DIR"]
    pictures = os.environ.get("HEAPCHAR_WATCH_PICTURES", "")
    page_file = os.environ.get("HEAPCHAR_WATCH_PAGE", "")
    cap = int(os.environ.get("HEAPCHAR_WATCH_STEPS") or 1000)
    # The program's environment is the learner's, without tools/watch's own
    # variables nor gdb's LINES and COLUMNS.
    own = [n for n in os.environ if n.startswith("HEAPCHAR_WATCH_")]
    for variable in own + ["LINES", "COLUMNS"]:
        gdb.execute("unset environment %s" % variable)
    watch = Watch(os.path.join(workdir, "stdout"), os.path.join(workdir, "stderr"), cap)
    name = os.environ.get("HEAPCHAR_WATCH_NAME") or os.path.relpath(watch.source.path)
    steps = steps_of(watch, pictures or page_file)
    lines = header(watch, name)
    for step in steps:
        lines += ["", step["heading"], step["text"]]
    if pictures:
        lines += ["", "Pictures of the %d steps:" % len(steps)]
        for number, step in enumerate(steps):
            path = os.path.join(pictures, "%d.svg" % number)
            with open(path, "w", encoding="utf-8") as file:
                file.write(step["svg"])
            lines.append("  " + path)
    if page_file:
        with open(page_file, "w", encoding="utf-8") as file:
            file.write(page.render("%s, watched step by step" % name, steps))
        lines += ["", "The page of the %d steps: %s" % (len(steps), os.path.relpath(page_file))]
    with open(os.path.join(workdir, "story"), "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")


try:
    main()
except Failure as err:
    sys.stderr.write("watch: %s\n" % err)
    gdb.execute("quit 1")
except OSError as err:
    sys.stderr.write("watch: %s: %s\n" % (err.filename, err.strerror))
    gdb.execute("quit 1")
except Exception as err:  # pylint: disable=broad-except
    # Unexplained: the whole trace, for tools/watch to show.
    traceback.print_exc()
    sys.stderr.write("watch: gdb: %s\n" % err)
    gdb.execute("quit 1")
