#!/usr/bin/env python3
"""The page generator's own rules (gen/make_pages.py): the notice marker, the
plain runs of the fast path, the checks that refuse a bad row, and the tables
of a page whose plain ranges differ from code page 1252's."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "gen"))

import make_pages  # noqa: E402
from make_pages import Deviation, Failure, Page  # noqa: E402


class Notice(unittest.TestCase):
    def test_forms(self):
        cases = [
            (Page(1250, "CPEAST", "cp1250"), "Code page 1250 to and from Unicode"),
            (Page(1252, "CPWEST", "cp1252", (Deviation(0x9E, 0, ""), Deviation(0x80, 0, ""),
                                             Deviation(0x8E, 0, ""))),
             "Code page 1252 to and from Unicode, without 0x80, 0x8E and 0x9E"),
            (Page(1251, "CPCYRL", "cp1251", (Deviation(0x88, 0, ""),)),
             "Code page 1251 to and from Unicode, without 0x88"),
        ]
        for page, want in cases:
            with self.subTest(page=page.number):
                self.assertEqual(make_pages.notice(page), want)

    def test_markers(self):
        self.assertEqual(make_pages.markers(Page(874, "CPTHAI", "cp874")),
                         ["VeRsIoN=1.00, CPTHAIW16", "NoTiCe=Code page 874 to and from Unicode"])


class PlainRuns(unittest.TestCase):
    def test_two_longest_earlier_first(self):
        def plain_of(values):
            return lambda v: v in values
        cases = [
            ("none", set(), [(1, 0), (1, 0)]),
            ("one run", set(range(0x20, 0x30)), [(0x20, 0x2F), (1, 0)]),
            ("longest later", set(range(1, 4)) | set(range(0x80, 0x90)), [(1, 3), (0x80, 0x8F)]),
            ("third dropped", {5} | set(range(10, 13)) | set(range(20, 22)), [(10, 12), (20, 21)]),
            ("ties: the first", {1, 3, 5}, [(1, 1), (3, 3)]),
            ("0 is never plain", set(range(0, 3)), [(1, 2), (1, 0)]),
        ]
        for what, values, want in cases:
            with self.subTest(what):
                self.assertEqual(make_pages.plain_runs(plain_of(values)), want)


class RefusedRows(unittest.TestCase):
    def test_refusals(self):
        cases = [
            ("no codec", Page(9999, "CPNONE", "no-such-codec"), "no such codec"),
            ("a deviation the codec has", Page(1250, "CPEAST", "cp1250", (Deviation(0x81, 0, "undefined"),)),
             "what the codec gives already"),
            ("a byte twice", Page(1250, "CPEAST", "cp1250", (Deviation(0x41, 0, ""), Deviation(0x41, 0x42, ""))),
             "listed twice"),
            ("two bytes, one unit", Page(1250, "CPEAST", "cp1250", (Deviation(0x81, 0x0041, ""),)),
             "ambiguous"),
        ]
        for what, page, message in cases:
            with self.subTest(what):
                with self.assertRaises(Failure) as e:
                    make_pages.generate(page)
                self.assertIn(message, str(e.exception))

    def test_check_finds_a_wrong_table(self):
        page = make_pages.PAGES[1]
        text = make_pages.generate(page)
        to_uni = make_pages.intended_map(page)
        # One byte of index_2 changed in the emitted text.
        broken = text.replace("inline constexpr uint8_t index_2[", "inline constexpr uint8_t index_2[", 1)
        start = broken.index("index_2[")
        at = broken.index("0x", broken.index("{", start))
        broken = broken[:at] + ("0x01" if broken[at:at + 4] != "0x01" else "0x02") + broken[at + 4:]
        with self.assertRaises(Failure) as e:
            make_pages.check(page, broken, to_uni)
        self.assertIn("the emitted tables give", str(e.exception))

    def test_check_finds_a_range_that_is_not_plain(self):
        page = make_pages.PAGES[1]
        text = make_pages.generate(page)
        broken = text.replace("{{{0x01, 0x7F}", "{{{0x01, 0x80}", 1)
        with self.assertRaises(Failure) as e:
            make_pages.check(page, broken, make_pages.intended_map(page))
        self.assertIn("does not map to itself", str(e.exception))


class Pages(unittest.TestCase):
    def test_every_row_builds_and_cp1252_keeps_its_layout(self):
        for page in make_pages.PAGES:
            with self.subTest(page=page.number):
                make_pages.generate(page)
        to_uni = make_pages.intended_map(make_pages.PAGES[0])
        index_1, index_2 = make_pages.build_tables(to_uni)
        self.assertEqual(len(index_2), 1000)
        self.assertEqual({h: index_1[h] for h in (0x00, 0x01, 0x02, 0x20, 0x21, 0x03)},
                         {0x00: 744, 0x01: 174, 0x02: 489, 0x20: 0, 0x21: 396, 0x03: 431})

    def test_deviation_maps_a_byte(self):
        page = Page(1251, "CPCYRL", "cp1251", (Deviation(0x98, 0x2116 + 1, "a unit of its own"),))
        to_uni = make_pages.intended_map(page)
        self.assertEqual(to_uni[0x98], 0x2117)
        make_pages.generate(page)


if __name__ == "__main__":
    unittest.main()
