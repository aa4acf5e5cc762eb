#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what building and testing Kalvento needs on a Debian machine (root or sudo).
# Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  cmake make g++ python3
  g++-multilib                                 # the -m32 build
  g++-mingw-w64-i686 binutils-mingw-w64-i686   # kalvento.dll and kalvento.exe
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64   # the 64-bit Windows build that tests run
  libgtest-dev libbenchmark-dev                # tests and benchmarks
  libcli11-dev                                 # the command line's options (header-only)
  wine wine32:i386 wine64                      # loads the DLLs for real
  qemu-user                                    # runs the -m32 build where the kernel cannot
  clang libclang-rt-dev                        # the libFuzzer targets
  ffmpeg                                       # the ffmpeg pipe, and media fixtures (libx264, aac)
  pkg-config libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev   # media files, PNG pictures
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools   # the GStreamer element
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-plugins-ugly   # its pipeline tests
  frei0r-plugins-dev melt                      # the frei0r filter (frei0r.h) and its tests in MLT
  dpkg-dev file                                # the Debian package (cpack, dpkg-shlibdeps)
  man-db groff-base                            # the manual page's tests render it
  slurm-wlm munge                              # the test that runs units on a one-node Slurm cluster
  python3-numpy mate-backgrounds opencv-doc    # the bench's material: photographs, real footage
)

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
