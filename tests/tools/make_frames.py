#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Deterministic input frames for replay cases.

usage: make_frames.py OUT WIDTH HEIGHT PITCH COUNT PATTERN [SEED] [--append]

PATTERN:
  texture   smooth luma texture with seeded noise (sigma 48 luma units, 24 chroma)
  pan       the texture moving 2 pixels right and 1 line down per frame, plus noise
  cut       texture for the first COUNT/2 frames, an unrelated texture after, plus noise
  extreme   samples drawn from the whole int16 range
Padding pixels (between WIDTH and PITCH) hold the marker 0x7A7A so a change shows.
"""
import math
import random
import struct
import sys


def texture(x, y, phase):
    v = 2048 + 900 * math.sin((x + phase) * 0.21) * math.cos(y * 0.17) + 500 * math.sin((x + 2 * y) * 0.05)
    return int(v)


def main():
    args = [a for a in sys.argv[1:] if a != "--append"]
    append = "--append" in sys.argv
    out, width, height, pitch, count, pattern = args[0], *map(int, args[1:5]), args[5]
    rng = random.Random(int(args[6]) if len(args) > 6 else 1)
    data = bytearray()
    for f in range(count):
        for y in range(height):
            for x in range(pitch):
                if x >= width:
                    data += struct.pack("<hhh", 0x7A7A, 0x7A7A, 0x7A7A)
                    continue
                if pattern == "extreme":
                    data += struct.pack("<hhh", *(rng.randint(-32768, 32767) for _ in range(3)))
                    continue
                if pattern == "pan":
                    base = texture(x - 2 * f, y - f, 0)
                elif pattern == "cut" and f >= count // 2:
                    base = texture(y * 3, x, 40) // 2 + 1500
                else:
                    base = texture(x, y, 0)
                yv = base + int(rng.gauss(0, 48))
                cb = (x * 5 - y * 3) % 400 - 200 + int(rng.gauss(0, 24))
                cr = (y * 7 + x) % 300 - 150 + int(rng.gauss(0, 24))
                clamp = lambda v: max(-32768, min(32767, v))
                data += struct.pack("<hhh", clamp(yv), clamp(cb), clamp(cr))
    with open(out, "ab" if append else "wb") as handle:
        handle.write(data)


if __name__ == "__main__":
    main()
