# SPDX-License-Identifier: MIT
# Every label this tree registers (a full-checks tree registers them all) is
# run by the test step of some workflow preset, as CI runs them: a label no
# workflow's filter takes is a check CI never makes.
. "$(dirname "$0")/../lib-tree.sh"

require_ python3
[ "$(cache_ HEAPCHAR_FULL_CHECKS)" = ON ] || skip_ build "$tree registers only the checks every tree has"
labels_ "$tree" "$config" >"$scratch/labels"
[ -s "$scratch/labels" ] || fail_ "ctest lists no label in $tree"
python3 - "$src/CMakePresets.json" "$scratch/labels" <<'PY' || fail_ "labels that no workflow runs"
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
unrun = []
for label in open(sys.argv[2]).read().split():
    takers = [w for w, filters in runs.items() for f in filters if f is None or re.search(f, label)]
    print(f"{label}: {', '.join(takers) or 'no workflow'}")
    if not takers:
        unrun.append(label)
sys.exit(1 if unrun else 0)
PY
