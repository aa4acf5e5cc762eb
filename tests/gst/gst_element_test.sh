#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The GStreamer element against the command line: the same frames and settings give the
# same bytes through a pipeline as through `kalvento denoise`.
# usage: gst_element_test.sh CASE PROGRAM PLUGIN_DIR WORK_DIR [WHY_ABSENT]
#   CASE       inspect | presets | deep-presets | chains | layouts | deep-layouts | tee | keyframe | refused
#   PROGRAM    the kalvento program
#   PLUGIN_DIR the folder holding libgstkalvento.so, or "none" when the build has no element
#   WHY_ABSENT with "none": why the build has none
# Exits 77 (skipped, with the reason) where GStreamer or a plug-in a case needs is missing.
set -u
case_name=$1 program=$2 plugin_dir=$3 work=$4 why_absent=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; failed=1; }
failed=0

[ "$plugin_dir" != none ] || skip "this build has no GStreamer element: ${why_absent:-it was configured without}"
[ -f "$plugin_dir/libgstkalvento.so" ] || { echo "FAILED: $plugin_dir/libgstkalvento.so is missing"; exit 1; }
for tool in gst-launch-1.0 gst-inspect-1.0 ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
export GST_PLUGIN_PATH=$plugin_dir
# A registry of this run's own, so that runs in parallel do not rewrite one file.
rm -rf "$work"
mkdir -p "$work"
export GST_REGISTRY=$work/registry.bin
need() {
  for element in "$@"; do
    gst-inspect-1.0 "$element" >/dev/null 2>&1 || skip "GStreamer element $element is missing (scripts/setup.sh installs it)"
  done
}
gst-inspect-1.0 kalvento >/dev/null 2>&1 || { echo "FAILED: GStreamer does not load $plugin_dir/libgstkalvento.so"; exit 1; }
cd "$work" || exit 1

# Never reading the script's standard input (a table being read), never asking to overwrite.
ff() { ffmpeg -nostdin -y -v error "$@"; }
samples() { python3 "$here/y4m_samples.py" "$@"; }

# Runs a pipeline; its output is shown only when it fails.
launch() {
  if ! gst-launch-1.0 -q "$@" >launch.log 2>&1; then
    cat launch.log
    fail "gst-launch-1.0 $*"
    return 1
  fi
}

# Compares a pipeline's frames (Y4M, or raw samples with --raw) with the command line's
# Y4M output for the same input and settings.
same_frames() {  # WHAT PIPELINE_OUTPUT CLI_OUTPUT [--raw]
  local what=$1 got=$2 want=$3
  samples "$want" want.raw || { fail "$what: the command line's output is not Y4M"; return; }
  if [ "${4:-}" = --raw ]; then
    cp "$got" got.raw
  else
    samples "$got" got.raw || { fail "$what: the pipeline's output is not Y4M"; return; }
  fi
  if [ ! -s want.raw ]; then
    fail "$what: no frames"
  elif cmp -s got.raw want.raw; then
    echo "ok: $what"
  else
    fail "$what: frames differ from kalvento denoise ($(stat -c %s got.raw) and $(stat -c %s want.raw) bytes; $(cmp got.raw want.raw 2>&1 | head -1))"
  fi
}

presets="light default strong adaptive motion transform"

case $case_name in
inspect)
  gst-inspect-1.0 kalvento >inspect.txt 2>&1 || { cat inspect.txt; echo "FAILED: gst-inspect-1.0 kalvento"; exit 1; }
  # Each property with its range and default: the command line's names, the filter's ranges.
  while read -r name range; do
    block=$(sed -n "/^  $name  *:/,/^  [a-z]/p" inspect.txt)
    [ -n "$block" ] || { fail "property $name is not listed"; continue; }
    grep -q -- "$range" <<<"$block" || fail "property $name: no '$range' in: $block"
    grep -q "changeable in NULL, READY, PAUSED or PLAYING state" <<<"$block" ||
      [ "$name" = qos ] || fail "property $name cannot be changed while playing"
    # The settings follow control sources (gst_object_add_control_binding).
    case $name in
      preset | threads | qos | passes | scene-cuts) ;;
      *) grep -q "controllable" <<<"$block" || fail "property $name is not controllable" ;;
    esac
  done <<'TABLE'
luma-strength Integer. Range: 1 - 100 Default: 30
chroma-strength Integer. Range: 0 - 100 Default: 15
threshold Integer. Range: 0 - 300 Default: 0
motion Integer. Range: 0 - 100 Default: 0
scene-cut-level Integer. Range: 1 - 50 Default: 20
transform Integer. Range: 0 - 100 Default: 0
auto-keyframe Boolean. Default: false
threads Integer. Range: 0 - 256 Default: 0
preset Default: 1, "default"
qos Boolean. Default: false
passes String. Default: ""
scene-cuts Default: 0, "host"
TABLE
  for preset in $presets live best auto; do
    grep -Eq "\([0-9]\): $preset +- " inspect.txt || fail "preset $preset is not listed"
  done
  for cuts in host filter off; do
    grep -Eq "\([0-9]\): $cuts +- " inspect.txt || fail "scene-cuts $cuts is not listed"
  done
  for format in I420 YV12 Y42B Y444 Y41B GRAY8 I420_10LE I420_12LE I422_10LE I422_12LE Y444_10LE Y444_12LE \
                Y444_16LE GRAY16_LE NV12 NV21 P010_10LE; do
    grep -q "(string)$format[,} ]" inspect.txt || fail "format $format is not listed"
  done
  grep -Eq "License +[A-Za-z]" inspect.txt || fail "no licence"
  grep -q "Klass *Filter/Effect/Video" inspect.txt || fail "not classed as a video filter"
  [ $failed = 0 ] && echo "ok: properties, presets and formats listed"
  ;;

presets | deep-presets)
  # Every preset of one pass, with the command line's defaults (its scene cuts
  # among them), on a clip with three hard cuts (the sample clip's own at frame 6, and two
  # where the clip starts again at 12 and 18), through y4mdec and y4menc; in the other
  # case at 10 and 12 bits through Matroska FFV1 into raw samples.
  need y4mdec y4menc matroskademux avdec_ffv1
  "$program" sample -o sample.y4m --frames 12 || exit 1
  ff -i sample.y4m -i sample.y4m -filter_complex "[0][1]concat=n=2,crop=256:160:200:100" -pix_fmt yuv420p clip8.y4m ||
    exit 1
  "$program" denoise clip8.y4m -o cli.y4m -y --preset strong --stats stats.csv --quiet || exit 1
  cuts=$(awk -F, 'NR > 1 && $4 == 1 { printf "%s ", $1 }' stats.csv)
  [ "$cuts" = "6 12 18 " ] || fail "the command line finds cuts at '$cuts' in the test's clip, not at 6 12 18"
  depths=8
  [ "$case_name" = deep-presets ] && depths="10 12"
  for bits in $depths; do
    [ $bits = 8 ] && continue
    ff -i clip8.y4m -pix_fmt yuv420p${bits}le -strict -1 clip$bits.y4m || exit 1
    ff -i clip$bits.y4m -c:v ffv1 clip$bits.mkv || exit 1
  done
  for preset in $presets; do
    for bits in $depths; do
      if [ $bits = 8 ]; then
        "$program" denoise clip8.y4m -o cli.y4m -y --preset $preset --quiet || fail "kalvento denoise --preset $preset"
        launch filesrc location=clip8.y4m ! y4mdec ! kalvento preset=$preset ! y4menc ! filesink location=gst.y4m &&
          same_frames "8 bits, preset $preset" gst.y4m cli.y4m
        continue
      fi
      "$program" denoise clip$bits.y4m -o cli.y4m -y --preset $preset --quiet || fail "kalvento denoise --preset $preset"
      launch filesrc location=clip$bits.mkv ! matroskademux ! avdec_ffv1 ! kalvento preset=$preset \
        ! filesink location=gst.raw && same_frames "$bits bits, preset $preset" gst.raw cli.y4m --raw
    done
  done
  ;;

chains)
  # live and chains of passes, and the other places cuts come from, on the clip of the
  # presets case: a chain with grids, shifts and alignment in two stages (run forward one
  # after the other); single settings over a preset, as the command line takes them after
  # --preset; a chain at 10 bits; live on the interleaved form hardware decoders give.
  need y4mdec y4menc matroskademux avdec_ffv1 videoconvert
  "$program" sample -o sample.y4m --frames 12 || exit 1
  ff -i sample.y4m -i sample.y4m -filter_complex "[0][1]concat=n=2,crop=256:160:200:100" -pix_fmt yuv420p clip8.y4m ||
    exit 1
  ff -i clip8.y4m -pix_fmt yuv420p10le -strict -1 clip10.y4m || exit 1
  ff -i clip10.y4m -c:v ffv1 clip10.mkv || exit 1
  while read -r options properties; do
    "$program" denoise clip8.y4m -o cli.y4m -y ${options//;/ } --quiet || fail "kalvento denoise ${options//;/ }"
    launch filesrc location=clip8.y4m ! y4mdec ! kalvento ${properties//;/ } ! y4menc ! filesink location=gst.y4m &&
      same_frames "${properties//;/ }" gst.y4m cli.y4m
  done <<'TABLE'
--preset;motion;--scene-cut-level;20;--luma-strength;80 preset=motion;scene-cut-level=20;luma-strength=80;threads=3
--preset;motion;--scene-cuts;filter scene-cuts=filter;preset=motion
--preset;motion;--scene-cuts;off preset=motion;scene-cuts=off
--preset;live preset=live
--preset;live;--scene-cuts;filter preset=live;scene-cuts=filter
--passes;motion:grids=2+transform:transform=40,align=on/strong:shift=8x4 passes=motion:grids=2+transform:transform=40,align=on/strong:shift=8x4
TABLE
  chain="motion:luma-strength=70+transform:transform=50,align=on,shift=8x8"
  "$program" denoise clip10.y4m -o cli.y4m -y --passes "$chain" --quiet || fail "kalvento denoise --passes $chain"
  launch filesrc location=clip10.mkv ! matroskademux ! avdec_ffv1 ! kalvento passes="$chain" \
    ! filesink location=gst.raw && same_frames "10 bits, passes $chain" gst.raw cli.y4m --raw
  "$program" denoise clip8.y4m -o cli.y4m -y --preset live --quiet || fail "kalvento denoise --preset live"
  launch filesrc location=clip8.y4m ! y4mdec ! videoconvert ! video/x-raw,format=NV12 ! kalvento preset=live \
    ! videoconvert ! video/x-raw,format=I420 ! y4menc ! filesink location=gst.y4m &&
    same_frames "NV12, preset live" gst.y4m cli.y4m
  ;;

layouts | deep-layouts)
  # Every sample layout, at sizes whose planes GStreamer pads (odd widths and heights):
  # FFV1 in Matroska into the element, raw samples out through FFV1 again, compared as Y4M
  # (the 8-bit layouts in one case, the deeper ones in the other).
  need matroskademux matroskamux avdec_ffv1 avenc_ffv1
  "$program" sample -o clip.y4m --frames 8 || exit 1
  while read -r pix_fmt size preset; do
    case $pix_fmt in *le) deep=deep- ;; *) deep= ;; esac
    [ "${deep}layouts" = "$case_name" ] || continue
    ff -i clip.y4m -vf "crop=$size:96:64,format=$pix_fmt" -strict -1 in.y4m || exit 1
    ff -i in.y4m -c:v ffv1 in.mkv || exit 1
    "$program" denoise in.y4m -o cli.y4m -y --preset $preset --quiet || fail "kalvento denoise $pix_fmt"
    rm -f out.mkv
    if launch filesrc location=in.mkv ! matroskademux ! avdec_ffv1 ! kalvento preset=$preset ! avenc_ffv1 \
        ! matroskamux ! filesink location=out.mkv; then
      ff -i out.mkv -pix_fmt $pix_fmt -strict -1 -f yuv4mpegpipe out.y4m || fail "$pix_fmt: reading back"
      same_frames "$pix_fmt $size, preset $preset" out.y4m cli.y4m
    fi
  done <<'TABLE'
yuv420p 173:99 motion
yuv422p 171:64 strong
yuv444p 97:53 transform
yuv411p 180:61 adaptive
gray 99:37 default
yuv420p10le 175:99 motion
yuv422p10le 93:47 adaptive
yuv444p12le 65:33 strong
yuv422p12le 77:41 motion
yuv444p10le 81:43 default
gray16le 67:35 light
TABLE
  if [ "$case_name" = deep-layouts ]; then
    # 4:4:4 at 16 bits, which the FFV1 decoder does not hand to GStreamer: raw samples in
    # and out, at a size GStreamer packs without padding.
    need rawvideoparse
    ff -i clip.y4m -vf "crop=96:64,format=yuv444p16le" -strict -1 in.y4m || exit 1
    samples in.y4m in.raw || exit 1
    "$program" denoise in.y4m -o cli.y4m -y --preset motion --quiet || fail "kalvento denoise yuv444p16le"
    launch filesrc location=in.raw ! rawvideoparse format=y444-16le width=96 height=64 framerate=30/1 \
      ! kalvento preset=motion ! filesink location=gst.raw && same_frames "yuv444p16le 96:64, preset motion" gst.raw cli.y4m --raw
    exit $failed
  fi
  # YV12: I420 with its chroma planes the other way round, which videoconvert swaps exactly
  # (at a width y4menc writes without row padding).
  need y4mdec y4menc videoconvert
  ff -i clip.y4m -vf "crop=176:98,format=yuv420p" in.y4m || exit 1
  "$program" denoise in.y4m -o cli.y4m -y --preset strong --quiet || fail "kalvento denoise yuv420p"
  launch filesrc location=in.y4m ! y4mdec ! videoconvert ! video/x-raw,format=YV12 ! kalvento preset=strong \
    ! videoconvert ! video/x-raw,format=I420 ! y4menc ! filesink location=gst.y4m &&
    same_frames "YV12 176:98, preset strong" gst.y4m cli.y4m
  ;;

tee)
  # Two elements in one process, each with its own settings and its own history.
  need y4mdec y4menc tee queue
  "$program" sample -o clip.y4m --frames 10 || exit 1
  "$program" denoise clip.y4m -o cli_a.y4m --preset strong --quiet || exit 1
  "$program" denoise clip.y4m -o cli_b.y4m --preset motion --quiet || exit 1
  "$program" denoise clip.y4m -o cli_c.y4m --preset live --quiet || exit 1
  launch filesrc location=clip.y4m ! y4mdec ! tee name=t \
    t. ! queue ! kalvento preset=strong threads=2 ! y4menc ! filesink location=gst_a.y4m \
    t. ! queue ! kalvento preset=motion ! y4menc ! filesink location=gst_b.y4m \
    t. ! queue ! kalvento preset=live ! y4menc ! filesink location=gst_c.y4m &&
    { same_frames "tee, preset strong" gst_a.y4m cli_a.y4m; same_frames "tee, preset motion" gst_b.y4m cli_b.y4m;
      same_frames "tee, preset live" gst_c.y4m cli_c.y4m; }
  ;;

keyframe)
  # The hard cuts the command line finds become key frames of x264enc after the element with
  # auto-keyframe, in the motion preset on a clip where the motion mode's own test finds
  # none of them, and in a mode that has no test of its own; without auto-keyframe the
  # encoder (its own cut detection off) makes none there.
  need y4mdec x264enc matroskamux
  "$program" sample -o sample.y4m --frames 12 || exit 1
  ff -i sample.y4m -i sample.y4m -filter_complex "[0][1]concat=n=2,crop=256:160:200:100" -pix_fmt yuv420p clip.y4m ||
    exit 1
  "$program" denoise clip.y4m -o cli.y4m -y --preset motion --stats stats.csv --quiet || exit 1
  cuts=$(awk -F, 'NR > 1 && $4 == 1 { printf "%s ", $1 }' stats.csv)
  [ "$cuts" = "6 12 18 " ] || { echo "FAILED: the command line finds cuts at '$cuts', not at 6 12 18"; exit 1; }
  "$program" denoise clip.y4m -o cli.y4m -y --preset motion --scene-cuts filter --stats stats.csv --quiet || exit 1
  own=$(awk -F, 'NR > 1 && $4 == 1 { printf "%s ", $1 }' stats.csv)
  [ -z "$own" ] || { echo "FAILED: the motion mode's own test finds cuts at $own: the case shows nothing"; exit 1; }
  while read -r preset auto want; do
    launch filesrc location=clip.y4m ! y4mdec ! kalvento preset=$preset auto-keyframe=$auto \
      ! x264enc speed-preset=ultrafast bframes=0 key-int-max=1000 option-string=scenecut=0 \
      ! matroskamux ! filesink location=out.mkv || continue
    keys=$(ffprobe -v error -select_streams v -show_entries frame=key_frame -of default=nw=1 out.mkv |
      grep '^key_frame=' | awk -F= '$2 == 1 { printf "%d,", NR - 1 }')
    if [ "$keys" = "$want" ]; then
      echo "ok: preset $preset, auto-keyframe=$auto: key frames at $keys"
    else
      fail "preset $preset, auto-keyframe=$auto: key frames at '$keys', expected '$want'"
    fi
  done <<'TABLE'
motion true 0,6,12,18,
strong true 0,6,12,18,
live true 0,6,12,18,
motion false 0,
TABLE
  ;;

refused)
  # What the element cannot run is refused before a frame passes, with a message that says
  # why, and the pipeline fails.
  need videotestsrc
  while read -r properties message; do
    if gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,width=64,height=48 ! kalvento ${properties//;/ } \
        ! fakesink >launch.log 2>&1; then
      fail "kalvento ${properties//;/ } runs"
    elif ! grep -q -- "$message" launch.log; then
      cat launch.log
      fail "kalvento ${properties//;/ }: no '$message'"
    else
      echo "ok: ${properties//;/ } refused"
    fi
  done <<'TABLE'
preset=best preset best runs each shot backward
preset=auto use preset=live
preset=live;luma-strength=50 luma-strength applies to one pass
passes=motion+transform;preset=strong give passes or preset, not both
passes=motion+nonsense passes:
TABLE
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
exit $failed
