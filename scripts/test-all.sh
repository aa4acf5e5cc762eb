#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Sets up the machine, builds every configuration and runs every test:
#   windows     kalvento.dll and kalvento.exe (i686 mingw-w64)
#   windows64   the same for 64-bit Windows (x86-64 mingw-w64): a test vehicle, not shipped
#   native      x86-64, with the tests that load both Windows builds under wine
#   sanitize    x86-64 under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan        x86-64 under ThreadSanitizer: filter instances on many threads at once
#   windows-planted  kalvento.dll with a planted misaligned-stack fault, which m32 must catch
#   m32         32-bit x86 Linux (under qemu-i386 where this machine cannot run it), with
#               kalvento.dll run by a PE loader of our own at every kernel level
#   package     the native build as a Debian package, installed with apt, run, removed
#   fuzz        every libFuzzer target for KALVENTO_FUZZ_SECONDS each (default 60; 30 below 4 cores)
# KALVENTO_NO_I386=1 tests as on a machine that cannot run 32-bit x86 programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# Some kernels cannot run 32-bit x86 programs at all ("Exec format error"): there the m32
# tests run under user-mode emulation, and the 32-bit DLL, which wine cannot load there, is
# checked as a file only and its wine run reported as skipped; our PE loader runs it under
# qemu-i386 there (tests/dll_loader, in the m32 tests).
no_i386=
if [ "${KALVENTO_NO_I386:-}" = 1 ]; then
  no_i386="KALVENTO_NO_I386=1 is set"
else
  probe=$(mktemp -d)
  trap 'rm -rf "$probe"' EXIT
  echo 'int main(void) { return 0; }' > "$probe/probe.c"
  gcc -m32 "$probe/probe.c" -o "$probe/probe"  # a failure here is a broken setup, not a kind of machine
  if ! ran=$("$probe/probe" 2>&1); then
    no_i386="this machine cannot run 32-bit x86 programs${ran:+ (${ran##*: })}"
  fi
fi
if [ -z "$no_i386" ]; then
  echo "== 32-bit x86 programs run here: the m32 tests run directly, the 32-bit DLL under wine and our PE loader"
  m32=m32
else
  echo "== $no_i386: the m32 tests and the 32-bit DLL (through our PE loader) run under qemu-i386, the DLL's wine run is skipped"
  m32=m32-qemu
fi

for preset in windows windows64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The DLL with a planted misaligned-stack fault: the m32 tests load it and must catch it.
echo "== windows-planted"
cmake --preset windows-planted >/dev/null
cmake --build --preset windows-planted -j "$jobs"

for preset in native-wine sanitize tsan "$m32"; do
  echo "== $preset"
  if [ "$preset" = native-wine ]; then
    cmake --preset "$preset" -DKALVENTO_WINE_SKIP="$no_i386" >/dev/null
  else
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  # ctest names the skipped tests; this says why (the reasons that the tests print).
  grep -h '^SKIPPED: ' "build/${preset%-wine}/Testing/Temporary/LastTest.log" || true
done

# The installed tree from `cmake --install` is tested by ctest (InstalledTreeWorksAlone); the
# Debian package changes the system while it is tested, so it runs here, alone.
echo "== package"
rm -rf build/native/package
(cd build/native && cpack -G DEB >/dev/null)
deb_status=0
bash tests/install/deb_test.sh build/native/package/kalvento_*_amd64.deb || deb_status=$?
[ "$deb_status" = 0 ] || [ "$deb_status" = 77 ] || exit "$deb_status"

echo "== fuzz"
default_seconds=60
[ "$jobs" -ge 4 ] || default_seconds=30
bash scripts/fuzz.sh "${KALVENTO_FUZZ_SECONDS:-$default_seconds}"
