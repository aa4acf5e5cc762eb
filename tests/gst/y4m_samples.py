#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Writes a Y4M stream's samples alone (every frame's planes, without the header and
FRAME lines): the bytes a raw-video sink writes for the same frames when their rows are
packed. usage: y4m_samples.py IN.y4m OUT.raw [FIRST [COUNT]] (frames FIRST.. of IN only)"""
import re
import sys


def frame_bytes(header):
    tags = header.split()[1:]
    width = height = None
    colourspace = "420jpeg"
    for tag in tags:
        if tag[0] == "W":
            width = int(tag[1:])
        elif tag[0] == "H":
            height = int(tag[1:])
        elif tag[0] == "C":
            colourspace = tag[1:]
    match = re.fullmatch(r"(mono|420|422|444|411)(?:jpeg|mpeg2|paldv)?(?:p?(\d+))?", colourspace)
    if match is None:
        sys.exit(f"unknown colourspace {colourspace}")
    layout = match.group(1)
    bits = int(match.group(2) or 8)
    sample = 2 if bits > 8 else 1
    shift = {"420": (1, 1), "422": (1, 0), "444": (0, 0), "411": (2, 0)}
    luma = width * height
    if layout == "mono":
        return luma * sample
    sx, sy = shift.get(layout[:3], (1, 1))
    cw = (width + (1 << sx) - 1) >> sx
    ch = (height + (1 << sy) - 1) >> sy
    return (luma + 2 * cw * ch) * sample


def main():
    data = open(sys.argv[1], "rb").read()
    first = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    count = int(sys.argv[4]) if len(sys.argv) > 4 else None
    end = data.index(b"\n")
    size = frame_bytes(data[:end].decode("ascii"))
    at = end + 1
    frames = []
    while at < len(data):
        line_end = data.index(b"\n", at)
        if not data[at:line_end].startswith(b"FRAME"):
            sys.exit(f"{sys.argv[1]}: no FRAME line at byte {at}")
        at = line_end + 1
        if at + size > len(data):
            sys.exit(f"{sys.argv[1]}: frame {len(frames)} is cut short")
        frames.append(data[at:at + size])
        at += size
    chosen = frames[first:] if count is None else frames[first:first + count]
    open(sys.argv[2], "wb").write(b"".join(chosen))


if __name__ == "__main__":
    main()
