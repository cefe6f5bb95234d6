#!/usr/bin/env python3
"""Turns the summary that kva_bench prints into the Markdown tables of
docs/performance.md: the code page entries, the case entries and the targets
of the level, from one run.

    build/release/bench/kva_bench --benchmark_repetitions=5 \\
        --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 > run.txt
    bench/kva_bench_table.py run.txt

Reads standard input when no file is named. Standard library only."""

import re
import sys

PAGES = {
    "CPWEST": "1252", "CPEAST": "1250", "CPCYRL": "1251", "CPGREK": "1253",
    "CPTURK": "1254", "CPHEBR": "1255", "CPARAB": "1256", "CPBALT": "1257",
    "CPVIET": "1258", "CPTHAI": "874",
}
TEXTS = {
    "English": "English", "TypoEnglish": "typographic English",
    "FrenchGerman": "French and German", "PolishCzech": "Polish and Czech",
    "Russian": "Russian", "Greek": "Greek", "Turkish": "Turkish", "Hebrew": "Hebrew",
    "Arabic": "Arabic", "LithLatvian": "Lithuanian and Latvian",
    "Vietnamese": "Vietnamese", "Thai": "Thai", "Mixed": "Latin, Greek, Cyrillic",
    "GreekCyrillic": "Greek and Cyrillic",
}
ENTRIES = {"ToUni": "KVAToUni", "ToByte": "KVAToByte",
           "ToLower": "KVAToLower", "ToUpper": "KVAToUpper"}
PEERS = {"ICU": "ICU", "iconv": "iconv", "widen": "the widening limit",
         "narrow": "the narrowing limit", "memcpy": "memcpy",
         "u_strTo": "u_strTo", "u_to": "u_to"}
PAGE_COLUMNS = ["ICU", "iconv", "reference", "limit", "memcpy"]
CASE_COLUMNS = ["u_strTo", "u_to", "towcase", "reference", "memcpy"]

FIGURE = re.compile(r"(\S+) (-|\d+)(?: \(([\d.]+)x\))?")
TARGET = re.compile(r"^\s+(\w+)(?: (CP\w+))? (\w+)\s+vs (\S+)\s+>= ([\d.]+)x: (?:([\d.]+)x (met|MISSED)|not measured)")


def fail(message):
    sys.exit("kva_bench_table.py: " + message)


def parse(lines):
    level, rows, targets = None, [], []
    part = None
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("Summary (KVA_ISA="):
            level, part = line[len("Summary (KVA_ISA="):].split(")")[0], "summary"
            continue
        if line.startswith("Targets at "):
            part = "targets"
            continue
        if part == "summary" and line.startswith("To"):
            words = line.split()
            op = words.pop(0)
            page = words.pop(0) if words[0] in PAGES else ""
            text = words.pop(0)
            rest = " ".join(words)
            figures = {}
            for impl, value, ratio in FIGURE.findall(rest):
                figures["limit" if impl in ("widen", "narrow") else impl] = (value, ratio)
            rows.append((op, page, text, figures))
        elif part == "targets":
            m = TARGET.match(line)
            if m:
                targets.append(m.groups())
    if level is None or not rows:
        fail("no summary of kva_bench in the input")
    return level, rows, targets


def cell(figures, column):
    value, ratio = figures.get(column, ("-", ""))
    return value if not ratio else f"{value} ({ratio}×)"


def main():
    if len(sys.argv) > 2:
        fail("usage: kva_bench_table.py [KVA_BENCH_OUTPUT]")
    try:
        with (open(sys.argv[1], encoding="utf-8") if len(sys.argv) == 2 else sys.stdin) as f:
            level, rows, targets = parse(f)
    except OSError as e:
        fail(f"{e.filename}: {e.strerror}")

    print(f"Level {level}.\n")
    print("| Entry | Page | Text | KVA | ICU | iconv | plain loop | limit | memcpy |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for op, page, text, figures in rows:
        if op in ("ToUni", "ToByte"):
            print(f"| `{ENTRIES[op]}` | {PAGES.get(page, page)} | {TEXTS.get(text, text)} | "
                  f"{figures['KVA'][0]} | " + " | ".join(cell(figures, c) for c in PAGE_COLUMNS) + " |")
    print()
    print("| Entry | Text | KVA | u_strToLower / u_strToUpper | u_tolower / u_toupper loop "
          "| towlower / towupper loop | plain loop | memcpy |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for op, page, text, figures in rows:
        if op in ("ToLower", "ToUpper"):
            print(f"| `{ENTRIES[op]}` | {TEXTS.get(text, text)} | {figures['KVA'][0]} | "
                  + " | ".join(cell(figures, c) for c in CASE_COLUMNS) + " |")
    print()
    print("| Target | Measured | |")
    print("|---|---:|---|")
    for op, page, text, peer, want, got, verdict in targets:
        lower = op == "ToLower"
        peer_name = PEERS.get(peer, peer)
        if peer == "u_strTo":
            peer_name = "u_strToLower" if lower else "u_strToUpper"
        elif peer == "u_to":
            peer_name = "the u_tolower loop" if lower else "the u_toupper loop"
        where = f"{PAGES[page]} " if page else ""
        want_text = f"{float(want):g}"
        what = f"`{ENTRIES[op]}` {where}on {TEXTS.get(text, text)} ≥ {want_text}× {peer_name}"
        print(f"| {what} | {got + '×' if got else 'not measured'} | {verdict or 'MISSED'} |")


if __name__ == "__main__":
    main()
