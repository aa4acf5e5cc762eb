#!/usr/bin/env bash
# Sets up the machine, builds the command-line program and shows the filter at work:
# its settings panel, then a scripted host session replayed against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target kalvento

kalvento=build/native/kalvento
echo "== kalvento info"
$kalvento info
echo
echo "== kalvento replay examples/session.script"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
$kalvento replay examples/session.script --in examples/session.in --out "$out/frames" --log "$out/log"
echo "host-service calls made by the filter:"
sed 's/^/  /' "$out/log"
python3 - "$out/frames" examples/session.in <<'PY'
import struct, sys
out, src = (open(p, "rb").read() for p in sys.argv[1:3])
n = len(src) // 2
a, b = struct.unpack(f"<{n}h", src), struct.unpack(f"<{n}h", out)
changed = sum(1 for i in range(0, n, 3) if a[i] != b[i])
print(f"{len(out)} bytes of frames written; {changed} of {n // 3} luma samples smoothed by the filter")
PY
