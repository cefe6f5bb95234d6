#!/usr/bin/env python3
"""Write toupper_tables.h, the delta table of KVAToUpper (CASEHI).

    python3 plugins/ToUpper/make_tables.py --ucd /usr/share/unicode

The rule and the table format are described in gen/casemap.py; the
deviations from the rule are the list below.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "gen"))

import casemap  # noqa: E402

# (first, last, target): units first..last map to target, target + 1, ...;
# None: unchanged. Applied after the rule, in this order.
UPPER_EXCEPTIONS = [
    # LATIN SMALL LETTER REVERSED E: the rule leaves it; it is the partner of
    # U+018E, which CASELO maps to it.
    (0x0258, 0x0258, 0x018E),
    # MICRO SIGN: a sign, not a letter; raised to MU it would come back as
    # U+03BC, not as the sign.
    (0x00B5, 0x00B5, None),
    # LATIN SMALL LETTER TURNED E: U+018E is paired with U+0258 instead.
    (0x01DD, 0x01DD, None),
    # LATIN SMALL LETTER BARRED O: the pairing with U+019F is left out in both
    # directions.
    (0x0275, 0x0275, None),
    # LATIN LETTER SMALL CAPITAL R: a phonetic letter; the pairing with U+01A6
    # YR is left out in both directions.
    (0x0280, 0x0280, None),
    # COMBINING GREEK YPOGEGRAMMENI: a combining mark; raised to the spacing
    # IOTA it would no longer combine.
    (0x0345, 0x0345, None),
    # GREEK SMALL LETTER FINAL SIGMA: raised to U+03A3 it would come back as
    # U+03C3; it stays, so that the final form survives.
    (0x03C2, 0x03C2, None),
    # GREEK PROSGEGRAMMENI: the spacing iota subscript; it stays, as U+0345.
    (0x1FBE, 0x1FBE, None),
]

if __name__ == "__main__":
    casemap.main("make_tables.py", "plugins/ToUpper/make_tables.py", "upper", UPPER_EXCEPTIONS,
                 os.path.join(HERE, "toupper_tables.h"))
