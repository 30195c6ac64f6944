# SPDX-License-Identifier: MIT
# Every label this tree registers (a full-checks tree registers them all) is
# run by the test step of some workflow preset, as CI runs them, or, when
# every tree registers all its cases (tests/checks/registered), by the
# README's suite in the stock roots, which a workflow runs: a label no
# workflow's filter takes is a check CI never makes.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-ctest.sh"

require_ python3
[ "$(cache_ HEAPCHAR_FULL_CHECKS)" = ON ] || skip_ build "$tree registers only the checks every tree has"
labels_ "$tree" "$config" >"$scratch/labels"
[ -s "$scratch/labels" ] || fail_ "ctest lists no label in $tree"
python3 - "$src/CMakePresets.json" "$scratch/labels" "$src/tests/checks/registered" <<'PY' || fail_ "labels that no workflow runs"
import json
import re
import sys

presets = json.load(open(sys.argv[1]))
tests = {p["name"]: p for p in presets.get("testPresets", [])}


def label_filter(name):
    """The label regex a test preset includes, its own or inherited; None for all."""
    preset = tests[name]
    own = preset.get("filter", {}).get("include", {}).get("label")
    if own is not None:
        return own
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        found = label_filter(parent)
        if found is not None:
            return found
    return None


runs = {}
for workflow in presets.get("workflowPresets", []):
    for step in workflow["steps"]:
        if step["type"] == "test":
            runs.setdefault(workflow["name"], []).append(label_filter(step["name"]))
# A label whose every case every tree registers is run by the README's
# suite, which the stock roots run (ran_every_case_), if a workflow runs them.
kinds = {}
for line in open(sys.argv[3]):
    if line.strip() and not line.startswith("#"):
        kind, case = line.split()
        kinds.setdefault(case.split(".")[0], set()).add(kind)


def takers_of(label):
    return [w for w, filters in runs.items() for f in filters if f is None or re.search(f, label)]


unrun = []
for label in open(sys.argv[2]).read().split():
    takers = takers_of(label)
    if not takers and kinds.get(label) == {"always"} and takers_of("stock-root"):
        takers = ["the README's suite in the stock roots"]
    print(f"{label}: {', '.join(takers) or 'no workflow'}")
    if not takers:
        unrun.append(label)
sys.exit(1 if unrun else 0)
PY
