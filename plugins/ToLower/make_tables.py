#!/usr/bin/env python3
"""Write tolower_tables.h, the delta table of KVAToLower (CASELO).

    python3 plugins/ToLower/make_tables.py --ucd /usr/share/unicode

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
LOWER_EXCEPTIONS = [
    # GEORGIAN CAPITAL LETTER AN..HOE: their standard lower case, U+2D00..U+2D25,
    # came after 1.1, so the rule leaves them; they are paired with the 1.1
    # Georgian letters AN..HOE, 0x30 above, so that Georgian capitals still
    # lower-case.
    (0x10A0, 0x10C5, 0x10D0),
    # LATIN CAPITAL LETTER REVERSED E: paired with the small letter of the same
    # name and shape, U+0258, not with U+01DD TURNED E (CASEHI maps U+0258 back).
    (0x018E, 0x018E, 0x0258),
    # LATIN CAPITAL LETTER O WITH MIDDLE TILDE: its pairing with U+0275 BARRED O
    # joins letters of different names; left out in both directions.
    (0x019F, 0x019F, None),
    # LATIN LETTER YR: its pairing with the phonetic U+0280 SMALL CAPITAL R is
    # left out in both directions.
    (0x01A6, 0x01A6, None),
    # OHM SIGN: a sign, not a letter; lowered to omega it would come back as
    # U+03A9, not as the sign.
    (0x2126, 0x2126, None),
    # KELVIN SIGN: likewise; lowered to k it would come back as U+004B.
    (0x212A, 0x212A, None),
    # ANGSTROM SIGN: likewise; lowered to a-ring it would come back as U+00C5.
    (0x212B, 0x212B, None),
]

if __name__ == "__main__":
    casemap.main("make_tables.py", "plugins/ToLower/make_tables.py", "lower", LOWER_EXCEPTIONS,
                 os.path.join(HERE, "tolower_tables.h"))
