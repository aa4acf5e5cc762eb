#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every include of the project's own headers points down a layer or sideways, never up.
# The rooms from the bottom up (CONTRIBUTING.md, "How the code is laid out"); rooms of equal rank
# may use each other.
# usage: layers.sh SOURCE_DIR
set -u
cd "$1" || exit 1

declare -A rank=(
  [abi]=0           # the host's records and the parameter table
  [dsp]=1           # kernels with their scalar references, the sample rules
  [modes]=2         # the four modes, the settings reader, the work memory
  [filter]=3        # the driver: restarts, mode choice, history
  [plugin]=4        # the table and the entry points the host calls
  [api]=4           # the in-process interface: filter instances for other hosts
  [host]=5 [video]=5  # the stand-in host; reading and writing video
  [engine]=6        # passes, both directions, the host's detectors, the worker pool: every host's engine
  [cli]=7           # the commands of the program
  [gst]=7           # the GStreamer element: a host beside the program
  [frei0r]=7        # the frei0r filter: a host beside the program
)
# Rooms that may not use a room of their rank: the frei0r filter runs the filter through
# api/ and takes chains of passes only from a layer below the program's.
declare -A apart=([frei0r]=cli)

failed=0 checked=0
while IFS= read -r file; do
  room=${file%%/*}
  [ -n "${rank[$room]+x}" ] || continue
  while IFS= read -r target; do
    used=${target%%/*}
    [ -n "${rank[$used]+x}" ] || { echo "$file includes \"$target\", which is in no room"; failed=1; continue; }
    checked=$((checked + 1))
    if [ "${apart[$room]:-}" = "$used" ]; then
      echo "$file (layer $room) includes \"$target\" from $used, which it may not use"
      failed=1
    fi
    if [ "${rank[$used]}" -gt "${rank[$room]}" ]; then
      echo "$file (layer $room) includes \"$target\" from the layer above it, $used"
      failed=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "${!rank[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)

echo "$checked includes checked"
exit $failed
