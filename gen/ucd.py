"""Readers for the Unicode Character Database files that the generators use.

Only local files are read: the folder of the database is passed by the caller
(for example /usr/share/unicode from Debian's unicode-data package).
"""

import os
import re


def _open(ucd_dir, name):
    return open(os.path.join(ucd_dir, name), encoding="utf-8")


def _code_range(field):
    """'0041' or '0041..005A' as (first, last)."""
    first, _, last = field.strip().partition("..")
    return int(first, 16), int(last or first, 16)


def read_version(ucd_dir):
    """The database version, from the first line of DerivedAge.txt
    ('# DerivedAge-15.0.0.txt'), since UnicodeData.txt names none."""
    with _open(ucd_dir, "DerivedAge.txt") as f:
        first = f.readline()
    m = re.match(r"#\s*DerivedAge-(\d+\.\d+\.\d+)\.txt", first)
    if not m:
        raise ValueError("DerivedAge.txt: first line names no version: %r" % first)
    return m.group(1)


def read_ages(ucd_dir):
    """{code point: age} for every assigned code point, ages as in the file ('1.1')."""
    ages = {}
    with _open(ucd_dir, "DerivedAge.txt") as f:
        for line in f:
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            cps, age = data.split(";")
            first, last = _code_range(cps)
            for c in range(first, last + 1):
                ages[c] = age.strip()
    return ages


def read_simple_case(ucd_dir):
    """(upper, lower): {code point: Simple_Uppercase_Mapping} and
    {code point: Simple_Lowercase_Mapping} from UnicodeData.txt, fields 12 and
    13, for the code points that have one. The ranges written as First/Last
    pairs have no case mappings and are skipped."""
    upper, lower = {}, {}
    with _open(ucd_dir, "UnicodeData.txt") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) != 15:
                raise ValueError("UnicodeData.txt: not 15 fields: %r" % line)
            c = int(fields[0], 16)
            if fields[12]:
                upper[c] = int(fields[12], 16)
            if fields[13]:
                lower[c] = int(fields[13], 16)
    return upper, lower
