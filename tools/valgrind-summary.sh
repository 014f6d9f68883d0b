#!/usr/bin/env bash
# Reads a valgrind log of an R session and fails on invalid reads, writes or
# frees anywhere, and on definite leaks whose allocation stack passes through
# the package's library (R's own leaks at exit are reported, not failed).
set -euo pipefail
log=${1:?usage: valgrind-summary.sh LOG}
[ -f "$log" ] || { echo "no valgrind log at $log" >&2; exit 1; }

# A stack frame belongs to the package when it is in its library or names
# one of its source files (with debug information valgrind shows the file).
src="$(cd "$(dirname "$0")/.." && pwd)/src"
sources=$(cd "$src" && ls engine rbinding | grep -E '\.(cpp|h)$' | sed 's/\./\\./' | paste -sd'|' -)
frame_pattern="Rvelmo2\\.so|[( ](${sources}):[0-9]+\\)"

invalid=$(grep -cE "Invalid (read|write|free)|Mismatched free|free\(\) / delete / delete\[\]" "$log" || true)
# One leak record runs from its "lost in loss record" line to the next blank
# "==pid== " line; keep the records whose stack mentions the package.
package_records() {
    awk -v kind="$1" -v frame="$frame_pattern" '
        $0 ~ kind " in loss record" { inside = 1; record = $0 "\n"; hit = 0; next }
        inside && /^==[0-9]+== *$/ { if (hit) printf "%s\n", record; inside = 0; next }
        inside { record = record $0 "\n"; if ($0 ~ frame) hit = 1 }
    ' "$log"
}
definite=$(package_records "definitely lost")
possible=$(package_records "possibly lost")

echo "valgrind: $(grep -m1 -E 'ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //')"
grep -E "definitely lost:|indirectly lost:|possibly lost:" "$log" | sed 's/^==[0-9]*== /valgrind: /' || true
echo "invalid reads/writes/frees: $invalid"
if [ -n "$possible" ]; then
    echo "possibly lost blocks allocated through the package:"
    echo "$possible"
fi
if [ -n "$definite" ]; then
    echo "definitely lost blocks allocated through the package:"
    echo "$definite"
fi
[ "$invalid" -eq 0 ] && [ -z "$definite" ]
