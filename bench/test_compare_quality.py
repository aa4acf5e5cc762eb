#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Checks of bench/compare-quality's own logic: cut scoring, the host detector, and the piped
recipes' shots, time reversal and averaging (with a stand-in filter whose output shows each
frame's place in its run). Run: /usr/bin/python3 bench/test_compare_quality.py"""
import importlib.machinery
import importlib.util
import os
import stat
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("compare_quality", os.path.join(HERE, "compare-quality"))
found = importlib.util.spec_from_loader("compare_quality", loader)
cq = importlib.util.module_from_spec(found)
loader.exec_module(cq)

W, H = 64, 48
FRAME = W * H * 3 // 2
HEADER = f"YUV4MPEG2 W{W} H{H} F25:1 Ip A1:1 C420jpeg\n".encode()

# Adds to every sample the frame's place in its own run (0, 1, 2, ...), whatever the options.
STAND_IN = f"""#!/usr/bin/python3
import sys
src, out = sys.stdin.buffer, sys.stdout.buffer
out.write(src.readline())
n = 0
while src.readline():
    data = bytearray(src.read({FRAME}))
    out.write(b"FRAME\\n" + bytes(min(255, v + n) for v in data))
    n += 1
"""


def write_clip(path, frames):
    cq.write_y4m(path, HEADER, (np.asarray(f, np.uint8).reshape(-1) for f in frames))


def texture(seed):
    return np.random.default_rng(seed).integers(30, 220, FRAME)


class CutScoring(unittest.TestCase):
    def test_cases(self):
        cases = [  # found, truth, tolerance, (found, missed, false)
            ([48, 84], [48, 84], 0, (2, 0, 0)),
            ([49, 84, 100], [48, 84], 0, (1, 1, 2)),
            ([49, 84], [48, 84], 1, (2, 0, 0)),
            ([], [48], 0, (0, 1, 0)),
            ([5, 6], [], 0, (0, 0, 2)),
        ]
        for found, truth, tolerance, expected in cases:
            with self.subTest(found=found, truth=truth):
                self.assertEqual(cq.score_cuts(found, truth, tolerance), expected)


class HostDetector(unittest.TestCase):
    def detect(self, frames):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "clip.y4m")
            write_clip(path, frames)
            return cq.host_cuts(cq.Y4M(path))

    def test_cuts_between_pictures_and_none_on_flat_or_panned_noise(self):
        rng = np.random.default_rng(7)
        noisy = lambda base: np.clip(base + rng.normal(0, 12, FRAME), 0, 255)
        flat = [noisy(np.full(FRAME, 16.0)) for _ in range(30)]
        self.assertEqual(self.detect(flat), [])
        big = np.random.default_rng(3).integers(30, 220, (H * 3 // 2 + 40, W + 40)).astype(float)
        smooth = (big + np.roll(big, 1, 0) + np.roll(big, 1, 1) + np.roll(big, 1, (0, 1))) / 4
        pan = [noisy(smooth[i:i + H * 3 // 2, i:i + W].reshape(-1)) for i in range(20)]
        self.assertEqual(self.detect(pan), [])
        shots = [noisy(texture(1))] * 12 + [noisy(texture(2))] * 9 + [noisy(texture(3))] * 10
        self.assertEqual(self.detect(shots), [12, 21])


class Recipes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.stand_in = os.path.join(self.folder.name, "kalvento")
        with open(self.stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.stand_in, os.stat(self.stand_in).st_mode | stat.S_IEXEC)
        self.frames = [np.full(FRAME, 10 * i, np.uint8) for i in range(9)]
        self.source = os.path.join(self.folder.name, "in.y4m")
        write_clip(self.source, self.frames)

    def tearDown(self):
        self.folder.cleanup()

    def run_pipe(self, text, cuts):
        out = os.path.join(self.folder.name, "out.y4m")
        cq.run_pipe(self.stand_in, text, 1, self.source, out, self.folder.name, cuts)
        clip = cq.Y4M(out)
        self.assertEqual(clip.header, HEADER)
        return [int(clip.frames[i][0]) for i in range(clip.count)]

    def test_forward_restarts_at_each_cut(self):
        # Two passes: each frame gains twice its place in its shot.
        self.assertEqual(self.run_pipe("pipe:fwd a | b", [4]),
                         [0, 12, 24, 36, 40, 52, 64, 76, 88])

    def test_both_directions_average_with_the_ends_from_one_run(self):
        # Shot 0..3: forward adds p, backward adds 3 - p; the mean (3 + 1) >> 1 = 2 inside,
        # the first frame from the backward run (+3), the last from the forward run (+3).
        # Shot 4..8 (length 5): +4 at both ends, (4 + 1) >> 1 = 2 inside (half rounded up).
        self.assertEqual(self.run_pipe("pipe:both a", [4]),
                         [3, 12, 22, 33, 44, 52, 62, 72, 84])

    def test_stages_take_the_stage_before(self):
        once = self.run_pipe("pipe:fwd a", [])
        self.assertEqual(once, [10 * i + i for i in range(9)])
        self.assertEqual(self.run_pipe("pipe:fwd a ; fwd a", []), [10 * i + 2 * i for i in range(9)])

    def test_a_failing_pass_stops_the_run(self):
        with open(self.stand_in, "w") as f:
            f.write("#!/bin/sh\necho 'bad option' >&2\nexit 2\n")
        for text in ("pipe:fwd a", "pipe:both a"):
            with self.subTest(text=text), self.assertRaises(SystemExit) as stop:
                self.run_pipe(text, [])
            self.assertIn("bad option", str(stop.exception))


if __name__ == "__main__":
    unittest.main()
