#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# The C example over the engine's interface (examples/denoise_y4m.c) writes exactly the
# bytes of `kalvento denoise` with the same preset (live, best, motion) on the sample clip
# (a cut in it), on one thread and on three. The other layouts and strided planes:
# tests/unit/engine/engine_api_test.cpp.
# usage: example_test.sh KALVENTO EXAMPLE [LAUNCHER]
set -u
program=$1 example=$2 launcher=${3:-}
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
$launcher "$program" sample -o "$dir/sample.y4m" --frames 6 || exit 1
failed=0
for preset in live best motion; do
  for threads in 1 3; do
    $launcher "$program" denoise "$dir/sample.y4m" -o "$dir/program.y4m" -y -q --preset $preset --threads $threads ||
      exit 1
    $launcher "$example" $preset "$dir/sample.y4m" "$dir/example.y4m" $threads || exit 1
    if cmp -s "$dir/program.y4m" "$dir/example.y4m"; then
      echo "same bytes: --preset $preset --threads $threads"
    else
      echo "DIFFERENT bytes: --preset $preset --threads $threads"
      failed=1
    fi
  done
done
exit $failed
