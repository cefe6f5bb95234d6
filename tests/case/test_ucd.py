"""Tests of gen/ucd.py: the two database files read into maps, and a file
that cannot be read reported with its name and the number of the line."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "gen"))

import ucd  # noqa: E402

AGES = "# DerivedAge-15.0.0.txt\n\n0041..0042 ; 1.1 # A..B\n01F6 ; 3.0\n"
DATA = ("0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;0061;\n"
        "0061;LATIN SMALL LETTER A;Ll;0;L;;;;;N;;;0041;;0041\n")


class UcdTest(unittest.TestCase):
    def folder(self, ages=AGES, data=DATA):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        for name, text in (("DerivedAge.txt", ages), ("UnicodeData.txt", data)):
            with open(os.path.join(d.name, name), "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode("utf-8"))
        return d.name

    def test_reads_ages_mappings_and_version(self):
        d = self.folder()
        self.assertEqual(ucd.read_ages(d), {0x41: "1.1", 0x42: "1.1", 0x1F6: "3.0"})
        self.assertEqual(ucd.read_simple_case(d), ({0x61: 0x41}, {0x41: 0x61}))
        self.assertEqual(ucd.read_version(d), "15.0.0")

    def test_bad_lines_are_named(self):
        cases = [
            ("ages: a code point that is not hexadecimal", "read_ages",
             AGES + "zz ; 1.1\n", DATA, "DerivedAge.txt line 5: "),
            ("ages: no separator", "read_ages", AGES + "0043 1.1\n", DATA,
             "DerivedAge.txt line 5: not 'code points ; age'"),
            ("data: a field short", "read_simple_case", AGES,
             DATA + "0042;LATIN CAPITAL LETTER B;Lu;0;L;;;;;N;;;;0062\n",
             "UnicodeData.txt line 3: not 15 fields"),
            ("data: a mapping that is not hexadecimal", "read_simple_case", AGES,
             "0041;LATIN CAPITAL LETTER A;Lu;0;L;;;;;N;;;;00G1;\n", "UnicodeData.txt line 1: "),
            ("data: not UTF-8", "read_simple_case", AGES, b"\xff\n", "UnicodeData.txt: not UTF-8 text"),
        ]
        for what, reader, ages, data, message in cases:
            with self.subTest(what):
                with self.assertRaises(ValueError) as cm:
                    getattr(ucd, reader)(self.folder(ages, data))
                self.assertTrue(str(cm.exception).startswith(message), str(cm.exception))


if __name__ == "__main__":
    unittest.main()
