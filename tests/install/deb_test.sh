#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian package on this machine: apt installs it with what it depends on, the program
# denoises an MP4 from /usr/bin through the media module the package put in /usr/lib,
# and apt remove takes away every file the package listed (dpkg -L before, gone after).
# Needs root and changes the system while it runs: scripts/test-all.sh runs it, not ctest.
# usage: deb_test.sh PACKAGE.deb
set -u
deb=$(realpath "$1") || exit 1
skip() { echo "SKIPPED: the Debian package's install test: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root (apt install needs it)"
command -v apt-get >/dev/null || skip "no apt-get on this machine"
if dpkg-query -W -f='${db:Status-Status}' kalvento 2>/dev/null | grep -q '^installed$'; then
  skip "a kalvento package is installed already; the test would replace and then remove it"
fi
command -v ffmpeg >/dev/null || skip "no ffmpeg program to make the MP4"

work=$(mktemp -d) || exit 1
installed=
cleanup() {
  [ -n "$installed" ] && DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 kalvento >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
installed=1
dpkg -L kalvento >"$work/listed" || { echo "dpkg -L kalvento failed"; exit 1; }
files=()
while IFS= read -r path; do
  [ -f "$path" ] && files+=("$path")
done <"$work/listed"
echo "the package installed ${#files[@]} files"

cd "$work" || exit 1
[ "$(command -v kalvento)" = /usr/bin/kalvento ] || fail "kalvento on PATH is $(command -v kalvento), not /usr/bin/kalvento"
/usr/bin/kalvento --version || fail "/usr/bin/kalvento --version"
/usr/bin/kalvento sample -o noisy.y4m --frames 8 || fail "kalvento sample"
ffmpeg -nostdin -loglevel error -i noisy.y4m -c:v libx264 -pix_fmt yuv420p noisy.mp4 || fail "ffmpeg made no MP4"
LD_DEBUG=files /usr/bin/kalvento denoise noisy.mp4 -o clean.mp4 --quiet 2>loader.log || { cat loader.log; fail "kalvento denoise noisy.mp4"; }
loaded=$(sed -n 's/.*file=\([^ ]*kalvento_media\.so\).*/\1/p' loader.log | head -n 1)
[ "$(realpath -m "$loaded")" = /usr/lib/kalvento/kalvento_media.so ] || fail "the media module came from '${loaded:-nowhere}'"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 clean.mp4)
[ "$frames" = 8 ] || fail "clean.mp4 has ${frames:-no} frames, not 8"
# (Minimal images may keep dpkg from unpacking manual pages at all: path-exclude.)
if command -v man >/dev/null && [ -f /usr/share/man/man1/kalvento.1 ]; then
  MANWIDTH=80 man kalvento 2>&1 | grep -q '^KALVENTO(1)' || fail "man kalvento shows no page"
fi

# The frei0r filter where MLT and ffmpeg find it with no FREI0R_PATH (when the build has it).
if grep -qx /usr/lib/frei0r-1/kalvento.so "$work/listed"; then
  [ -f /usr/share/kdenlive/effects/frei0r_kalvento.xml ] || fail "the package has no Kdenlive panel for the frei0r filter"
  if command -v melt >/dev/null; then
    (unset FREI0R_PATH; melt -query filter=frei0r.kalvento 2>/dev/null | grep -q 'identifier: frei0r.kalvento') ||
      fail "melt does not find the installed frei0r filter"
  fi
fi

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o DPkg::Lock::Timeout=300 kalvento >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove kalvento"; }
installed=
for path in "${files[@]}"; do
  [ -e "$path" ] && fail "$path is left behind after apt remove"
done
for folder in /usr/lib/kalvento /usr/share/doc/kalvento; do
  [ -e "$folder" ] && fail "$folder is left behind after apt remove"
done
# dpkg keeps the package's record (state config-files) until it is purged: purge it, so
# that the machine is as it was.
dpkg --purge kalvento >/dev/null 2>&1
[ $failed = 0 ] || exit 1
echo "installed with apt, ran from /usr/bin, removed without a trace: $(basename "$deb")"
