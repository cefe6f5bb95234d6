"""Tests of gen/pack.py: every packing holds every block at its position,
and the exact search finds a shortest superstring (no shorter string over the
same values holds every block, by brute force on small cases)."""

import itertools
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "gen"))

import pack  # noqa: E402


def check(test, blocks, index_1, index_2):
    for k, b in enumerate(blocks):
        test.assertEqual(index_2[index_1[k]:index_1[k] + len(b)], list(b), "block %d" % k)


def holds_all(s, windows):
    return all(any(s[i:i + len(w)] == w for i in range(len(s) - len(w) + 1)) for w in windows)


def shorter_exists(blocks, length):
    """Whether any string one shorter than length over the blocks' values
    holds every block: brute force over all of them."""
    windows = set(tuple(b) for b in blocks)
    alphabet = sorted(set(v for b in blocks for v in b))
    return any(holds_all(s, windows) for s in itertools.product(alphabet, repeat=length - 1))


class PackTest(unittest.TestCase):
    def test_random_small_alphabets(self):
        rng = random.Random(5)
        tried = 0
        while tried < 60:
            width = rng.choice([2, 3, 4])
            blocks = [[rng.choice([0, 0, 1, 2]) for _ in range(width)]
                      for _ in range(rng.randint(1, 5))]
            index_1, index_2 = pack.pack_windows(blocks)
            check(self, blocks, index_1, index_2)
            if len(index_2) <= 10:
                tried += 1
                self.assertFalse(shorter_exists(blocks, len(index_2)), blocks)

    def test_zero_window_shared_and_overlapped(self):
        z = [0] * 4
        blocks = [z, [1, 2, 0, 0], z, [0, 0, 3, 4], z]
        index_1, index_2 = pack.pack_windows(blocks)
        check(self, blocks, index_1, index_2)
        self.assertEqual(index_2, [1, 2, 0, 0, 0, 0, 3, 4])
        self.assertEqual(index_1[0], index_1[2])

    def test_greedy_fallback_is_valid(self):
        rng = random.Random(7)
        blocks = [[rng.choice([0, 1]) for _ in range(6)] for _ in range(pack.EXACT_LIMIT + 10)]
        index_1, index_2 = pack.pack_windows(blocks)
        check(self, blocks, index_1, index_2)
        self.assertLessEqual(len(index_2), 6 * len(blocks))

    def test_deterministic(self):
        rng = random.Random(9)
        blocks = [[rng.choice([0, 1, 2]) for _ in range(5)] for _ in range(8)]
        self.assertEqual(pack.pack_windows(blocks), pack.pack_windows(blocks))


if __name__ == "__main__":
    unittest.main()
