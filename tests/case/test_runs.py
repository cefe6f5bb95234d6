"""Tests of the runs that gen/casemap.py writes beside the case tables: how
they are derived from the deltas, how they read back from the emitted text,
and the generator's check of them against the emitted tables, unit by unit
(a run that disagrees, or too many runs, stops it with a message)."""

import contextlib
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "gen"))

import casemap  # noqa: E402

AGES = "# DerivedAge-15.0.0.txt\n\n0041..0043 ; 1.1\n0061..0063 ; 1.1\n00C0 ; 1.1\n00E0 ; 1.1\n"
DATA = "".join("%04X;LETTER;Lu;0;L;;;;;N;;;;%04X;\n" % (u, u + 0x20) for u in (0x41, 0x42, 0x43, 0xC0))
DATA += "".join("%04X;LETTER;Ll;0;L;;;;;N;;;%04X;;%04X\n" % (u, u - 0x20, u - 0x20)
                for u in (0x61, 0x62, 0x63, 0xE0))


class RunsTest(unittest.TestCase):
    def test_runs_of_deltas(self):
        d = [0] * casemap.UNITS
        for c in (0x41, 0x42, 0x43, 0x46):
            d[c] = 0x20
        d[0x44] = 0x21  # another delta: a run of its own
        d[0xFF] = 0xFF87
        d[0x100] = 1  # beyond the span
        self.assertEqual(casemap.runs_of(d), [(0x41, 0x43, 0x20), (0x44, 0x44, 0x21),
                                              (0x46, 0x46, 0x20), (0xFF, 0xFF, 0xFF87)])
        self.assertEqual(casemap.runs_of([0] * casemap.UNITS), [])

    def test_render_reads_back(self):
        for runs in ([], [(0x41, 0x5A, 0x20)], [(0x61, 0x7A, 0x20), (0xFF, 0xFF, 0xFF87)]):
            with self.subTest(runs=runs):
                text = casemap.render_runs(runs)
                self.assertEqual(casemap.parse_back_runs(text), (casemap.RUNS_LAST, runs))

    def generate(self, direction, **patches):
        """main() on a small database; (exit status, stderr, written text)."""
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        for name, text in (("DerivedAge.txt", AGES), ("UnicodeData.txt", DATA)):
            with open(os.path.join(d.name, name), "w") as f:
                f.write(text)
        out = os.path.join(d.name, "tables.h")
        err = io.StringIO()
        status = 0
        with contextlib.ExitStack() as stack:
            for name, value in patches.items():
                stack.enter_context(mock.patch.object(casemap, name, value))
            stack.enter_context(contextlib.redirect_stderr(err))
            try:
                casemap.main("make_tables.py", "make_tables.py", direction, [], out,
                             ["--ucd", d.name])
            except SystemExit as e:
                status = e.code
        text = open(out).read() if os.path.exists(out) else None
        return status, err.getvalue(), text

    def test_generated_runs(self):
        for direction, runs in (("lower", [(0x41, 0x43, 0x20), (0xC0, 0xC0, 0x20)]),
                                ("upper", [(0x61, 0x63, 0x20), (0xE0, 0xE0, 0x20)])):
            with self.subTest(direction):
                status, err, text = self.generate(direction)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(casemap.parse_back_runs(text), (0xFF, runs))

    def test_check_stops_a_run_that_disagrees(self):
        real = casemap.runs_of
        cases = [
            ("a delta off by one", lambda d: [(f, l, v + 1) for f, l, v in real(d)], "U+0041: delta 0x0021"),
            ("a run one unit short", lambda d: [(0x41, 0x42, 0x20)] + real(d)[1:], "U+0043: delta 0x0000"),
            ("a run one unit long", lambda d: [(0x41, 0x44, 0x20)] + real(d)[1:], "U+0044: delta 0x0020"),
        ]
        for what, runs_of, message in cases:
            with self.subTest(what):
                status, err, text = self.generate("lower", runs_of=runs_of)
                self.assertEqual(status, 1)
                self.assertIn(message, err)
                self.assertIn("by the runs, 0x", err)
                self.assertIsNone(text)

    def test_too_many_runs(self):
        status, err, text = self.generate("lower", RUNS_MAX=1)
        self.assertEqual(status, 1)
        self.assertIn("runs: 2 runs up to U+00FF, more than 1", err)
        self.assertIsNone(text)


if __name__ == "__main__":
    unittest.main()
