#!/bin/sh
# Builds side_by_side: the engine of BASE (a source tree, for instance
# `git archive <commit> | tar -x -C /tmp/base`) and the engine of this tree
# in one program, each in a namespace of its own, with the flags of the
# Release build (-O3 -ffp-contract=off).
#   bench/engine/side_by_side/side_by_side.sh /tmp/base /tmp/sbs
#   /tmp/sbs/side_by_side 5 1e6
# The base tree needs cg_default and cg_descent; this tree also provides
# cg_work_doubles, which sizes the work memory of both.
set -e
BASE=$(cd "$1" && pwd)
OUT=$2
HERE=$(cd "$(dirname "$0")/../../.." && pwd)
CXX=${CXX:-g++}
FLAGS="-O3 -std=c++17 -ffp-contract=off"
mkdir -p "$OUT"
for tag in base new; do
    if [ "$tag" = base ]; then root=$BASE; else root=$HERE; fi
    for src in "$root"/src/engine/*.cpp; do
        name=$(basename "$src" .cpp)
        {
            # Standard headers first, so that they stay outside the namespace.
            for h in algorithm cfloat climits cmath cstddef cstdint cstdlib cstring functional utility; do
                echo "#include <$h>"
            done
            echo "namespace eng_$tag {"
            echo "#include \"$src\""
            echo "}"
        } > "$OUT/${tag}_$name.cpp"
        $CXX $FLAGS -c "$OUT/${tag}_$name.cpp" -o "$OUT/${tag}_$name.o" &
    done
done
wait
$CXX $FLAGS -I"$HERE/tests/engine" \
    -DBASE_SOLVER_H="\"$BASE/src/engine/solver.h\"" -DNEW_SOLVER_H="\"$HERE/src/engine/solver.h\"" \
    "$HERE/bench/engine/side_by_side/side_by_side.cpp" "$OUT"/base_*.o "$OUT"/new_*.o -o "$OUT/side_by_side"
echo "built $OUT/side_by_side"
