# SPDX-License-Identifier: MIT
# .ci/run's jobs are every workflow preset of CMakePresets.json and the
# benchmark: a job dropped from CI fails here.
. "$(dirname "$0")/../lib.sh"

require_ python3
# Listing runs nothing, but reads the tree as CI does.
CI='' "$src/.ci/run" --list >"$scratch/jobs"
python3 -c 'import json, sys
for w in json.load(open(sys.argv[1]))["workflowPresets"]:
    print("workflow-" + w["name"])
print("bench")' "$src/CMakePresets.json" >"$scratch/wanted"
diff -u --label 'the jobs CI must run' --label '.ci/run --list' "$scratch/wanted" "$scratch/jobs" ||
    fail_ ".ci/run does not run the jobs it must"
echo ".ci/run runs $(xargs <"$scratch/jobs")"
