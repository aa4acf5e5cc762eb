#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for SECONDS (default
# 60) from its seed corpus. Findings are written to build/fuzz/findings and fail the run.
# For a long hunt: bash scripts/fuzz.sh 3600   (new inputs accumulate in build/fuzz/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
mkdir -p build/fuzz/findings
status=0
for binary in build/fuzz/fuzz/*_fuzz; do
  target=$(basename "$binary" _fuzz)
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  seeds=fuzz/corpus/$target
  [ -d "$seeds" ] || seeds=
  echo "== fuzzing $target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/findings/"$target"- "$corpus" $seeds 2> "build/fuzz/$target.log"; then
    tail -n 40 "build/fuzz/$target.log"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::new_units_added' "build/fuzz/$target.log" | sed "s/^/  $target /"
done
exit $status
