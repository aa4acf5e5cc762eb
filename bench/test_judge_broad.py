#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Checks of bench/judge-broad's measures and tuning ladder and of bench/make-broad's noise kinds,
on small synthetic clips. Run: /usr/bin/python3 bench/test_judge_broad.py"""
import importlib.machinery
import importlib.util
import math
import os
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def load(name, file):
    loader = importlib.machinery.SourceFileLoader(name, os.path.join(HERE, file))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    return module


jb = load("judge_broad", "judge-broad")
mb = load("make_broad", "make-broad")

W, H = 64, 48
LUMA = W * H
HEADER = f"YUV4MPEG2 W{W} H{H} F25:1 Ip A1:1 C420jpeg\n".encode()


def clip_of(folder, name, frames):
    path = os.path.join(folder, name + ".y4m")
    jb.write_y4m(path, HEADER, (np.asarray(f, np.uint8).reshape(-1) for f in frames))
    return jb.Clip(path)


def scene(count, moving=True):
    """A textured still background with a bright square moving 4 pixels a frame."""
    rng = np.random.default_rng(1)
    base = rng.integers(60, 120, (H, W)).astype(np.uint8)
    frames = []
    for i in range(count):
        y = base.copy()
        x = 4 + 4 * i if moving else 4
        y[16:32, x:x + 12] = 220
        frames.append(np.concatenate([y.ravel(), np.full(LUMA // 2, 128, np.uint8)]))
    return frames


class MovingMask(unittest.TestCase):
    def test_covers_the_moved_square_and_nothing_far_away(self):
        frames = scene(2)
        before = frames[0][:LUMA].reshape(H, W)
        after = frames[1][:LUMA].reshape(H, W)
        mask = jb.moving_mask(before, after)
        self.assertTrue(mask[16:32, 4:20].all())  # where the square left and arrived
        self.assertFalse(mask[:, 40:].any())  # beyond the widening
        self.assertFalse(jb.moving_mask(before, before).any())


class Measures(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_gains_shot_ends_fades_and_subsets(self):
        clean_frames = scene(8)
        rng = np.random.default_rng(2)
        noisy_frames = [np.clip(np.rint(f + rng.normal(0, 6, f.shape)), 0, 255).astype(np.uint8) for f in clean_frames]
        # A result that halves the noise, but not on the last frame of the first shot (frame 3);
        # its luma 3 levels too bright and Cb 2 levels too low on the "fade" frames 5 and 6.
        result = []
        for i, (c, n) in enumerate(zip(clean_frames, noisy_frames)):
            r = n if i == 3 else np.rint((c.astype(float) + n) / 2)
            r = r.astype(float)
            if i in (5, 6):
                r[:LUMA] += 3
                r[LUMA:LUMA + LUMA // 4] -= 2
            result.append(np.clip(r, 0, 255).astype(np.uint8))
        clean = clip_of(self.folder.name, "clean", clean_frames)
        noisy = clip_of(self.folder.name, "noisy", noisy_frames)
        test = clip_of(self.folder.name, "test", result)
        m = jb.measure(clean, test, noisy, list(range(8)), [4], [5, 6])
        self.assertGreater(m["y"] - m["noisy_y"], 3)
        self.assertGreater(m["c"] - m["noisy_c"], 3)
        self.assertGreater(m["moving"] - m["noisy_moving"], 3)
        ends = [s["end"] for s in m["shots"]]
        self.assertEqual([s["first"] for s in m["shots"]], [0, 4])
        self.assertLess(ends[0], -3)  # the weak last frame shows
        self.assertAlmostEqual(m["fade_y"], 3, delta=0.3)  # the noise left in moves the mean a little
        self.assertAlmostEqual(m["fade_c"], 2, delta=0.3)

        # A frames-alone peer's run on some frames is scored on exactly those.
        indices = [0, 2, 3, 4, 7]
        part = clip_of(self.folder.name, "part", [result[i] for i in indices])
        s = jb.measure(clean, part, noisy, indices, [4], [])
        expected = jb.psnr_of(sum(jb.squares(result[i][:LUMA], clean_frames[i][:LUMA]) for i in indices),
                              len(indices) * LUMA)
        self.assertAlmostEqual(s["y"], expected, places=6)
        self.assertNotIn("fade_y", s)

    def test_clean_input_left_alone_scores_infinite(self):
        frames = scene(3, moving=False)
        clean = clip_of(self.folder.name, "clean", frames)
        m = jb.measure(clean, clean, clean, [0, 1, 2], [], [])
        self.assertTrue(math.isinf(m["y"]) and math.isinf(m["c"]))
        self.assertTrue(math.isnan(m["moving"]))  # nothing moves: no region to score


class Ladder(unittest.TestCase):
    def test_climbs_past_the_grid_and_stops_at_bounds(self):
        cases = [  # grid values, best value of the score, bounds, expected setting
            ((2, 4, 6), 20, (0.1, 30), "x=20.25"),  # climbs 6, 9, 13.5, 20.25, 30.38 -> 30
            ((2, 4, 6), 4.2, (0.1, 30), "x=4"),
            ((2, 4, 6), 0.5, (1, 30), "x=1"),  # climbs down to the bound
            ((2, 4, 6), 100, (0.1, 10), "x=10"),
        ]
        for grid, best, (low, high), expected in cases:
            with self.subTest(grid=grid, best=best):
                tried = []

                def score(setting):
                    tried.append(setting)
                    return -abs(math.log(float(setting[2:]) / best))
                got = jb.climb([f"x={v:g}" for v in grid], ("x=", low, high), score)
                self.assertEqual(got, expected)
                self.assertEqual(len(tried), len(set(tried)))


class NoiseKinds(unittest.TestCase):
    def test_strength_correlation_and_repeatability(self):
        w, h = 128, 96
        level = np.tile(np.linspace(20, 230, w), (h, 1))
        frame = np.concatenate([np.rint(level).astype(np.uint8).ravel(),
                                np.full(w * h // 2, 128, np.uint8)])

        def noise(kind, seed=5):
            out = mb.add_noise(frame, w, h, kind, np.random.default_rng(seed), 0, 1)
            return out.astype(float) - frame, out

        def neighbour_correlation(plane):
            return np.corrcoef(plane[:, :-1].ravel(), plane[:, 1:].ravel())[0, 1]
        cases = [  # kind, luma sigma, chroma sigma, least neighbour correlation of luma
            ("w6", 6, 6, None),
            ("corr8", 8, 8, 0.6),
            ("chroma", 2, 10, None),
        ]
        for kind, ys, cs, corr in cases:
            with self.subTest(kind=kind):
                d, out = noise(kind)
                y, c = d[:w * h].reshape(h, w), d[w * h:]
                self.assertAlmostEqual(y.std(), ys, delta=ys * 0.1)
                self.assertAlmostEqual(c.std(), cs, delta=cs * 0.15)
                if corr is not None:
                    self.assertGreater(neighbour_correlation(y), corr)
                else:
                    self.assertLess(abs(neighbour_correlation(y)), 0.1)
                self.assertTrue(np.array_equal(out, noise(kind)[1]))  # the same seed, the same bytes
        d, _ = noise("sd")
        y = d[:w * h].reshape(h, w)
        dark, bright = y[:, :w // 4].std(), y[:, -w // 4:].std()
        self.assertAlmostEqual(dark, math.sqrt(4 + 0.25 * 46), delta=0.5)
        self.assertGreater(bright, dark * 1.8)


if __name__ == "__main__":
    unittest.main()
