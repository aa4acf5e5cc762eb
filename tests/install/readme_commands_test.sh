#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# README's commands run as written: every command line of its indented blocks that starts
# with `kalvento` or `ffmpeg` (not the usage lines, which hold [OPTIONS]), in order, in one
# fresh folder, with the program on PATH and the inputs they name made beforehand:
# phone.mp4 (H.264 with AAC sound) and capture.mkv (FFV1).
# usage: readme_commands_test.sh PROGRAM_FOLDER README WORK_DIR
set -u
folder=$(realpath "$1") readme=$(realpath "$2") work=$3
command -v ffmpeg >/dev/null || { echo "SKIPPED: no ffmpeg program to make README's inputs"; exit 77; }
"$folder/kalvento" version | grep -q 'through FFmpeg' ||
  { echo "SKIPPED: this build has no FFmpeg, and README's examples read and write media files"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export PATH="$folder:$PATH"

mapfile -t lines < <(awk '/^    / { sub(/^    /, ""); print }' "$readme" | grep -E '^(kalvento|ffmpeg) ' | grep -v '\[')
[ ${#lines[@]} -gt 0 ] || { echo "no commands found in $readme"; exit 1; }
# The frei0r filter's commands find it in the build folder; without it, or without ffmpeg's
# frei0r filter, they are left out.
export FREI0R_PATH=$folder/frei0r
skipped=""
if [ ! -f "$FREI0R_PATH/kalvento.so" ]; then
  skipped="this build has no frei0r filter"
elif ! ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' frei0r '; then
  skipped="this ffmpeg has no frei0r filter"
fi
if [ -n "$skipped" ]; then
  mapfile -t lines < <(printf '%s\n' "${lines[@]}" | grep -v 'frei0r=')
  echo "left out README's frei0r commands: $skipped"
fi

kalvento sample -o fixture.y4m --frames 12 --seed 7 || exit 1
ffmpeg -nostdin -loglevel error -i fixture.y4m -f lavfi -t 0.5 -i sine=frequency=440 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest phone.mp4 || exit 1
ffmpeg -nostdin -loglevel error -i fixture.y4m -c:v ffv1 capture.mkv || exit 1

failed=0
for line in "${lines[@]}"; do
  echo "\$ $line"
  if ! bash -o pipefail -c "$line" </dev/null >out.log 2>&1; then
    cat out.log
    echo "FAILED: $line"
    failed=1
    continue
  fi
  # Whatever it names with -o (or as ffmpeg's last word) exists and is not empty.
  for output in $(sed -n 's/.* -o \([^ -][^ ]*\).*/\1/p' <<<"$line") ${line##* }; do
    case "$output" in *.y4m|*.mp4|*.mkv|*.webm|*.png|*.csv)
      [ -s "$output" ] || { echo "FAILED: $line left no $output"; failed=1; } ;;
    esac
  done
done
[ $failed = 0 ] && echo "${#lines[@]} commands of README ran"
exit $failed
