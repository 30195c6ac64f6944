# SPDX-License-Identifier: MIT
# The one reader of tests/needs, for the checks (lib.sh's needs_rows_) and
# the suite (configure writes its output to needs-rows): each row as NAME,
# PACKAGE, FOR, MACHINE (of FOR:MACHINE; empty for any), NOT-ON and PROBE
# (the rest of the line), separated by the unit separator.
BEGIN { OFS = "\037" }
/^#/ || !NF { next }
{
    split($3, f, ":")
    probe = $0
    for (i = 1; i <= 4; i++) sub(/^[^ ]+ +/, "", probe)
    print $1, $2, f[1], f[2], $4, probe
}
