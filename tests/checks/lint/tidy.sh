# SPDX-License-Identifier: MIT
# clang-tidy finds nothing in the program and the suite, each file compiled
# as this tree compiles it, but for the suite's precompiled header (read
# through it, clang-tidy takes what a file includes itself for what the
# header brought in first) and its unity build (a file's own lines then
# count as a header's, whose findings clang-tidy does not report).
#
# A file found clean is remembered (lib-memory.sh), by a hash of everything
# its findings follow from: clang-tidy's version, the .clang-tidy files, the
# compile line, the file as written (its NOLINT comments) and as the
# preprocessor gives it (every header it includes), this tree's and the
# source tree's paths aside; and of this check's code. Only such a file is
# not checked again.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-tools.sh"
. "$(dirname "$0")/../lib-memory.sh"

newest_ clang-tidy
require_ python3
# clang-tidy reads the compile lines as clang's: another compiler's (GCC's
# default dialect, its own options) are not clang's to read.
id=$(compiler_ CMAKE_CXX_COMPILER_ID)
[ "$id" = Clang ] || skip_ build "$tree compiles with $id, not clang: run this check in a clang tree"
[ -f "$tree/compile_commands.json" ] ||
    fail_ "$tree has no compile_commands.json (configure it with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)"
memory_ tidy
python3 - "$tool" "$src" "$tree" "$scratch" "$memory" "$code" "$(nproc)" <<'PY'
import concurrent.futures
import hashlib
import json
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

tool, src, tree, scratch, cache, code, jobs = sys.argv[1:]
pch = re.compile(r" -Winvalid-pch| -Xclang -include-pch -Xclang \S+| -Xclang -include -Xclang \S+cmake_pch\.hxx")
unity_member = re.compile(r'^#include "(.*)"$', re.M)

# One entry a source file, as if built alone.
entries = []
for entry in json.load(open(f"{tree}/compile_commands.json")):
    command = pch.sub("", entry["command"])
    members = [entry["file"]]
    if "/Unity/unity_" in entry["file"]:
        members = unity_member.findall(open(entry["file"]).read())
    for member in members:
        entries.append(dict(entry, file=member, command=command.replace(entry["file"], member)))
by_file = {e["file"]: e for e in entries}
# Every C++ file of the suite, and those fixtures the build compiles (the
# others are made to have faults).
fixtures = pathlib.Path(src, "tests", "fixtures")
wanted = [f"{src}/main.cpp"] + sorted(str(p) for p in pathlib.Path(src, "tests").rglob("*.cpp")
                                      if fixtures not in p.parents or str(p) in by_file)
missing = [f for f in wanted if f not in by_file]
if missing:
    sys.exit(f"tidy: no compile line for {' '.join(missing)} in {tree}")

version = subprocess.run([tool, "--version"], capture_output=True, text=True, check=True).stdout
configs = "".join(open(p).read() for p in (f"{src}/.clang-tidy", f"{src}/tests/.clang-tidy"))


def key(path):
    """The hash of what clang-tidy's findings in path follow from."""
    entry = by_file[path]
    words = [w for w in shlex.split(entry["command"]) if w != "-c"]
    out = words.index("-o")
    preprocessed = subprocess.run(words[:out] + words[out + 2:] + ["-E"], cwd=entry["directory"],
                                  capture_output=True, text=True, check=True).stdout
    h = hashlib.sha256()
    for part in (code, version, configs, entry["command"], open(path).read(), preprocessed):
        h.update(part.replace(tree, "@TREE@").replace(src, "@SRC@").encode() + b"\0")
    return h.hexdigest()


def check(path, memory=cache):
    """clang-tidy's verdict on path: (path, found clean, its output), as
    remembered in memory (a directory), or now."""
    k = key(path) if memory else None
    if k and pathlib.Path(memory, k).exists():
        return path, True, "clean, as found before\n"
    run = subprocess.run([tool, "--quiet", "-p", scratch, path], capture_output=True, text=True)
    if run.returncode == 0 and k:
        pathlib.Path(memory, k).touch()
    return path, run.returncode == 0, run.stdout + run.stderr


# Files compiled as main.cpp is: the fixture with findings, and one made
# here whose findings follow from a header it includes.
finding = f"{src}/tests/fixtures/tidy-finding.cpp"
user = f"{scratch}/header-user.cpp"
main = by_file[f"{src}/main.cpp"]
for made in (finding, user):
    by_file[made] = dict(main, file=made, command=main["command"].replace(main["file"], made))
    entries.append(by_file[made])
json.dump(entries, open(f"{scratch}/compile_commands.json", "w"), indent=1)

# A file found clean is linted again once a header it includes changes:
# header-user.cpp, clean while header.hpp declares answer() plainly, has a
# finding once answer() is [[nodiscard]]. In a memory of this run's own, and
# with the project's configuration beside it.
own = pathlib.Path(scratch, "header-memory")
own.mkdir()
shutil.copy(f"{src}/.clang-tidy", scratch)
with open(user, "w") as f:
    f.write('#include "header.hpp"\n\nint main()\n{\n    answer();\n    return 0;\n}\n')
for attribute, clean_wanted in (("", True), ("[[nodiscard]] ", False)):
    with open(f"{scratch}/header.hpp", "w") as f:
        f.write(f"#pragma once\n{attribute}inline int answer()\n{{\n    return 1;\n}}\n")
    _, clean, output = check(user, own)
    if clean != clean_wanted:
        sys.exit(f"tidy: header-user.cpp, with header.hpp's answer() {attribute or 'plain '}"
                 f"was {'' if clean else 'not '}found clean, when header.hpp changed:\n{output}")
print("header-user.cpp: linted again when a header it includes changed")
if cache and pathlib.Path(cache, key(finding)).exists():
    sys.exit(f"tidy: {cache} holds tests/fixtures/tidy-finding.cpp, which has findings, as clean, "
             f"by this check's code: remove {cache}/{key(finding)}")
_, clean, output = check(finding)
if clean or (cache and pathlib.Path(cache, key(finding)).exists()):
    sys.exit(f"tidy: tests/fixtures/tidy-finding.cpp, which has findings, was taken for clean or remembered "
             f"as clean:\n{output}")
print("tests/fixtures/tidy-finding.cpp: findings, as it must have, not remembered")

failed = []
with concurrent.futures.ThreadPoolExecutor(int(jobs)) as pool:
    for path, clean, output in pool.map(check, wanted):
        print(f"{path[len(src) + 1:]}: {'clean' if clean else 'FINDINGS'}\n{output}", end="")
        if not clean:
            failed.append(path)
sys.exit(f"tidy: findings in {' '.join(failed)}" if failed else 0)
PY
