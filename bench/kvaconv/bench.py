#!/usr/bin/env python3
"""Times kvaconv against iconv(1), ICU's uconv and cat on 256 MiB texts, side
by side in one run, and reports wall times (median of 3), ratios and peak
memory (from /usr/bin/time -v).

The texts, made here from word lists by a fixed pseudo-random sequence:
  english   code page 1252 English with typographic quotes, apostrophes,
            dashes and ellipses, as word processors write them (CR LF)
  french    code page 1252 French and German sentences, heavy in accents,
            guillemets, oe ligatures and sharp s
  mixed     UTF-8 Latin, Greek and Cyrillic sentences, a third each, for the
            case mappers
Their UTF-8 and UTF-16LE forms are written by Python's own codecs. Every
file lives in one folder, on one disk; each command reads it as FILE and
writes its standard output to a file there, removed before every run; one
run of each command first warms the page cache.

Targets: decode and encode at least 3 times as fast as both iconv and
uconv and at most 3 times cat's wall time; map at least 5 times as fast as
uconv (which does full case mapping, a larger job); kvaconv's peak memory
under 16 MiB. The exit status is 0 when all are met, 1 when one is missed,
2 when something could not be run. --smoke (a quick check that the script
and its commands run, on small texts) checks outputs but judges no target.

    bench/kvaconv/bench.py [--kvaconv PATH] [--dir DIR] [--size MIB] [--runs N] [--smoke]

Without --kvaconv it uses build/release/bin/kvaconv, building it first with
the release preset when it is missing.
"""

import argparse
import filecmp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MIB = 1 << 20
TIME = "/usr/bin/time"
CHUNK_CHARS = 1 << 20  # characters generated, then repeated to the size

ENGLISH = ("the of and to in is that it was for on are as with his they at be this from have or by one "
           "had not but what all were when we there can an your which their said if do will each about "
           "how up out them then she many some so these would other into has more her two like him see "
           "time could no way than first been call who its now find long down day did get come made may "
           "part report market quarter meeting office customer project budget review").split()
CONTRACTIONS = ["it\u2019s", "don\u2019t", "we\u2019re", "they\u2019ve", "isn\u2019t", "company\u2019s",
                "you\u2019ll", "can\u2019t"]
FRENCH = ("le la les un une des et est dans pour que qui sur avec pas plus être été très année "
          "élève café façon déjà où à côté leçon cœur œuvre sœur fenêtre hôtel théâtre goût naïf "
          "garçon français première réunion société équipe étude").split()
GERMAN = ("der die das und ist nicht mit für auf ein eine über größer schön Straße Mädchen Fräulein "
          "Bücher müssen können würde Äpfel Öl Übung heißen weiß Grüße später Brücke fließen "
          "Gemüse Käse Tür").split()
GREEK = ("και το της η ο στην που με για από είναι ΑΘΗΝΑ Ελλάδα θάλασσα ήλιος πόλη άνθρωπος "
         "ΚΑΛΗΜΕΡΑ Δημοκρατία ιστορία γλώσσα μουσική Ευρώπη ΟΥΡΑΝΟΣ ζωή").split()
CYRILLIC = ("и в не на что он с как это по но из у за МОСКВА Россия город человек время "
            "жизнь ДЕНЬ работа слово земля Вопрос НАРОД").split()


def sentence(rng, words, n):
    return " ".join(rng.choice(words) for _ in range(n))


def chunk_of(rng, next_sentence):
    """CHUNK_CHARS characters or a little more of next_sentence(rng)'s
    sentences, with a line end after a fifth of them."""
    parts = []
    size = 0
    while size < CHUNK_CHARS:
        s = next_sentence(rng)
        if rng.random() < 0.2:
            s += "\r\n" if next_sentence is not mixed_sentence else "\n"
        parts.append(s)
        size += len(s)
    return "".join(parts)


def english_sentence(rng):
    s = sentence(rng, ENGLISH + CONTRACTIONS, rng.randint(6, 16)).capitalize()
    r = rng.random()
    if r < 0.25:
        return "\u201c" + s + ",\u201d she said \u2014 " + sentence(rng, ENGLISH, 4) + ". "
    if r < 0.35:
        return s + " \u2013 " + sentence(rng, ENGLISH, 3) + "\u2026 "
    if r < 0.45:
        return s + " \u2018" + rng.choice(ENGLISH) + "\u2019. "
    return s + ". "


def french_sentence(rng):
    if rng.random() < 0.5:
        return ("\u00ab " + sentence(rng, FRENCH, rng.randint(5, 14)).capitalize() +
                " \u00bb, dit l\u2019\u00e9l\u00e8ve \u2014 ")
    return "\u201e" + sentence(rng, GERMAN, rng.randint(5, 14)).capitalize() + "\u201c, sagte er. "


def mixed_sentence(rng):
    words = [rng.choice([ENGLISH, FRENCH]), GREEK, CYRILLIC][rng.randrange(3)]
    return sentence(rng, words, rng.randint(5, 14)).capitalize() + ". "


def english_chunk(rng):
    return chunk_of(rng, english_sentence)


def french_chunk(rng):
    return chunk_of(rng, french_sentence)


def mixed_chunk(rng):
    return chunk_of(rng, mixed_sentence)


def write_repeated(path, chunk, encoding, size_chars):
    """Writes size_chars characters of chunk repeated, in encoding."""
    whole, rest = divmod(size_chars, len(chunk))
    data = chunk.encode(encoding)
    with open(path, "wb") as f:
        for _ in range(whole):
            f.write(data)
        f.write(chunk[:rest].encode(encoding))


def make_texts(work, size):
    """The input files and, for checking map, the expected output of a
    chunk. Returns {name: path}, {name: chunk}."""
    files, chunks = {}, {}
    for name, make, encodings in [("english", english_chunk, ["cp1252", "utf-8", "utf-16-le"]),
                                  ("french", french_chunk, ["cp1252", "utf-8", "utf-16-le"]),
                                  ("mixed", mixed_chunk, ["utf-8", "utf-16-le"])]:
        chunk = make(random.Random(name))
        chunks[name] = chunk
        # The first form is size bytes: 1 byte a character in code page
        # 1252; in UTF-8 (mixed) as many characters as fit.
        if encodings[0] == "cp1252":
            chars = size
        else:
            data = chunk.encode("utf-8")
            whole, rest = divmod(size, len(data))
            chars = whole * len(chunk) + len(data[:rest].decode("utf-8", errors="ignore"))
        for enc in encodings:
            path = os.path.join(work, "%s.%s" % (name, enc.replace("-", "")))
            write_repeated(path, chunk, enc, chars)
            files[(name, enc)] = path
    return files, chunks


def timed(argv, out):
    """argv with standard output to out (removed first, outside the
    timing), under /usr/bin/time -v; (wall seconds, peak resident KiB)."""
    if os.path.exists(out):
        os.remove(out)
    report = out + ".time"
    cmd = [TIME, "-v", "-o", report, "sh", "-c", 'out=$1; shift; exec "$@" > "$out"', "sh", out] + argv
    start = time.perf_counter()
    proc = subprocess.run(cmd, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        print("bench: %s failed with status %d: %s" % (" ".join(argv), proc.returncode,
                                                      proc.stderr.decode(errors="replace").strip()[-500:]))
        sys.exit(2)
    peak = 0
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1])
    os.remove(report)
    return wall, peak


def find_kvaconv(path):
    if path:
        return os.path.abspath(path)
    path = os.path.join(ROOT, "build", "release", "bin", "kvaconv")
    if not os.path.exists(path):
        print("bench: building the release preset", flush=True)
        subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    return path


def jobs(files, kvaconv):
    """(job, text, input, {tool: argv}, check) for every row; check is
    'iconv' (kvaconv's output must equal iconv's) or a case mapping."""
    rows = []
    for text in ("english", "french"):
        cp, u8, u16 = files[(text, "cp1252")], files[(text, "utf-8")], files[(text, "utf-16-le")]
        rows += [
            ("decode", text, cp, {"kvaconv": [kvaconv, "decode", "CPWEST", cp],
                                  "iconv": ["iconv", "-f", "CP1252", "-t", "UTF-8", cp],
                                  "uconv": ["uconv", "-f", "windows-1252", "-t", "UTF-8", cp],
                                  "cat": ["cat", cp]}, "iconv"),
            ("decode -f utf16le", text, cp, {"kvaconv": [kvaconv, "decode", "-f", "utf16le", "CPWEST", cp],
                                             "iconv": ["iconv", "-f", "CP1252", "-t", "UTF-16LE", cp],
                                             "uconv": ["uconv", "-f", "windows-1252", "-t", "UTF-16LE", cp],
                                             "cat": ["cat", cp]}, "iconv"),
            ("encode", text, u8, {"kvaconv": [kvaconv, "encode", "CPWEST", u8],
                                  "iconv": ["iconv", "-f", "UTF-8", "-t", "CP1252", u8],
                                  "uconv": ["uconv", "-f", "UTF-8", "-t", "windows-1252", u8],
                                  "cat": ["cat", u8]}, "iconv"),
            ("encode -f utf16le", text, u16, {"kvaconv": [kvaconv, "encode", "-f", "utf16le", "CPWEST", u16],
                                              "iconv": ["iconv", "-f", "UTF-16LE", "-t", "CP1252", u16],
                                              "uconv": ["uconv", "-f", "UTF-16LE", "-t", "windows-1252", u16],
                                              "cat": ["cat", u16]}, "iconv"),
        ]
    u8, u16 = files[("mixed", "utf-8")], files[("mixed", "utf-16-le")]
    for plugin, how in (("CASELO", "lower"), ("CASEHI", "upper")):
        rows += [
            ("map " + plugin, "mixed", u8, {"kvaconv": [kvaconv, "map", plugin, u8],
                                           "uconv": ["uconv", "-f", "UTF-8", "-t", "UTF-8", "-x", how, u8],
                                           "cat": ["cat", u8]}, (how, "utf-8")),
            ("map -f utf16le " + plugin, "mixed", u16,
             {"kvaconv": [kvaconv, "map", "-f", "utf16le", plugin, u16],
              "uconv": ["uconv", "-f", "UTF-16LE", "-t", "UTF-16LE", "-x", how, u16],
              "cat": ["cat", u16]}, (how, "utf-16-le")),
        ]
    return rows


# Characters of the texts that the case plug-ins leave as they are, though
# Python maps them (docs/case.md has the reasons).
UNMAPPED = {"upper": {"\u03c2"}, "lower": set()}  # FINAL SIGMA


def check_map(out, chunk, how, encoding):
    """The first chunk of kvaconv's output against the simple, one-to-one
    mapping of each character (Python's, where it maps one character to
    one; such characters are the only ones in the texts)."""
    mapped = "".join(c if c in UNMAPPED[how] else (c.lower() if how == "lower" else c.upper()) for c in chunk)
    assert len(mapped) == len(chunk), "a character of the text maps to several"
    want = mapped.encode(encoding)
    with open(out, "rb") as f:
        got = f.read(len(want))
    return got == want[: len(got)] and len(got) > 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--kvaconv", help="the kvaconv binary (default: the release build)")
    ap.add_argument("--dir", help="folder for the texts and outputs (default: a new one under $TMPDIR)")
    ap.add_argument("--size", type=int, default=256, help="size of each text in MiB (default 256)")
    ap.add_argument("--runs", type=int, default=3, help="timed runs of each command (default 3)")
    ap.add_argument("--smoke", action="store_true", help="check that everything runs; judge no target")
    args = ap.parse_args()
    for tool in (TIME, shutil.which("iconv"), shutil.which("uconv")):
        if not tool or not os.access(tool, os.X_OK):
            print("bench: /usr/bin/time, iconv and uconv are needed (Debian packages time, libc-bin, "
                  "icu-devtools; scripts/setup installs them)")
            return 2
    kvaconv = find_kvaconv(args.kvaconv)
    if not os.access(kvaconv, os.X_OK):
        print("bench: %s is not an executable" % kvaconv)
        return 2

    work = args.dir or tempfile.mkdtemp(prefix="kvaconv-bench-")
    os.makedirs(work, exist_ok=True)
    results = []
    wrong = []
    try:
        files, chunks = make_texts(work, args.size * MIB)
        for job, text, src, tools, check in jobs(files, kvaconv):
            outs = {t: os.path.join(work, "out-" + t) for t in tools}
            for t, argv in tools.items():
                timed(argv, outs[t])  # warm-up, and the output checked below
            if check == "iconv":
                if not filecmp.cmp(outs["kvaconv"], outs["iconv"], shallow=False):
                    wrong.append("%s %s: kvaconv's output differs from iconv's" % (job, text))
            elif not check_map(outs["kvaconv"], chunks[text], *check):
                wrong.append("%s %s: kvaconv's output is not the simple case mapping" % (job, text))
            walls = {t: [] for t in tools}
            peaks = {t: 0 for t in tools}
            for _ in range(args.runs):
                for t, argv in tools.items():
                    w, p = timed(argv, outs[t])
                    walls[t].append(w)
                    peaks[t] = max(peaks[t], p)
            for p in outs.values():
                os.remove(p)
            results.append((job, text, os.path.getsize(src), {t: statistics.median(w) for t, w in walls.items()},
                            peaks))
    finally:
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)

    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("kvaconv against iconv(1), uconv and cat: %d MiB texts, wall seconds, median of %d runs; "
          "load average before the table: %s; %d cores" % (args.size, args.runs, load, os.cpu_count()))
    head = "%-30s %-8s %9s %9s %9s %9s %8s %8s %8s %9s %9s %9s" % (
        "job", "text", "kvaconv", "iconv", "uconv", "cat", "/iconv", "/uconv", "x cat", "kva KiB",
        "iconv KiB", "uconv KiB")
    print(head)
    misses = []
    for job, text, size, wall, peak in results:
        k = wall["kvaconv"]
        vs_iconv = wall["iconv"] / k if "iconv" in wall else None
        vs_uconv = wall["uconv"] / k
        x_cat = k / wall["cat"]

        def f(v, fmt="%9.3f"):
            return fmt % v if v is not None else " " * len(fmt % 0)

        print("%-30s %-8s %s %s %s %s %s %s %s %9d %s %9d" % (
            "kvaconv " + job, text, f(k), f(wall.get("iconv")), f(wall["uconv"]), f(wall["cat"]),
            f(vs_iconv, "%7.1fx"), f(vs_uconv, "%7.1fx"), f(x_cat, "%7.2fx"), peak["kvaconv"],
            f(peak.get("iconv"), "%9d"), peak["uconv"]))
        if job.startswith("map"):
            if vs_uconv < 5:
                misses.append("%s %s: %.1fx uconv, want at least 5x" % (job, text, vs_uconv))
        else:
            if vs_iconv < 3:
                misses.append("%s %s: %.1fx iconv, want at least 3x" % (job, text, vs_iconv))
            if vs_uconv < 3:
                misses.append("%s %s: %.1fx uconv, want at least 3x" % (job, text, vs_uconv))
            if x_cat > 3:
                misses.append("%s %s: %.2fx cat's time, want at most 3x" % (job, text, x_cat))
        if peak["kvaconv"] >= 16 * 1024:
            misses.append("%s %s: peak memory %d KiB, want under 16 MiB" % (job, text, peak["kvaconv"]))
    print("/iconv, /uconv: how many times as fast as iconv(1) and uconv; x cat: kvaconv's time over cat's.")
    print("uconv -x lower / -x upper does full case mapping (with context, one character to several), "
          "a larger job than CASELO's and CASEHI's one unit to one.")
    for w in wrong:
        print("WRONG: " + w)
    if wrong:
        return 1
    if args.smoke:
        print("smoke run: outputs checked, targets not judged")
        return 0
    for m in misses:
        print("MISSED: " + m)
    print("targets: %s" % ("all met" if not misses else "%d missed" % len(misses)))
    return 0 if not misses else 1


if __name__ == "__main__":
    sys.exit(main())
