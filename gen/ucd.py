"""Readers for the Unicode Character Database files that the generators use.

Only local files are read: the folder of the database is passed by the caller
(for example /usr/share/unicode from Debian's unicode-data package).
"""

import os
import re


def _open(ucd_dir, name):
    return open(os.path.join(ucd_dir, name), encoding="utf-8")


def _records(ucd_dir, name, parse):
    """parse(line) of every line of the file; a line that parse refuses is
    reported with the file's name and the line's number."""
    with _open(ucd_dir, name) as f:
        try:
            for number, line in enumerate(f, 1):
                try:
                    yield parse(line)
                except ValueError as e:
                    raise ValueError("%s line %d: %s" % (name, number, e)) from None
        except UnicodeDecodeError:
            raise ValueError("%s: not UTF-8 text" % name) from None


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
    def parse(line):
        data = line.split("#", 1)[0].strip()
        if not data:
            return None
        fields = data.split(";")
        if len(fields) != 2:
            raise ValueError("not 'code points ; age': %r" % line)
        first, last = _code_range(fields[0])
        return first, last, fields[1].strip()

    ages = {}
    for record in _records(ucd_dir, "DerivedAge.txt", parse):
        if record is not None:
            first, last, age = record
            for c in range(first, last + 1):
                ages[c] = age
    return ages


def read_simple_case(ucd_dir):
    """(upper, lower): {code point: Simple_Uppercase_Mapping} and
    {code point: Simple_Lowercase_Mapping} from UnicodeData.txt, fields 12 and
    13, for the code points that have one. The ranges written as First/Last
    pairs have no case mappings and are skipped."""
    def parse(line):
        fields = line.rstrip("\n").split(";")
        if len(fields) != 15:
            raise ValueError("not 15 fields: %r" % line)
        return (int(fields[0], 16), int(fields[12], 16) if fields[12] else None,
                int(fields[13], 16) if fields[13] else None)

    upper, lower = {}, {}
    for c, u, lo in _records(ucd_dir, "UnicodeData.txt", parse):
        if u is not None:
            upper[c] = u
        if lo is not None:
            lower[c] = lo
    return upper, lower
