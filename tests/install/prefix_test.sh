#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# `cmake --install` into a fresh prefix, then the installed tree alone: the program's
# version, a denoised MP4 through the media module that it finds under the prefix (never
# the one in the build folder), the manual page, completion of --preset, and the GStreamer
# element where the build has one.
# usage: prefix_test.sh BUILD_DIR WORK_DIR
set -u
build=$(cd "$1" && pwd) work=$2
# The prefix lies outside the build folder, as a real one does (a program inside the build
# tree may fall back on the module where it was built).
rm -rf "$work" && mkdir -p "$work" || exit 1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kalvento-prefix.XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT
failed=0 skipped=()
fail() { echo "FAILED: $*"; failed=1; }

"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
module_dir=$(cache KALVENTO_MODULE_DIR)
with_ffmpeg=$(grep -c 'kalvento_media' "$build/install_manifest.txt")

for file in bin/kalvento share/man/man1/kalvento.1 share/bash-completion/completions/kalvento share/doc/kalvento/LICENSE; do
  [ -f "$prefix/$file" ] || fail "the prefix has no $file"
done

# Nothing of the build folder on the way: a bare PATH, and the installed program by its path.
export PATH=$prefix/bin:/usr/bin:/bin
cd "$work" || exit 1
version=$(kalvento --version) || fail "kalvento --version"
case "$version" in "kalvento "[0-9]*) ;; *) fail "kalvento --version printed: $version" ;; esac

if [ "$with_ffmpeg" = 0 ]; then
  skipped+=("this build has no media module (no FFmpeg): the MP4 run")
elif ! command -v ffmpeg >/dev/null; then
  skipped+=("no ffmpeg program to make the MP4: the MP4 run")
else
  [ -f "$prefix/$module_dir/kalvento_media.so" ] || fail "the prefix has no $module_dir/kalvento_media.so"
  kalvento sample -o noisy.y4m --frames 8 || fail "kalvento sample"
  ffmpeg -nostdin -loglevel error -i noisy.y4m -c:v libx264 -pix_fmt yuv420p noisy.mp4 || fail "ffmpeg made no MP4"
  # LD_DEBUG=files names every object the loader opens: the module must be the prefix's.
  LD_DEBUG=files kalvento denoise noisy.mp4 -o clean.mp4 --quiet 2>loader.log || { cat loader.log; fail "kalvento denoise noisy.mp4"; }
  loaded=$(sed -n 's/.*file=\([^ ]*kalvento_media\.so\).*/\1/p' loader.log | head -n 1)
  case "$loaded" in
    "$prefix/"*) ;;
    *) fail "the media module came from '${loaded:-nowhere}', not from under $prefix" ;;
  esac
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 clean.mp4)
  [ "$frames" = 8 ] || fail "clean.mp4 has ${frames:-no} frames, not 8"
  # Without its module the installed program says where it looked; it does not take the build folder's.
  mv "$prefix/$module_dir/kalvento_media.so" "$work/away.so"
  if kalvento denoise noisy.mp4 -o again.mp4 --quiet 2>missing.log; then
    fail "kalvento denoise ran without the prefix's media module"
  elif ! grep -q "kalvento_media.so is missing (looked for $prefix/bin/" missing.log; then
    fail "the message without a module: $(cat missing.log)"
  fi
  mv "$work/away.so" "$prefix/$module_dir/kalvento_media.so"
fi

if command -v man >/dev/null; then
  page=$(cd "$prefix" && LC_ALL=C.UTF-8 MANWIDTH=80 man -l share/man/man1/kalvento.1 2>&1)
  grep -q '^KALVENTO(1)' <<<"$page" || fail "man -l share/man/man1/kalvento.1 rendered: $(head -n 3 <<<"$page")"
  grep -q -- '--scene-cut-level' <<<"$page" || fail "the rendered page has no --scene-cut-level"
  grep -q "kalvento ${version#kalvento }" <<<"$page" || fail "the page's footer has not the version $version"
else
  skipped+=("no man program: rendering the manual page")
fi

offers=$(bash -c 'source "$1/share/bash-completion/completions/kalvento"
  COMP_WORDS=(kalvento denoise in.mp4 --preset ""); COMP_CWORD=4; _kalvento; echo "${COMPREPLY[*]}"' _ "$prefix")
[[ " $offers " == *" motion "* && " $offers " == *" light "* ]] || fail "completion after --preset offered: '$offers'"

element=$(grep 'gstkalvento' "$build/install_manifest.txt" | head -n 1)
if [ -z "$element" ]; then
  skipped+=("this build has no GStreamer element: its installed copy")
elif ! command -v gst-inspect-1.0 >/dev/null; then
  skipped+=("no gst-inspect-1.0: the installed element")
else
  case "$element" in "$prefix/"*) ;; *) fail "the element went to $element, outside the prefix" ;; esac
  GST_REGISTRY=$work/registry.bin GST_PLUGIN_PATH=$(dirname "$element") GST_PLUGIN_SYSTEM_PATH= \
    gst-inspect-1.0 kalvento >inspect.log 2>&1 || fail "gst-inspect-1.0 does not find the installed element: $(head -n 3 inspect.log)"
fi

filter=$(grep '/frei0r-1/kalvento.so$' "$build/install_manifest.txt" | head -n 1)
if [ -z "$filter" ]; then
  skipped+=("this build has no frei0r filter: its installed copy")
else
  [ "$filter" = "$prefix/lib/frei0r-1/kalvento.so" ] || fail "the frei0r filter went to $filter, not lib/frei0r-1"
  [ -f "$prefix/share/kdenlive/effects/frei0r_kalvento.xml" ] || fail "no Kdenlive panel under share/kdenlive/effects"
  if command -v melt >/dev/null; then
    FREI0R_PATH=$prefix/lib/frei0r-1 melt -query filter=frei0r.kalvento 2>/dev/null | grep -q 'title: luma-strength' ||
      fail "melt does not find the installed frei0r filter"
  else
    skipped+=("no melt: the installed frei0r filter")
  fi
fi

[ $failed = 0 ] || exit 1
echo "the installed tree under $prefix works on its own"
if [ ${#skipped[@]} -gt 0 ]; then
  printf 'SKIPPED: %s\n' "${skipped[@]}"
  exit 77
fi
