#!/usr/bin/env python3
"""Writes the tables of every single-byte code page module.

    python3 gen/make_pages.py              # every page, into plugins/<module>/page_<N>.h
    python3 gen/make_pages.py --out DIR    # the same files under DIR/<module>/ instead
    python3 gen/make_pages.py --list       # one "MODULE NUMBER" line per page

A page is one row of PAGES below: its number, its module's name, the Python
codec that is its published mapping, and its deviations from that codec, each
with a comment saying why. Out come, in one header per page, the three tables
of the single-byte converter (toUni, index_1, index_2; the format is described
in plugins/W16/Single/single.h), the kernels' data ([single-kernels] in
single.h), the module's marker strings, and the Page that binds them.

Before anything is written, every byte and every unit is looked up through the
tables as the C++ compiler will read them from the emitted text, and compared
with the intended map; every byte is converted through the kernels' data
too. Standard library only; the output is deterministic.
"""

import argparse
import codecs
import os
import re
import sys
import unicodedata
from dataclasses import dataclass, field

import carray
import pack

PROG = "make_pages.py"
COMMAND = "python3 gen/make_pages.py"
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

UNITS = 0x10000
BLOCK = 256  # units per index_1 entry: the low byte indexes the block


@dataclass(frozen=True)
class Deviation:
    byte: int
    unit: int  # the byte's unit in this page, 0 for no mapping
    why: str


@dataclass(frozen=True)
class Page:
    number: int
    module: str
    codec: str
    deviations: tuple = field(default=())


# The pages. A new single-byte page is one row here, one module-definition
# file (plugins/<module>/<MODULE>.def) and one kva_single_page() line in
# plugins/CMakeLists.txt; see docs/plugins.md.
PAGES = (
    Page(1252, "CPWEST", "cp1252", (
        # The three were added to code page 1252 in 1998; CPWEST's table is
        # older and its hosts treat them as unmappable.
        Deviation(0x80, 0, "U+20AC EURO SIGN: added in 1998, after CPWEST's table"),
        Deviation(0x8E, 0, "U+017D LATIN CAPITAL LETTER Z WITH CARON: added in 1998, after CPWEST's table"),
        Deviation(0x9E, 0, "U+017E LATIN SMALL LETTER Z WITH CARON: added in 1998, after CPWEST's table"),
    )),
    Page(1250, "CPEAST", "cp1250"),
    Page(1251, "CPCYRL", "cp1251"),
    Page(1253, "CPGREK", "cp1253"),
    Page(1254, "CPTURK", "cp1254"),
    Page(1255, "CPHEBR", "cp1255"),
    Page(1256, "CPARAB", "cp1256"),
    Page(1257, "CPBALT", "cp1257"),
    Page(1258, "CPVIET", "cp1258"),
    Page(874, "CPTHAI", "cp874"),
)


class Failure(Exception):
    """A page that cannot be built as its row says: 'what: why'."""


def codec_map(codec):
    """toUni of the codec: byte -> unit, 0 where the codec defines none."""
    try:
        decode = codecs.getdecoder(codec)
    except LookupError:
        raise Failure("codec %s: Python has no such codec" % codec) from None
    to_uni = [0] * 256
    for b in range(1, 256):
        try:
            text, _ = decode(bytes([b]), "strict")
        except UnicodeDecodeError:
            continue
        if len(text) != 1 or ord(text) > 0xFFFF:
            raise Failure("codec %s: byte 0x%02X gives %r, not one 16-bit unit" % (codec, b, text))
        to_uni[b] = ord(text)
    return to_uni


def intended_map(page):
    """The page's toUni: the codec's map with the row's deviations."""
    to_uni = codec_map(page.codec)
    if to_uni[0] != 0:
        raise Failure("byte 0x00: the terminator maps to U+%04X" % to_uni[0])
    seen = set()
    for d in page.deviations:
        if not 0x01 <= d.byte <= 0xFF or not 0 <= d.unit <= 0xFFFF:
            raise Failure("deviation 0x%X: byte or unit out of range" % d.byte)
        if d.byte in seen:
            raise Failure("byte 0x%02X: listed twice among the deviations" % d.byte)
        seen.add(d.byte)
        if to_uni[d.byte] == d.unit:
            raise Failure("byte 0x%02X: the deviation is what the codec gives already" % d.byte)
        to_uni[d.byte] = d.unit
    units = [u for u in to_uni if u]
    if len(units) != len(set(units)):
        raise Failure("two bytes map to one unit: the reverse direction would be ambiguous")
    return to_uni


def inverse(to_uni):
    return {u: b for b, u in enumerate(to_uni) if u}


def build_tables(to_uni):
    """(index_1, index_2): the reverse blocks, packed with one shared zero
    block and overlapping where their ends agree (gen/pack.py)."""
    blocks = [[0] * BLOCK for _ in range(UNITS // BLOCK)]
    for b, u in enumerate(to_uni):
        if u:
            blocks[u >> 8][u & 0xFF] = b
    index_1, index_2 = pack.pack_windows(blocks)
    if max(index_1) > 0x7FFF:
        raise Failure("index_2: %d bytes do not fit signed 16-bit positions" % len(index_2))
    return index_1, index_2


def lookup_byte(index_1, index_2, u):
    return index_2[index_1[u >> 8] + (u & 0xFF)]


MAX_RANGES = 4     # [single-ranges]: the most that a page gives
MIN_RANGE = 3      # shorter runs are left to the patches
ROWS = 16          # [single-rows]: a row is the 16 bytes of one high nibble


def offset_runs(to_uni):
    """[single-ranges]: every run of consecutive mapped bytes 1..255 whose
    units are the byte plus one constant offset, as (first, last, offset)
    with the offset modulo 65536."""
    runs = []
    for b in range(1, 256):
        if not to_uni[b]:
            continue
        offset = (to_uni[b] - b) & 0xFFFF
        if runs and runs[-1][1] + 1 == b and runs[-1][2] == offset:
            runs[-1][1] = b
        else:
            runs.append([b, b, offset])
    return [tuple(r) for r in runs]


def offset_ranges(to_uni):
    """MAX_RANGES runs of at least MIN_RANGE bytes, in byte order: those
    with the most letters (and marks), which fill a page's words, then the
    longest; of equal ones the earlier wins."""
    def letters(r):
        return sum(1 for b in range(r[0], r[1] + 1)
                   if unicodedata.category(chr(to_uni[b]))[0] in "LM")

    runs = [r for r in offset_runs(to_uni) if r[1] - r[0] + 1 >= MIN_RANGE]
    best = sorted(runs, key=lambda r: (-letters(r), r[0] - r[1]))[:MAX_RANGES]
    return sorted(best)


def row_kernel(to_uni):
    """[single-rows]: (add, high, table_rows, lo, hi). A row is linear when
    all its 16 units share one high byte and are their byte plus one
    constant, modulo 256, in the low byte; byte 0 counts as unit 0, so row 0
    is linear only with add 0 and high 0. Every other row is a table row,
    with the low and the high byte of each of its units (0 where the byte
    has no mapping, and for byte 0)."""
    add, high, table_rows, lo, hi = [0] * ROWS, [0] * ROWS, [], [], []
    for r in range(ROWS):
        units = [to_uni[b] if b else 0 for b in range(16 * r, 16 * r + 16)]
        forms = {(u >> 8, (u - b) & 0xFF) for b, u in zip(range(16 * r, 16 * r + 16), units)}
        if len(forms) == 1 and all(u or b == 0 for b, u in zip(range(16 * r, 16 * r + 16), units)):
            high[r], add[r] = forms.pop()
        else:
            table_rows.append(r)
            lo.append([u & 0xFF for u in units])
            hi.append([u >> 8 for u in units])
    return add, high, table_rows, lo, hi


MAX_UNIT_ROWS = 6  # [single-unit-rows]
MIN_UNIT_ROW = 3   # lighter rows are left to the patches


def text_weight(u):
    """How much unit u weighs in running text: small letters most, then
    capitals and the other letters and marks, and the typographic
    punctuation of U+2000-U+206F (quotes, dashes, the ellipsis)."""
    category = unicodedata.category(chr(u))
    if category == "Ll":
        return 2
    if category[0] in "LM":
        return 1
    if 0x2000 <= u <= 0x206F and category[0] == "P":
        return 2
    return 0


def unit_rows(to_uni, ranges):
    """[single-unit-rows]: up to MAX_UNIT_ROWS rows of 16 units (by unit >>
    4) whose mapped units outside the offset ranges weigh most in text (at
    least MIN_UNIT_ROW), in unit order, each with the bytes of its 16 units
    (0 where a unit has none)."""
    covered = {b + off & 0xFFFF for first, last, off in ranges for b in range(first, last + 1)}
    weight = {}
    for u in to_uni[1:]:
        if u and u not in covered:
            weight[u >> 4] = weight.get(u >> 4, 0) + text_weight(u)
    heavy = [q for q in sorted(weight) if weight[q] >= MIN_UNIT_ROW]
    best = sorted(heavy, key=lambda q: -weight[q])[:MAX_UNIT_ROWS]
    back = inverse(to_uni)
    return [(q, [back.get(16 * q + n, 0) for n in range(16)]) for q in sorted(best)]


# [single-form]: KVAToUni's form at each x86-64 level, by the page's layout.
# Measured on an Intel Xeon VM, KVAToUni on each page's own text, million
# units per second (the best of two or three rounds of three):
#   x86-64 (SSE2, no byte shuffle: the bytes outside the offset ranges are
#   looked up): whole-stride lookups 2900-3100 on every page; the ranges and
#   patches 1700-2200 on 1250, 1254, 1256, 1257 and 1258, 3900 on 1255, 4200
#   on 1253, 4300 on 1251, 4800 on 874, 5400-6500 on 1252 (against 3070,
#   2860, 2900, 3000 and 2950 by lookups). The ranges are kept where they
#   hold at least FORM_SHARE of the page's letters above ASCII, weighted as
#   in text (text_weight): 1252 0.71, 1253 0.73, 874 0.82, 1251 0.57, 1255
#   0.53 against 1254 0.47 and 0.30 down to 0.01 on the others.
#   x86-64-v2 (16-byte shuffles): the row kernel gains where few rows are
#   table rows, 3750 on 1254 (4 table rows) against 3300 by lookups; by 5 or
#   more it loses to the lookups (2100-2760 against 3300) or to the ranges
#   (874: 3100 against 3750, 1251: 3660 against 4050).
#   x86-64-v3 (32-byte shuffles): the row kernel gains up to 6 table rows
#   (1258: 4620 against 3400 by lookups, 1254: 6690, 1251: 6640 against 4440
#   by ranges, 1253: 4630 against 4390); with 7 it loses to the ranges (1255:
#   3720 against 4400) and with 8 to the lookups (2960-3080 against
#   3190-3220).
FORM_RANGES, FORM_LOOKUPS, FORM_ROWS = 0, 1, 2
FORM_NAMES = ("Ranges", "Lookups", "Rows")
FORM_SHARE = 0.50
LEVELS = ("x86-64", "x86-64-v2", "x86-64-v3")
V2_ROWS = 4   # the most table rows for which level 2 takes the row kernel
V3_ROWS = 6   # and level 3 (with more, it takes level 1's form)


def letters_in_ranges(to_uni, ranges):
    """The share of the page's letters above ASCII, weighted as in text,
    that its offset ranges hold."""
    def weight(b):
        return text_weight(to_uni[b]) if to_uni[b] else 0

    total = sum(weight(b) for b in range(0x80, 0x100))
    held = sum(weight(b) for b in range(0x80, 0x100) if any(f <= b <= l for f, l, _ in ranges))
    return held / total if total else 1.0


def to_uni_forms(to_uni, ranges, rows):
    """[single-form]: the form of each level of LEVELS."""
    table_rows = len(rows[2])
    level1 = FORM_RANGES if letters_in_ranges(to_uni, ranges) >= FORM_SHARE else FORM_LOOKUPS
    level2 = FORM_ROWS if level1 == FORM_LOOKUPS and table_rows <= V2_ROWS else level1
    level3 = FORM_ROWS if table_rows <= V3_ROWS else level1
    return [level1, level2, level3]


def row_unit(rows, b):
    """The unit of byte b by the row kernel's data, as the kernels form it."""
    add, high, table_rows, lo, hi = rows
    r, n = b >> 4, b & 0xF
    if r in table_rows:
        t = table_rows.index(r)
        return hi[t][n] << 8 | lo[t][n]
    return high[r] << 8 | ((b + add[r]) & 0xFF)


def notice(page):
    """The second marker: what the module converts, and which of the codec's
    bytes it leaves without a mapping."""
    text = "Code page %d to and from Unicode" % page.number
    dropped = ["0x%02X" % d.byte for d in sorted(page.deviations, key=lambda d: d.byte) if d.unit == 0]
    if dropped:
        listed = dropped[0] if len(dropped) == 1 else ", ".join(dropped[:-1]) + " and " + dropped[-1]
        text += ", without " + listed
    return text


def markers(page):
    return ["VeRsIoN=1.00, %sW16" % page.module, "NoTiCe=" + notice(page)]


def c_string(s, nul):
    """A C string literal of s, with an explicit NUL after it when nul."""
    if not all(0x20 <= ord(c) < 0x7F and c not in '"\\?' for c in s):
        raise Failure("marker %r: only plain printable ASCII is written" % s)
    return '"%s%s"' % (s, "\\0" if nul else "")


def relative_path(page):
    return "plugins/%s/page_%d.h" % (page.module.lower(), page.number)


def render_kernels(ranges, rows, urows, forms):
    """The page's kernel data ([single-kernels] in single.h) as C++."""
    add, high, table_rows, lo, hi = rows

    def hexes(values):
        return ", ".join("0x%02X" % v for v in values)

    out = ["inline constexpr Kernels kernels = {",
           "    // [single-ranges]: first byte, last byte, offset.",
           "    {%d, {%s}}," % (len(ranges), ", ".join(
               "{0x%02X, 0x%02X, 0x%04X}" % r for r in ranges)),
           "    // [single-rows]: add and high byte of each row, the table rows, their",
           "    // low and high bytes.",
           "    {{%s}," % hexes(add),
           "     {%s}," % hexes(high),
           "     %d, {%s}," % (len(table_rows), hexes(table_rows)),
           "     {"]
    out += ["      {%s}," % hexes(v) for v in lo]
    out += ["     },", "     {"]
    out += ["      {%s}," % hexes(v) for v in hi]
    out += ["     }},",
            "    // [single-unit-rows]: the rows (unit >> 4), the bytes of their units.",
            "    {%d, {%s}," % (len(urows), ", ".join("0x%03X" % q for q, _ in urows)),
            "     {"]
    out += ["      {%s}," % hexes(v) for _, v in urows]
    out += ["     }},",
            "    // [single-form]: KVAToUni's form at %s." % ", ".join(LEVELS),
            "    {%s}," % ", ".join("ToUniForm::" + FORM_NAMES[f] for f in forms),
            "};", ""]
    return "\n".join(out)


def render(page, to_uni, index_1, index_2, ranges, rows, urows, forms):
    mapped = sum(1 for u in to_uni if u)
    if page.deviations:
        source = "Python's %s codec with %d deviations (gen/make_pages.py)" % (
            page.codec, len(page.deviations))
    else:
        source = "Python's %s codec, no deviation" % page.codec
    guard = "KVA_PAGE_%d_H" % page.number
    marks = markers(page)
    size = sum(len(m) + 1 for m in marks)

    out = [
        "// Generated by %s: %s; do not edit." % (PROG, COMMAND),
        "// Code page %d (%s): %s." % (page.number, page.module, source),
        "// %d mapped bytes; toUni 256 units, index_1 256 entries, index_2 %d bytes;"
        % (mapped, len(index_2)),
        "// kernels: %d offset ranges, %d table rows, %d unit rows." % (len(ranges), len(rows[2]), len(urows)),
        "#ifndef %s" % guard,
        "#define %s" % guard,
        "",
        '#include "single.h"',
        "",
        "namespace kva::single::cp%d {" % page.number,
        "",
        carray.c_array("unicode", "toUni", to_uni, per_line=8, width=6,
                       storage="inline constexpr"),
        carray.c_array("int16_t", "index_1", index_1, per_line=8, width=4,
                       storage="inline constexpr"),
        carray.c_array("uint8_t", "index_2", index_2, per_line=12, width=4,
                       storage="inline constexpr"),
        render_kernels(ranges, rows, urows, forms),
        "// The module's marker strings, which no code reads.",
        "inline constexpr Markers<%d> markers = {%s};" % (
            size, " ".join(c_string(m, i + 1 < len(marks)) for i, m in enumerate(marks))),
        "",
        "inline constexpr Page page = {%d, {toUni, index_1, index_2}, kernels};" % page.number,
        "",
        "} // namespace kva::single::cp%d" % page.number,
        "",
        "#endif // %s" % guard,
        "",
    ]
    return "\n".join(out)


def parse_back(text):
    """The three arrays and the kernel data as the C++ compiler reads them
    from the emitted text."""
    def numbers(s):
        return [int(v, 0) for v in re.findall(r"-?(?:0x[0-9A-F]+|\d+)", s)]

    arrays = {}
    for name, body in re.findall(r"(toUni|index_1|index_2)\[\d+\] = \{(.*?)\};", text, re.S):
        arrays[name] = numbers(body)
    body = re.search(r"inline constexpr Kernels kernels = \{\n(.*?)\n\};", text, re.S).group(1)
    lines = [ln for ln in body.split("\n") if not ln.strip().startswith("//")]
    count, *flat = numbers(lines[0])
    ranges = [tuple(flat[k:k + 3]) for k in range(0, len(flat), 3)]
    if len(ranges) != count:
        raise Failure("the emitted kernels hold %d offset ranges, not %d" % (len(ranges), count))
    add, high = numbers(lines[1]), numbers(lines[2])
    n_rows, *table_rows = numbers(lines[3])
    cut = next(k for k in range(4, len(lines)) if lines[k].strip() == "}},")
    planes = "\n".join(lines[4:cut + 1])
    lo_text, hi_text = re.findall(r"\{\n(.*?)\n\s*\}", planes, re.S)
    n_urows, *urow_ids = numbers(lines[cut + 1])
    form_at = next(k for k in range(cut + 1, len(lines)) if "ToUniForm::" in lines[k])
    urow_bytes = [numbers(ln) for ln in lines[cut + 3:form_at] if ln.strip().startswith("{")]
    forms = re.fullmatch(r"\s*\{((?:ToUniForm::\w+(?:, )?)*)\},", lines[form_at])
    names = forms.group(1).split(", ") if forms else []
    if form_at != len(lines) - 1 or len(names) != len(LEVELS) or \
            any(n[len("ToUniForm::"):] not in FORM_NAMES for n in names):
        raise Failure("the emitted kernels' forms are malformed: %r" % lines[form_at])
    forms = [FORM_NAMES.index(n[len("ToUniForm::"):]) for n in names]
    if not n_urows == len(urow_ids) == len(urow_bytes):
        raise Failure("the emitted kernels hold %d unit rows, not %d" % (len(urow_ids), n_urows))
    urows = list(zip(urow_ids, urow_bytes))
    lo = [numbers(ln) for ln in lo_text.split("\n")]
    hi = [numbers(ln) for ln in hi_text.split("\n")]
    if not n_rows == len(table_rows) == len(lo) == len(hi):
        raise Failure("the emitted kernels hold %d table rows, not %d" % (len(table_rows), n_rows))
    return (arrays["toUni"], arrays["index_1"], arrays["index_2"], ranges, (add, high, table_rows, lo, hi),
            urows, forms)


def check(page, text, to_uni):
    """Every byte and every unit through the emitted tables, and every byte
    through the emitted kernel data."""
    got_uni, got_1, got_2, ranges, rows, urows, forms = parse_back(text)
    if len(got_uni) != 256 or len(got_1) != 256:
        raise Failure("the emitted toUni or index_1 is not 256 entries long")
    for b in range(256):
        if got_uni[b] != to_uni[b]:
            raise Failure("byte 0x%02X: the emitted toUni gives U+%04X, want U+%04X"
                          % (b, got_uni[b], to_uni[b]))
    for h in range(256):
        if not 0 <= got_1[h] <= len(got_2) - BLOCK:
            raise Failure("high byte 0x%02X: its block at %d leaves index_2" % (h, got_1[h]))
    want = inverse(to_uni)
    for u in range(UNITS):
        got = lookup_byte(got_1, got_2, u)
        if got != want.get(u, 0):
            raise Failure("U+%04X: the emitted tables give 0x%02X, want 0x%02X"
                          % (u, got, want.get(u, 0)))
    # [single-ranges]: every byte of a range maps to itself plus the offset,
    # so every unit of the shifted range maps back.
    if len(ranges) > MAX_RANGES:
        raise Failure("%d offset ranges: the kernels take at most %d" % (len(ranges), MAX_RANGES))
    for first, last, offset in ranges:
        for b in range(first, last + 1):
            if to_uni[b] == 0 or to_uni[b] != (b + offset) & 0xFFFF:
                raise Failure("offset range 0x%02X..0x%02X: byte 0x%02X gives U+%04X, not the byte plus 0x%04X"
                              % (first, last, b, to_uni[b], offset))
        if not 1 <= first <= last <= 0xFF or to_uni[last] - to_uni[first] != last - first:
            raise Failure("offset range 0x%02X..0x%02X: not a run of bytes and units" % (first, last))
    # [single-rows]: every byte by the row kernel's data, byte 0 to 0.
    add, high, table_rows, lo, hi = rows
    if len(add) != ROWS or len(high) != ROWS or table_rows != sorted(set(table_rows)) \
            or any(not 0 <= r < ROWS for r in table_rows) \
            or any(len(v) != 16 for v in lo + hi):
        raise Failure("the emitted row kernel data are malformed")
    for b in range(256):
        if row_unit(rows, b) != to_uni[b]:
            raise Failure("byte 0x%02X: the emitted row kernel data give U+%04X, want U+%04X"
                          % (b, row_unit(rows, b), to_uni[b]))
    # [single-unit-rows]: every unit of a row to its byte, 0 where it has none.
    if len(urows) > MAX_UNIT_ROWS or [q for q, _ in urows] != sorted({q for q, _ in urows}):
        raise Failure("the emitted unit rows are malformed")
    if forms != to_uni_forms(to_uni, ranges, rows):
        raise Failure("the emitted kernels' forms are not those that the page's layout gives")
    for q, values in urows:
        if not 0 <= q < UNITS // 16 or len(values) != 16:
            raise Failure("the emitted unit row 0x%X is malformed" % q)
        for n in range(16):
            if values[n] != want.get(16 * q + n, 0):
                raise Failure("U+%04X: the emitted unit rows give 0x%02X, want 0x%02X"
                              % (16 * q + n, values[n], want.get(16 * q + n, 0)))


def generate(page):
    """The header of one page, checked."""
    to_uni = intended_map(page)
    index_1, index_2 = build_tables(to_uni)
    ranges = offset_ranges(to_uni)
    rows = row_kernel(to_uni)
    text = render(page, to_uni, index_1, index_2, ranges, rows, unit_rows(to_uni, ranges),
                  to_uni_forms(to_uni, ranges, rows))
    check(page, text, to_uni)
    return text


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.splitlines()[0])
    parser.add_argument("--out", metavar="DIR",
                        help="write DIR/<module>/page_<N>.h instead of into plugins/")
    parser.add_argument("--list", action="store_true", help="print the pages and write nothing")
    args = parser.parse_args(argv)
    numbers = [p.number for p in PAGES]
    modules = [p.module for p in PAGES]
    if len(set(numbers)) != len(numbers) or len(set(modules)) != len(modules):
        carray.die(PROG, "PAGES", "a number or a module is listed twice")
    if args.list:
        for p in PAGES:
            print(p.module, p.number)
        return
    texts = []
    for page in PAGES:
        try:
            texts.append((page, generate(page)))
        except Failure as e:
            carray.die(PROG, "page %d (%s)" % (page.number, page.module), str(e))
    base = args.out if args.out else os.path.join(ROOT, "plugins")
    for page, text in texts:
        path = os.path.join(base, page.module.lower(), "page_%d.h" % page.number)
        try:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            carray.write_if_changed(path, text)
        except OSError as e:
            carray.die(PROG, path, e.strerror or str(e))


if __name__ == "__main__":
    main()
