# SPDX-License-Identifier: MIT
# CMakePresets.json as doc/building.md describes it: every configure preset
# that is not hidden says what it must build (HEAPCHAR_MUST_BUILD, its own
# or inherited), each workflow configures, builds and tests one preset of
# that name, and the table of presets names every one, in the file's order,
# with the labels its workflow runs (of those this tree registers) or none;
# and packaging/debian/rules gives configure the debian preset's values.
. "$(dirname "$0")/../lib.sh"
. "$(dirname "$0")/../lib-tree.sh"
. "$(dirname "$0")/../lib-ctest.sh"

require_ python3
[ "$(cache_ HEAPCHAR_FULL_CHECKS)" = ON ] || skip_ build "$tree registers only the checks every tree has"
labels_ "$tree" "$config" >"$scratch/labels"
[ -s "$scratch/labels" ] || fail_ "ctest lists no label in $tree"
python3 - "$src/CMakePresets.json" "$src/doc/building.md" "$scratch/labels" "$src/packaging/debian/rules" <<'PY' || fail_ "CMakePresets.json and doc/building.md differ"
import json
import re
import sys

presets = json.load(open(sys.argv[1]))
doc = open(sys.argv[2]).read()
labels = sorted(open(sys.argv[3]).read().split())
faults = []


def resolved(kind, name, key):
    """A preset's value for key, its own or the first inherited one's."""
    preset = {p["name"]: p for p in presets.get(kind, [])}[name]
    if key in preset:
        return preset[key]
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        found = resolved(kind, parent, key)
        if found is not None:
            return found
    return None


def cache_variables(name):
    """A configure preset's cache variables, inherited ones under its own."""
    preset = {p["name"]: p for p in presets["configurePresets"]}[name]
    merged = {}
    parents = preset.get("inherits", [])
    for parent in reversed([parents] if isinstance(parents, str) else parents):
        merged.update(cache_variables(parent))
    merged.update(preset.get("cacheVariables", {}))
    return merged


configure = [p["name"] for p in presets["configurePresets"] if not p.get("hidden")]
for name in configure:
    if not cache_variables(name).get("HEAPCHAR_MUST_BUILD"):
        faults.append(f"configure preset {name} does not say what it must build (HEAPCHAR_MUST_BUILD)")

# packaging/debian/rules configures as the debian preset does.
rules = open(sys.argv[4]).read().replace("\\\n", " ")
debian = cache_variables("debian")
for name, value in re.findall(r"-D(HEAPCHAR_[A-Z_]+)=(\S+)", rules):
    if debian.get(name) != value:
        faults.append(f"packaging/debian/rules gives {name}={value}, and the debian preset {debian.get(name)}")
if "HEAPCHAR_MUST_BUILD" not in rules:
    faults.append("packaging/debian/rules does not say what it must build (HEAPCHAR_MUST_BUILD)")

runs = {}
for workflow in presets.get("workflowPresets", []):
    steps = [(s["type"], s["name"]) for s in workflow["steps"]]
    name = workflow["name"]
    if steps != [("configure", name), ("build", name), ("test", name)]:
        faults.append(f"workflow {name} is not the configure, build and test presets of its name: {steps}")
        continue
    label = resolved("testPresets", name, "filter")
    regex = (label or {}).get("include", {}).get("label")
    runs[name] = [l for l in labels if regex is None or re.search(regex, l)]

section = doc.split("\n## Presets\n", 1)[-1].split("\n## ", 1)[0]
rows = re.findall(r"^\| `([^`]+)` \| [^|]* \| ([^|]*) \|$", section, re.M)
if [r[0] for r in rows] != configure:
    faults.append(f"doc/building.md's table of presets names {[r[0] for r in rows]}, "
                  f"and CMakePresets.json's configure presets are {configure}")
for name, shown in rows:
    want = ", ".join(f"`{l}`" for l in runs[name]) if name in runs else "none (no workflow)"
    if shown.strip() != want:
        faults.append(f"doc/building.md: the {name} workflow runs {want}, and its row says {shown.strip()}")
print("\n".join(faults) or f"{len(configure)} presets, each saying what it must build, as doc/building.md's table shows them")
sys.exit(1 if faults else 0)
PY
