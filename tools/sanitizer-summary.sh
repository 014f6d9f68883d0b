#!/usr/bin/env bash
# Reads the AddressSanitizer logs of an R test run (one file per process
# that had something to report, from ASAN_OPTIONS log_path) and fails on any
# sanitizer error and on any leak whose allocation stack passes through the
# package's library. R is not instrumented and leaves its own heap to the
# operating system at exit; the leaks reported by R or by the programs its
# start-up script runs (sed, for one) are counted, not failed.
set -euo pipefail
dir=${1:?usage: sanitizer-summary.sh LOG_DIRECTORY}
[ -d "$dir" ] || { echo "no sanitizer log directory at $dir" >&2; exit 1; }

# A stack frame belongs to the package when it is in its library or names
# one of its source files (the sanitized build carries debug information).
src="$(cd "$(dirname "$0")/.." && pwd)/src"
sources=$(cd "$src" && ls engine rbinding | grep -E '\.(cpp|h)$' | sed 's/\./\\./' | paste -sd'|' -)
frame_pattern="Rvelmo2\\.so|(engine|rbinding)/(${sources}):[0-9]+"

shopt -s nullglob
logs=("$dir"/*)
errors=0
package_leaks=0
other_leaks=0
for log in "${logs[@]}"; do
    if grep -qE "ERROR: AddressSanitizer|runtime error:|ERROR: UndefinedBehaviorSanitizer" "$log"; then
        echo "== sanitizer error in $(basename "$log"):"
        cat "$log"
        errors=$((errors + 1))
    fi
    # One leak record runs from its "Direct/Indirect leak of" line to the
    # next blank line; print the records whose stack mentions the package.
    records=$(awk -v frame="$frame_pattern" '
        /^(Direct|Indirect) leak of/ { inside = 1; record = $0 "\n"; hit = 0; next }
        inside && /^[[:space:]]*$/ { if (hit) printf "%s\n", record; else others++; inside = 0; next }
        inside { record = record $0 "\n"; if ($0 ~ frame) hit = 1 }
        END { if (inside) { if (hit) printf "%s\n", record; else others++ }
              printf "others %d\n", others }
    ' "$log")
    others=$(printf '%s\n' "$records" | sed -n 's/^others //p')
    other_leaks=$((other_leaks + others))
    found=$(printf '%s\n' "$records" | sed '/^others /d')
    if [ -n "$found" ]; then
        echo "== leaks allocated through the package, in $(basename "$log"):"
        printf '%s\n' "$found"
        package_leaks=$((package_leaks + $(printf '%s\n' "$found" | grep -cE '^(Direct|Indirect) leak of')))
    fi
done
echo "sanitizers: ${#logs[@]} log(s), $errors with errors, $package_leaks leak record(s) through the package, $other_leaks elsewhere (not failed)"
[ "$errors" -eq 0 ] && [ "$package_leaks" -eq 0 ]
