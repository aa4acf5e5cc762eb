#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Sets up the machine, builds the command-line program and shows the filter at work on
# video: makes the sample clip (noisy, and its clean original), denoises it with the
# default settings and in each other mode, and prints how close each result comes to the
# clean original; then takes the same clip as an MP4 with sound through to an MKV, with a
# before/after picture, per-frame statistics and a PSNR plot (kept in build/native/demo/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target kalvento

kalvento=build/native/kalvento
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== kalvento sample: 2 seconds of noisy 720 x 480 video, and the clean original"
$kalvento sample -o "$work/noisy.y4m" --clean "$work/clean.y4m"

# name | options | mode
runs=(
  "default||fixed weights (the default settings)"
  "adaptive|--preset adaptive|difference-adaptive (--threshold)"
  "motion|--preset motion|motion-compensated (--motion), fields at 480 lines"
  "transform|--preset transform|transform-domain (--transform)"
  "live|--preset live|live: the noise picks forward passes"
  "best|--preset best|best: the noise picks stages, forward and backward"
  "auto|--preset auto|auto: passes picked by the measured noise"
)
for run in "${runs[@]}"; do
  IFS='|' read -r name options mode <<<"$run"
  echo "== kalvento denoise noisy.y4m -o $name.y4m $options"
  # shellcheck disable=SC2086
  $kalvento denoise "$work/noisy.y4m" -o "$work/$name.y4m" -y $options
done

# The clip-wide row of `kalvento compare`: Y-PSNR CbCr-PSNR Y-SSIM.
scores() { $kalvento compare "$work/clean.y4m" "$1" | awk '$1 == "all" { print $2, $3, $4 }'; }
read -r noisyY noisyC noisyS <<<"$(scores "$work/noisy.y4m")"
echo
echo "== against the clean original (kalvento compare clean.y4m CLIP)"
printf '%-11s %-52s %7s %7s %10s %7s\n' clip mode Y-PSNR gain CbCr-PSNR Y-SSIM
printf '%-11s %-52s %7s %7s %10s %7s\n' noisy "(not filtered)" "$noisyY" "" "$noisyC" "$noisyS"
for run in "${runs[@]}"; do
  IFS='|' read -r name options mode <<<"$run"
  read -r y c s <<<"$(scores "$work/$name.y4m")"
  gain=$(awk -v a="$y" -v b="$noisyY" 'BEGIN { printf "%+.2f", a - b }')
  printf '%-11s %-52s %7s %7s %10s %7s\n' "$name" "$mode" "$y" "$gain" "$c" "$s"
done
echo "(PSNR in dB, higher is closer; SSIM of luma, 1 is identical. kalvento help denoise lists the settings.)"

echo
echo "== any video file: noisy.mp4 (H.264 with AAC sound) in, denoised.mkv (FFV1, the same sound) out"
pictures=build/native/demo
mkdir -p "$pictures"
ffmpeg -nostdin -loglevel error -i "$work/noisy.y4m" -f lavfi -t 2 -i sine=frequency=440 \
  -c:v libx264 -crf 12 -pix_fmt yuv420p -c:a aac -shortest "$work/noisy.mp4"
$kalvento denoise "$work/noisy.mp4" -o "$work/denoised.mkv" -y --preset motion \
  --preview "$pictures/before-after.png" --preview-frame 20 --stats "$pictures/stats.csv"
ffprobe -v error -show_entries stream=index,codec_name,codec_type,r_frame_rate -of compact "$work/denoised.mkv"
awk -F, 'NR > 1 && $4 == 1 { print "scene cut marked at frame", $1; n++ }
         END { if (!n) print "no scene cut marked (the clip pans into a still shot: --scene-cut-level 4 finds it)" }' \
  "$pictures/stats.csv"
$kalvento compare "$work/clean.y4m" "$work/denoised.mkv" -y --plot "$pictures/psnr.png"
echo "(pictures and statistics: $pictures/before-after.png, $pictures/psnr.png, $pictures/stats.csv)"
