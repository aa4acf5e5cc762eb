#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Measures the motion-compensated mode's scene-cut test on clips made here: pans over
# photographs (mate-backgrounds) with noise at 480 interlaced, 576 and 1080 progressive
# lines, and clean cartoon-like clips with large flat areas, each with one hard cut. Prints
# a Markdown table: clip, settings, frames marked as scene cuts, whether the real cut was
# among them, and the luma PSNR gain against the clean clip. Not run by the tests.
#
# usage: scripts/motion-preset.sh [KALVENTO] [WORK_DIR]
#   LEVELS="1 2 3 4 6 8 12 20"  scene-cut levels to try besides the preset (default: none)
#   MOTION=50                   --motion for those tries
#   CLIPS="pan480-s6 flat480"   only these clips (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
kalvento=$(realpath "${1:-build/native/kalvento}")
work=${2:-build/motion-preset}
mkdir -p "$work"
photos=/usr/share/backgrounds/mate/nature
for tool in ffmpeg awk; do command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }; done
[ -d "$photos" ] || { echo "no photographs in $photos: apt-get install mate-backgrounds" >&2; exit 1; }

# A pan of FRAMES frames over each of two photographs (scaled to SCALE wide first), cut
# between them at the middle. The window moves 2-5 pixels a frame across and drifts down.
# Interlaced clips are made at twice the rate and woven, one field from each instant.
# name | photo 1 | photo 2 | size | scale | frames | interlaced | noise strength (sigma = strength / sqrt 3)
clips=(
  "pan480-s4|Garden|Wood|720x480|1200|60|yes|7"
  "pan480-s6|Garden|Wood|720x480|1200|60|yes|10"
  "pan480-s12|Garden|Wood|720x480|1200|60|yes|21"
  "pan480p-s8|LadyBird|Storm|720x480|1200|60|no|14"
  "pan576-s4|Storm|LadyBird|720x576|1200|50|no|7"
  "pan576-s8|Storm|LadyBird|720x576|1200|50|no|14"
  "pan576-s12|Storm|LadyBird|720x576|1200|50|no|21"
  "pan1080-s4|LadyBird|Garden|1920x1080|2560|40|no|7"
  "pan1080-s6|LadyBird|Garden|1920x1080|2560|40|no|10"
  "pan1080-s12|LadyBird|Garden|1920x1080|2560|40|no|21"
  "flat480|testsrc2|smptebars|720x480|0|60|no|0"
  "flat720|testsrc2|cartoon|1280x720|0|60|no|0"
  "flat1080|cartoon|smptebars|1920x1080|0|30|no|0"
)

# A clean cartoon-like shot: flat sky and ground, two flat boxes moving at their own
# speeds (filter graph text; `sources` counts the labels used so far).
cartoon() { # size frames label
  echo "color=c=0x4080c0:s=$1:r=30,drawbox=x=0:y='ih*2/3':w=iw:h='ih/3':c=0x40a040:t=fill[$3bg];" \
    "color=c=0xe0c020:s=160x120:r=30[$3b1];color=c=0xc03030:s=220x140:r=30[$3b2];" \
    "[$3bg][$3b1]overlay=x='40+4*n':y=80:shortest=1[$3o1];[$3o1][$3b2]overlay=x='W-300-2*n':y='H-260+n':shortest=1,trim=end_frame=$2"
}

make_clip() { # the fields of one clips row
  local name=$1 a=$2 b=$3 size=$4 scale=$5 frames=$6 interlaced=$7 noise=$8
  local w=${size%x*} h=${size#*x} half=$(($6 / 2))
  [ -s "$work/$name.noisy.y4m" ] && return
  local inputs=() graph
  if [ "$scale" = 0 ]; then
    local shot=()
    for source in "$a" "$b"; do
      case $source in
        testsrc2) shot+=("testsrc2=s=$size:r=30,trim=end_frame=$half") ;;
        smptebars) shot+=("smptebars=s=$size:r=30[bars];color=c=white:s=64x64:r=30[box];[bars][box]overlay=x='20+3*n':y='H/2':shortest=1,trim=end_frame=$half") ;;
        cartoon) shot+=("$(cartoon "$size" "$half" "c${#shot[@]}")") ;;
      esac
    done
    graph="${shot[0]},setpts=N/30/TB[a];${shot[1]},setpts=N/30/TB[b];[a][b]concat=n=2:v=1,format=yuv420p"
  else
    local rate=30 take=$half weave=""
    if [ "$interlaced" = yes ]; then rate=60 take=$((2 * half)) weave=",tinterlace=mode=interleave_top"; fi
    inputs=(-loop 1 -framerate $rate -i "$photos/$a.jpg" -loop 1 -framerate $rate -i "$photos/$b.jpg")
    local step=$((60 / rate))  # pixels a frame are per 1/30 s: halved for the doubled rate
    graph="[0]scale=$scale:-2,crop=$w:$h:x='floor(40+(3.5*n+6*sin(n/4/$step))/$step)':y='floor(30+0.7*n/$step)',trim=end_frame=$take,setpts=N/$rate/TB[a];"
    graph+="[1]scale=$scale:-2,crop=$w:$h:x='floor(400-3*n/$step)':y='floor(60+0.5*n/$step)',trim=end_frame=$take,setpts=N/$rate/TB[b];"
    graph+="[a][b]concat=n=2:v=1$weave,format=yuv420p"
  fi
  if [ "$noise" = 0 ]; then
    ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "$graph" -f yuv4mpegpipe "$work/$name.clean.y4m"
    cp "$work/$name.clean.y4m" "$work/$name.noisy.y4m"
  else
    ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "$graph,split[c][d];[d]noise=alls=$noise:allf=t[e]" \
      -map "[c]" -f yuv4mpegpipe "$work/$name.clean.y4m" -map "[e]" -f yuv4mpegpipe "$work/$name.noisy.y4m"
  fi
}

luma_psnr() { "$kalvento" compare "$1" "$2" | awk '$1 == "all" { print $2 }'; }

# One run: prints a table row.
measure() { # name frames cut-frame label options...
  local name=$1 frames=$2 cut=$3 label=$4
  shift 4
  "$kalvento" denoise "$work/$name.noisy.y4m" -o "$work/out.y4m" -y --stats "$work/stats.csv" -q "$@"
  local marked found gain
  marked=$(awk -F, 'NR > 1 && $4 == 1' "$work/stats.csv" | wc -l)
  found=$(awk -F, -v c="$cut" 'NR > 1 && $1 == c && $4 == 1 { print "yes" }' "$work/stats.csv")
  if [ "$name" = "${name#flat}" ]; then
    gain=$(awk -v a="$(luma_psnr "$work/$name.clean.y4m" "$work/out.y4m")" -v b="$(luma_psnr "$work/$name.clean.y4m" "$work/$name.noisy.y4m")" \
      'BEGIN { printf "%+.2f dB", a - b }')
  else
    gain="(clean)"
  fi
  local storm=""
  [ $((4 * marked)) -gt "$frames" ] && storm=" **storm**"
  printf '| %s | %s | %d / %d%s | %s | %s |\n' "$name" "$label" "$marked" "$frames" "$storm" "${found:-no}" "$gain"
}

echo "| clip | settings | marked as scene cuts | real cut (frame) found | luma PSNR gain |"
echo "|---|---|---|---|---|"
for clip in "${clips[@]}"; do
  IFS='|' read -r name a b size scale frames interlaced noise <<<"$clip"
  if [ -n "${CLIPS:-}" ] && [[ " $CLIPS " != *" $name "* ]]; then continue; fi
  make_clip "$name" "$a" "$b" "$size" "$scale" "$frames" "$interlaced" "$noise"
  cut=$((frames / 2))
  if [ "$noise" != 0 ]; then
    sigma=$(awk -v p="$(luma_psnr "$work/$name.clean.y4m" "$work/$name.noisy.y4m")" 'BEGIN { printf "%.1f", 255 / 10 ^ (p / 20) }')
    name_shown="$name (σ $sigma)"
  fi
  measure "$name" "$frames" "$cut" "--preset motion" --preset motion | sed "s/^| $name |/| ${name_shown:-$name} |/"
  for level in ${LEVELS:-}; do
    measure "$name" "$frames" "$cut" "--motion ${MOTION:-50} --scene-cut-level $level" \
      --preset motion --motion "${MOTION:-50}" --scene-cut-level "$level"
  done
  unset name_shown
done
rm -f "$work/out.y4m" "$work/stats.csv"
