# SPDX-License-Identifier: MIT
"""tools/watch's benchmark, which bench/run runs and judges.

    python3 bench/watch.py RUNS

watches bench/list-walk.cpp, a student's program of about 1,000 steps,
with tools/watch as a learner runs it, and steps the same program over
the same lines with gdb's own `next`, RUNS times each, interleaved so that
both share the machine's noise. A step's time is the processor time, user
and system, of the whole run's processes (gdb, its Python, the program):
the time they spend waiting for a processor another job holds, which a
busy machine adds to every ptrace stop, would count in a wall clock's. It
is the marginal one: a whole run's time less that of a run of one step,
over the steps between, so that neither the compile that tools/watch makes
nor gdb's start-up counts. The
peak memory is the largest VmHWM of tools/watch's gdb (which holds its
Python), read from /proc while it runs. Prints one line:

    STEPS WATCH_MS NEXT_MS PEAK_KIB

the watch's steps, the medians of its time a step and of `next`'s, in
milliseconds, and the median peak in KiB.
"""

import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WATCH = os.path.join(HERE, "..", "tools", "watch")
PROGRAM = os.path.join(HERE, "list-walk.cpp")
# gdb's own stepping, from main to the program's exit, counting its stops.
NEXT = """set pagination off
break main
run >/dev/null 2>&1 </dev/null
set $stops = 0
while $_isvoid($_exitcode) && $stops < %d
  next
  set $stops = $stops + 1
end
printf "stops %%d\\n", $stops
"""


def spent():
    """The processor time, user and system, of every child waited for so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class Failed(Exception):
    """A run that did not do what it should."""


def children(pid):
    """The processes whose parent is pid, as (pid, name)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="ascii", errors="replace") as stat:
                fields = stat.read()
        except OSError:
            continue
        name = fields[fields.index("(") + 1:fields.rindex(")")]
        if int(fields[fields.rindex(")") + 2:].split()[1]) == pid:
            found.append((int(entry), name))
    return found


def peak(pid):
    try:
        with open("/proc/%d/status" % pid, encoding="ascii") as status:
            match = re.search(r"^VmHWM:\s+(\d+) kB", status.read(), re.M)
    except OSError:
        return 0
    return int(match.group(1)) if match else 0


def watched(steps, directory):
    """(processor seconds, the steps the storyboard shows, gdb's peak KiB)
    of one tools/watch run stopped after steps."""
    start = spent()
    with open(os.path.join(directory, "story"), "w", encoding="utf-8") as story:
        watch = subprocess.Popen([WATCH, "--steps", str(steps), PROGRAM], stdout=story,
                                 stderr=subprocess.STDOUT, cwd=directory)
        highest = 0
        while watch.poll() is None:
            for pid, name in children(watch.pid):
                if name == "gdb":
                    highest = max(highest, peak(pid))
            time.sleep(0.02)
    seconds = spent() - start
    with open(os.path.join(directory, "story"), encoding="utf-8") as story:
        text = story.read()
    if watch.returncode != 0:
        raise Failed("tools/watch ended with status %d:\n%s" % (watch.returncode, text))
    return seconds, len(re.findall(r"^Step \d+: ", text, re.M)), highest


def stepped(binary, stops, directory):
    """(processor seconds, stops) of gdb stepping the program with next, at
    most stops times."""
    script = os.path.join(directory, "next.gdb")
    with open(script, "w", encoding="ascii") as file:
        file.write(NEXT % stops)
    start = spent()
    done = subprocess.run(["gdb", "-q", "-batch", "-nx", "-x", script, binary],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    seconds = spent() - start
    match = re.search(r"^stops (\d+)$", done.stdout, re.M)
    if done.returncode != 0 or not match:
        raise Failed("gdb's next did not step the program:\n%s%s" % (done.stdout, done.stderr))
    return seconds, int(match.group(1))


def main(runs):
    with tempfile.TemporaryDirectory(prefix="bench-watch.") as directory:
        binary = os.path.join(directory, "list-walk")
        # As tools/watch compiles a SOURCE.
        subprocess.run(["g++", "-std=c++17", "-O0", "-g", "-o", binary, PROGRAM], check=True)
        watch_ms, next_ms, peaks = [], [], []
        steps = 0
        for _ in range(runs):
            one, one_steps, _ = watched(1, directory)
            whole, steps, highest = watched(100000, directory)
            watch_ms.append(1000 * (whole - one) / (steps - one_steps))
            peaks.append(highest)
            first, first_stops = stepped(binary, 1, directory)
            last, stops = stepped(binary, 100000, directory)
            next_ms.append(1000 * (last - first) / (stops - first_stops))
        if not 800 <= steps <= 1200:
            raise Failed("%s: %d steps, not about 1,000" % (PROGRAM, steps))
        print("%d %.4f %.4f %d" % (steps, statistics.median(watch_ms), statistics.median(next_ms),
                                   statistics.median(peaks)))


if __name__ == "__main__":
    if len(sys.argv) != 2 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.stderr.write(__doc__)
        sys.exit(2)
    try:
        main(int(sys.argv[1]))
    except Failed as err:
        sys.stderr.write("bench/watch.py: %s\n" % err)
        sys.exit(1)
