#!/usr/bin/env bash
# Sets up the machine, builds every configuration and runs every test:
#   windows   kalvento.dll and kalvento.exe (i686 mingw-w64)
#   native    x86-64, with the test that loads the Windows build under wine
#   sanitize  x86-64 under AddressSanitizer and UndefinedBehaviorSanitizer
#   m32       32-bit x86 Linux
#   fuzz      every libFuzzer target for KALVENTO_FUZZ_SECONDS (default 60) each
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

for preset in native-wine sanitize m32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz"
bash scripts/fuzz.sh "${KALVENTO_FUZZ_SECONDS:-60}"
