#!/usr/bin/env python3
"""The page generator's own rules (gen/make_pages.py): the notice marker, the
kernels' data (offset ranges, row kernel), the checks that refuse a bad row
or wrong emitted data, and the tables of code page 1252."""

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


class KernelData(unittest.TestCase):
    @staticmethod
    def page_of(units):
        """A toUni: ASCII, then the given bytes' units, nothing else mapped."""
        to_uni = [b if 1 <= b < 0x80 else 0 for b in range(256)]
        for b, u in units.items():
            to_uni[b] = u
        return to_uni

    def test_offset_runs(self):
        to_uni = self.page_of({0xC0: 0x410, 0xC1: 0x411, 0xC2: 0x412, 0xC4: 0x414, 0xC5: 0xC5})
        runs = make_pages.offset_runs(to_uni)
        self.assertEqual(runs[0], (0x01, 0x7F, 0))
        # A gap (0xC3) and a new offset (0xC5) each end a run.
        self.assertEqual(runs[1:], [(0xC0, 0xC2, 0x350), (0xC4, 0xC4, 0x350), (0xC5, 0xC5, 0)])

    def test_offset_ranges_prefer_letters_then_length(self):
        units = {b: b for b in range(0xA1, 0xA9)}           # 8 symbols: ¡ ... ¨
        units.update({b: b + 0x350 for b in range(0xC0, 0xC4)})  # 4 Cyrillic letters
        units.update({b: b + 0x2D0 for b in range(0xD0, 0xD3)})  # 3 Greek letters
        units.update({0xE0: 0x5D0, 0xE1: 0x5D1})                   # 2: too short
        units.update({b: b + 0x1F20 for b in range(0xF0, 0xF5)})  # 5 dashes, U+2010-U+2014
        got = make_pages.offset_ranges(self.page_of(units))
        # Letters first; of the two runs without one the longer; the fifth dropped.
        self.assertEqual(got, [(0x01, 0x7F, 0), (0xA1, 0xA8, 0), (0xC0, 0xC3, 0x350), (0xD0, 0xD2, 0x2D0)])

    def test_row_kernel(self):
        units = {b: b + 0x350 for b in range(0xC0, 0xD0)}   # row C: linear
        units.update({b: b + 0x350 for b in range(0xD0, 0xDF)})  # row D: 0xDF unmapped
        units.update({b: b for b in range(0xE0, 0xF0)})     # row E: plain
        units[0xE5] = 0x2122                                  # ... but one
        to_uni = self.page_of(units)
        rows = make_pages.row_kernel(to_uni)
        add, high, table_rows, lo, hi = rows
        self.assertEqual((add[0], high[0]), (0, 0))
        self.assertEqual((add[0xC], high[0xC]), (0x50, 0x04))
        self.assertEqual(table_rows, [0x8, 0x9, 0xA, 0xB, 0xD, 0xE, 0xF])
        self.assertEqual(lo[table_rows.index(0xE)][5], 0x22)
        self.assertEqual(hi[table_rows.index(0xE)][5], 0x21)
        for b in range(256):
            self.assertEqual(make_pages.row_unit(rows, b), to_uni[b], "byte 0x%02X" % b)

    def test_to_uni_form_by_the_letters_the_ranges_hold(self):
        # Weighted as in text: small letters 2, capitals 1, symbols 0.
        # In a range: 16 small letters (à-ï) and 8 capitals (À-Ç), plain.
        # Outside every range, no two units in a row: the small letters
        # U+0101, U+0103, ... and the capitals U+0100, U+0102, ...
        small_in = {b: b for b in range(0xE0, 0xF0)}
        capitals_in = {b: b for b in range(0xC0, 0xC8)}
        small_out = {b: 0x101 + 2 * (b - 0xE0) for b in range(0xE0, 0xF0)}
        capitals_out = {b: 0x100 + 2 * (b - 0xC0) for b in range(0xC0, 0xC8)}
        cases = [
            ("every letter in a range", {**small_in, **capitals_in}, 1.0, make_pages.FORM_RANGES),
            ("no letter above ASCII", {0xA1: 0xA1}, 1.0, make_pages.FORM_RANGES),
            ("small letters in, capitals out", {**small_in, **capitals_out}, 32 / 40, make_pages.FORM_RANGES),
            ("the letters scattered", {**small_out, **capitals_out}, 0.0, make_pages.FORM_LOOKUPS),
            ("capitals in, small letters out", {**capitals_in, **small_out}, 8 / 40, make_pages.FORM_LOOKUPS),
        ]
        for what, units, share, form in cases:
            with self.subTest(what):
                to_uni = self.page_of(units)
                ranges = make_pages.offset_ranges(to_uni)
                self.assertAlmostEqual(make_pages.letters_in_ranges(to_uni, ranges), share)
                forms = make_pages.to_uni_forms(to_uni, ranges, make_pages.row_kernel(to_uni))
                self.assertEqual(forms[0], form)

    def test_to_uni_forms_above_x86_64_by_the_table_rows(self):
        # Latin-1 small letters at 0xE0-0xEF: in a range they give x86-64
        # the ranges, without one the lookups; the table rows' count decides
        # the levels with shuffles.
        to_uni = self.page_of({b: b for b in range(0xE0, 0xF0)})
        held, none = [(0x01, 0x7F, 0), (0xE0, 0xEF, 0)], [(0x01, 0x7F, 0)]
        R, L, W = make_pages.FORM_RANGES, make_pages.FORM_LOOKUPS, make_pages.FORM_ROWS
        cases = [
            (held, 2, [R, R, W]), (held, 6, [R, R, W]), (held, 7, [R, R, R]), (held, 8, [R, R, R]),
            (none, 4, [L, W, W]), (none, 5, [L, L, W]), (none, 6, [L, L, W]), (none, 7, [L, L, L]),
        ]
        for ranges, table_rows, want in cases:
            with self.subTest(ranges=len(ranges), table_rows=table_rows):
                rows = ([0] * 16, [0] * 16, list(range(8, 8 + table_rows)), [], [])
                self.assertEqual(make_pages.to_uni_forms(to_uni, ranges, rows), want)

    def test_row_0_is_linear_only_with_byte_0_to_unit_0(self):
        to_uni = self.page_of({})
        to_uni[0x05] = 0x105
        self.assertIn(0, make_pages.row_kernel(to_uni)[2])
        self.assertNotIn(0, make_pages.row_kernel(self.page_of({}))[2])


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

    def test_check_finds_wrong_kernel_data(self):
        page = make_pages.PAGES[2]  # 1251: 0xC0-0xFF to U+0410-U+044F
        text = make_pages.generate(page)
        cases = [
            ("a range too long", "{0x01, 0x7F, 0x0000}", "{0x01, 0x80, 0x0000}", "not the byte plus"),
            ("a wrong offset", "{0xC0, 0xFF, 0x0350}", "{0xC0, 0xFF, 0x0351}", "not the byte plus"),
            ("a wrong add", "0x00, 0x50, 0x50, 0x50, 0x50}", "0x00, 0x50, 0x50, 0x50, 0x51}", "row kernel data give"),
            ("another form", "{ToUniForm::Ranges, ToUniForm::Ranges, ToUniForm::Rows},",
             "{ToUniForm::Ranges, ToUniForm::Lookups, ToUniForm::Rows},", "forms are not those"),
            ("no such form", "{ToUniForm::Ranges, ToUniForm::Ranges, ToUniForm::Rows},",
             "{ToUniForm::Ranges, ToUniForm::Any, ToUniForm::Rows},", "forms are malformed"),
            ("a level's form missing", "{ToUniForm::Ranges, ToUniForm::Ranges, ToUniForm::Rows},",
             "{ToUniForm::Ranges, ToUniForm::Ranges},", "forms are malformed"),
        ]
        for what, old, new, message in cases:
            with self.subTest(what):
                self.assertIn(old, text)
                with self.assertRaises(Failure) as e:
                    make_pages.check(page, text.replace(old, new, 1), make_pages.intended_map(page))
                self.assertIn(message, str(e.exception))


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
