#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# kalvento.so in the frei0r hosts: MLT's melt and ffmpeg's frei0r filter, against the bytes
# frei0r_runner gets by calling the plug-in's entry points itself.
# usage: frei0r_host_test.sh CASE PLUGIN_DIR RUNNER WORK_DIR [WHY_ABSENT]
#   CASE       query | hosts | rates | cut | clips | parallel
#   PLUGIN_DIR the folder holding kalvento.so, or "none" when the build has none
#   RUNNER     the frei0r_runner program ("none" with it)
#   WHY_ABSENT with "none": why the build has none
# Exits 77 (skipped, with the reason) where melt or ffmpeg's frei0r filter is missing.
set -u
case_name=$1 plugin_dir=$2 runner=$3 work=$4 why_absent=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
failed=0
fail() { echo "FAILED: $*"; failed=1; }

[ "$plugin_dir" != none ] || skip "this build has no frei0r plug-in: ${why_absent:-it was configured without}"
[ -f "$plugin_dir/kalvento.so" ] || { echo "FAILED: $plugin_dir/kalvento.so is missing"; exit 1; }
export FREI0R_PATH=$plugin_dir
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

need_melt() { command -v melt >/dev/null || skip "melt is not installed (scripts/setup.sh installs it)"; }
need_ffmpeg() {
  [ $failed = 0 ] || exit 1  # a case's checks so far failed: do not turn that into a skip
  command -v ffmpeg >/dev/null || skip "ffmpeg is not installed (scripts/setup.sh installs it)"
  ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' frei0r ' || skip "this ffmpeg has no frei0r filter"
}

W=64 H=48
frame=$((W * H * 4))
# The settings every case runs with: the motion-compensated mode with every number away
# from its default, in ffmpeg's order, and as melt properties by name.
params='custom|0.6|0.4|0.3|0.9|0.04|0|y'
melt_params=(preset=custom luma-strength=0.6 chroma-strength=0.4 threshold=0.3 motion=0.9 scene-cut-level=0.04
             transform=0 auto-keyframe=1)

ff() { ffmpeg -nostdin -y -v error "$@"; }
# A noisy moving picture, FRAMES frames at RATE, as raw RGBA (clip.rgba) and in AVI (clip.avi).
make_clip() {
  local frames=$1 rate=$2 name=${3:-clip}
  ff -f lavfi -i "testsrc=size=${W}x${H}:rate=$rate,noise=alls=24:allf=t" -frames:v "$frames" \
     -pix_fmt rgba -f rawvideo "$name.rgba" &&
    ff -f rawvideo -pix_fmt rgba -s "${W}x$H" -r "$rate" -i "$name.rgba" -c:v rawvideo -pix_fmt rgba "$name.avi" ||
    { echo "FAILED: ffmpeg cannot make the clip"; exit 1; }
}
profile() {  # profile NUM DEN: an MLT profile of the clip's size at NUM/DEN frames a second
  printf '%s\n' "description=test" "frame_rate_num=$1" "frame_rate_den=$2" "width=$W" "height=$H" progressive=1 \
    sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=4 display_aspect_den=3 colorspace=601 > profile
}
melt_out() {  # melt_out OUT ARGS...: raw RGBA of the whole production, one frame at a time
  local out=$1
  shift
  melt -silent -profile profile "$@" -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 \
    real_time=-1 2>melt.log >/dev/null || { cat melt.log; fail "melt failed"; }
}
ffmpeg_out() {  # ffmpeg_out IN RATE OUT
  ff -f rawvideo -pix_fmt rgba -s "${W}x$H" -r "$2" -i "$1" -vf "frei0r=kalvento:$params" -f rawvideo -pix_fmt rgba "$3" ||
    fail "ffmpeg's frei0r filter failed"
}
golden() { "$runner" "$plugin_dir/kalvento.so" "$W" "$H" "$params" run "$1" "$2" || fail "frei0r_runner failed"; }
same() {  # same A B WHAT
  if cmp -s "$1" "$2"; then echo "ok: $3"; else fail "$3 ($(cmp "$1" "$2" 2>&1 | head -1))"; fi
}
same_frame() {  # same_frame A FRAME_A B FRAME_B WHAT
  if cmp -s -n "$frame" -i "$(($2 * frame)):$(($4 * frame))" "$1" "$3"; then echo "ok: $5"; else fail "$5"; fi
}

case $case_name in
  query)
    need_melt
    melt -query filter=frei0r.kalvento >query.txt 2>/dev/null || fail "melt -query filter=frei0r.kalvento failed"
    for name in preset luma-strength chroma-strength threshold motion scene-cut-level transform auto-keyframe; do
      grep -q "title: $name\$" query.txt || fail "melt does not list the parameter $name"
    done
    grep -q 'identifier: frei0r.kalvento' query.txt && echo "ok: melt lists frei0r.kalvento and its parameters"
    # Kdenlive's panel names the same parameters, in the same order.
    panel=$(python3 -c 'import sys, xml.dom.minidom as m
print(" ".join(p.getAttribute("name") for p in m.parse(sys.argv[1]).getElementsByTagName("parameter")))' \
      "$here/../../dist/frei0r_kalvento.xml") || fail "dist/frei0r_kalvento.xml does not parse"
    listed=$(sed -n 's/^    title: //p' query.txt | tr '\n' ' ')
    [ "$panel " = "$listed" ] && echo "ok: Kdenlive's panel names the parameters" ||
      fail "Kdenlive's panel names '$panel', the plug-in '$listed'"
    need_ffmpeg
    make_clip 2 25
    ff -f rawvideo -pix_fmt rgba -s "${W}x$H" -r 25 -i clip.rgba -vf "frei0r=kalvento:motion" -f rawvideo \
      -pix_fmt rgba out.rgba || fail "ffmpeg does not load kalvento.so"
    [ -s out.rgba ] && echo "ok: ffmpeg -vf frei0r=kalvento loads it"
    ;;
  hosts)
    need_melt
    need_ffmpeg
    make_clip 12 25
    golden clip.rgba golden.rgba
    ffmpeg_out clip.rgba 25 ffmpeg.rgba
    profile 25 1
    melt_out melt.rgba clip.avi -attach-clip frei0r.kalvento "${melt_params[@]}"
    same golden.rgba ffmpeg.rgba "ffmpeg's frei0r filter gives frei0r_runner's bytes"
    same golden.rgba melt.rgba "melt gives frei0r_runner's bytes"
    same_frame golden.rgba 0 clip.rgba 0 "frame 0 is its input"
    cmp -s golden.rgba clip.rgba && fail "the filter changed nothing"
    # A preset by name: its settings, whatever the numbers say.
    ff -f rawvideo -pix_fmt rgba -s "${W}x$H" -r 25 -i clip.rgba -vf "frei0r=kalvento:strong|0.01" -f rawvideo \
      -pix_fmt rgba preset.rgba || fail "ffmpeg failed with a preset"
    "$runner" "$plugin_dir/kalvento.so" "$W" "$H" "custom|0.6|0.4|0|0|0.2|0|n" run clip.rgba strong.rgba
    same strong.rgba preset.rgba "preset strong is luma 60, chroma 40"
    ;;
  rates)
    need_melt
    need_ffmpeg
    # Without a restart after frame 0, every frame is the runner's continuous run.
    for rate in 25 30000/1001; do
      make_clip 10 "$rate"
      golden clip.rgba golden.rgba
      ffmpeg_out clip.rgba "$rate" ffmpeg.rgba
      profile "${rate%/*}" "$([ "$rate" = 25 ] && echo 1 || echo 1001)"
      melt_out melt.rgba clip.avi -attach-clip frei0r.kalvento "${melt_params[@]}"
      same golden.rgba ffmpeg.rgba "at $rate frames a second ffmpeg never restarts after frame 0"
      same golden.rgba melt.rgba "at $rate frames a second melt never restarts after frame 0"
    done
    ;;
  cut)
    need_melt
    make_clip 90 25
    golden clip.rgba golden.rgba
    profile 25 1
    props=""
    for p in "${melt_params[@]}"; do props+="<property name=\"${p%%=*}\">${p#*=}</property>"; done
    cat >cut.mlt <<XML
<mlt>
  <producer id="clip"><property name="resource">clip.avi</property>
    <filter mlt_service="frei0r.kalvento">$props</filter></producer>
  <playlist id="cut"><entry producer="clip" in="0" out="29"/><entry producer="clip" in="60" out="89"/></playlist>
</mlt>
XML
    melt_out cut.rgba cut.mlt
    [ "$(stat -c %s cut.rgba)" = $((60 * frame)) ] || fail "melt gave $(($(stat -c %s cut.rgba) / frame)) frames, not 60"
    same_frame cut.rgba 30 clip.rgba 60 "after the cut, output frame 30 is input frame 60"
    cmp -s -n $((30 * frame)) cut.rgba golden.rgba && echo "ok: frames 0-29 are the run's" || fail "frames 0-29"
    tail -c +$((60 * frame + 1)) clip.rgba >after.rgba
    golden after.rgba after-golden.rgba
    cmp -s -i $((30 * frame)):0 cut.rgba after-golden.rgba && echo "ok: frames 30-59 are a run from input frame 60" ||
      fail "frames 30-59 are not a run from input frame 60"
    # ffmpeg's select leaving out input frame 40: its next frame restarts.
    need_ffmpeg
    ff -f rawvideo -pix_fmt rgba -s "${W}x$H" -r 25 -i clip.rgba -vf "select='not(eq(n\,40))',frei0r=kalvento:$params" \
      -fps_mode passthrough -f rawvideo -pix_fmt rgba selected.rgba || fail "ffmpeg failed with select"
    cmp -s -n $((40 * frame)) selected.rgba golden.rgba && same_frame selected.rgba 40 clip.rgba 41 \
      "after ffmpeg's select left out frame 40, input frame 41 passes unchanged" || fail "select: frames 0-40"
    tail -c +$((41 * frame + 1)) clip.rgba >rest.rgba
    golden rest.rgba rest-golden.rgba
    cmp -s -i $((40 * frame)):0 selected.rgba rest-golden.rgba && echo "ok: and a run starts from it" ||
      fail "select: the frames after 41 are not a run from it"
    ;;
  clips)
    need_melt
    make_clip 8 25 a
    ff -f lavfi -i "testsrc2=size=${W}x${H}:rate=25,noise=alls=24:allf=t" -frames:v 8 -pix_fmt rgba -f rawvideo b.rgba &&
      ff -f rawvideo -pix_fmt rgba -s "${W}x$H" -r 25 -i b.rgba -c:v rawvideo -pix_fmt rgba b.avi || exit 1
    profile 25 1
    melt_out a-alone.rgba a.avi -attach-clip frei0r.kalvento "${melt_params[@]}"
    melt_out b-alone.rgba b.avi -attach-clip frei0r.kalvento "${melt_params[@]}"
    melt_out both.rgba a.avi -attach-clip frei0r.kalvento "${melt_params[@]}" \
      b.avi -attach-clip frei0r.kalvento "${melt_params[@]}"
    cat a-alone.rgba b-alone.rgba >alone.rgba
    same alone.rgba both.rgba "two clips in one production render as each alone"
    ;;
  parallel)
    need_melt
    make_clip 12 25
    profile 25 1
    # Frames rendered on three threads at once, an instance per thread taking every third
    # frame: once the instances' times are seen interleaved, every frame passes unchanged.
    # Which frames reach the filter first is the threads' race (a thread that runs ahead
    # filters across its stride until the frames it skipped arrive), so only what does not
    # hang on it is checked here; tests/unit/frei0r checks the orders one by one.
    melt -silent -profile profile clip.avi -attach-clip frei0r.kalvento "${melt_params[@]}" \
      -consumer avformat:threads.rgba f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=-3 >/dev/null 2>melt.log ||
      fail "melt failed at real_time=-3"
    [ "$(stat -c %s threads.rgba)" = $((12 * frame)) ] || fail "real_time=-3 gave another number of frames"
    same_frame threads.rgba 0 clip.rgba 0 "real_time=-3: frame 0 is its input"
    "$runner" "$plugin_dir/kalvento.so" "$W" "$H" "$params" runs clip.rgba threads.rgba >runs.txt
    echo "real_time=-3, each frame's unbroken run (none: filtered across a thread's stride):"
    cat runs.txt
    melt_out strips.rgba clip.avi -attach-clip frei0r.kalvento "${melt_params[@]}" threads=2
    same strips.rgba clip.rgba "with threads=2 every strip passes unchanged"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
exit $failed
