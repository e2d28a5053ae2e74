#!/usr/bin/env python3
"""The crash states that powercut.py derives from a write log, on made-up
logs: where epochs end, which subsets a cut may leave (the FUA rule, every
subset of a small epoch, prefixes and a fixed sample of a large one), and
that the distinct disks are told apart by their bytes alone.

    crash_states_test.py      exit 0 when every check holds
"""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import powercut  # noqa: E402
from powercut import FLAG_DISCARD, FLAG_FLUSH, FLAG_FUA, FLAG_MARK, Entry  # noqa: E402

SECTOR = powercut.SECTOR


def write(i, sector, fill, flags=0, count=1):
    return Entry(i, sector, count, flags, bytes([fill]) * (SECTOR * count))


class Epochs(unittest.TestCase):
    def test_flushes_cut_the_log_and_a_preflush_write_opens_the_next(self):
        log = [write(0, 1, 1), write(1, 2, 2), Entry(2, 0, 0, FLAG_FLUSH, b""), write(3, 3, 3),
               Entry(4, 0, 0, FLAG_MARK, b"mark"), write(5, 4, 4, FLAG_FLUSH | FLAG_FUA), write(6, 5, 5)]
        self.assertEqual([[e.index for e in ep] for ep in powercut.epochs(log)], [[0, 1], [3], [5, 6]])


class Subsets(unittest.TestCase):
    def test_every_subset_of_a_small_epoch(self):
        writes = [write(i, i, i) for i in range(8)]
        masks, sampled = powercut.subset_masks(writes, random.Random(1))
        self.assertFalse(sampled)
        self.assertEqual(sorted(masks), list(range(256)))

    def test_a_later_write_brings_every_completed_fua_before_it(self):
        writes = [write(0, 0, 0), write(1, 1, 1, FLAG_FUA), write(2, 2, 2)]
        masks, _ = powercut.subset_masks(writes, random.Random(1))
        # Without the FUA write (bit 1) only states of before its completion:
        # nothing, or the first write alone.
        self.assertEqual(sorted(masks), [0b000, 0b001, 0b010, 0b011, 0b110, 0b111])

    def test_a_large_epoch_gets_every_prefix_and_a_fixed_sample(self):
        writes = [write(i, i, i) for i in range(12)]
        masks, sampled = powercut.subset_masks(writes, random.Random(powercut.SEED))
        self.assertTrue(sampled)
        prefixes = {(1 << c) - 1 for c in range(13)}
        self.assertTrue(prefixes <= set(masks))
        self.assertGreaterEqual(len(set(masks) - prefixes), powercut.SAMPLES)
        again, _ = powercut.subset_masks(writes, random.Random(powercut.SEED))
        self.assertEqual(masks, again)
        # Not only prefixes and their near neighbours: some state lacks an
        # early write while holding a late one.
        self.assertTrue(any(m & (1 << 11) and not m & 1 for m in masks))


class States(unittest.TestCase):
    def test_distinct_disks_by_their_bytes(self):
        base = bytes(SECTOR * 8)
        log = [write(0, 1, 7), write(1, 1, 0),  # the second puts back what was there
               Entry(2, 0, 0, FLAG_FLUSH, b""), write(3, 2, 9), Entry(4, 3, 1, FLAG_DISCARD, b"")]
        states = powercut.CrashStates(base, log)
        self.assertEqual(states.states, 4 + 4)
        images = {states.image(o) for o in states.disks.values()}
        self.assertEqual(len(images), len(states.disks))
        # Epoch 1: {base, sector 1 = 7}; epoch 2 over the base again: the
        # base and sector 2 = 9 (the discard of zeros changes nothing).
        self.assertEqual(len(states.disks), 3)
        self.assertEqual(states.image(states.final), base[:2 * SECTOR] + bytes([9]) * SECTOR + base[3 * SECTOR:])

    def test_an_epoch_keeps_the_earlier_epochs_whole(self):
        base = bytes(SECTOR * 4)
        log = [write(0, 0, 1), Entry(1, 0, 0, FLAG_FLUSH, b""), write(2, 1, 2), write(3, 2, 3)]
        states = powercut.CrashStates(base, log)
        for overlay in list(states.disks.values())[2:]:
            self.assertEqual(states.image(overlay)[:SECTOR], bytes([1]) * SECTOR)


if __name__ == "__main__":
    unittest.main()
