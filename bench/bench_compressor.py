"""Compressor throughput against the plain Python a user would write for the same table.

The plain code is re.sub for the two whitespace passes, then str.replace once per table
entry. For compress that is the very same transformation (str.replace replaces left to
right without overlapping and resumes after each replacement, as quillex_core does), so
the outputs must agree byte for byte, and each row says whether they did. For decompress
they differ by design: the plain code lets a later entry rewrite a long form an earlier
entry inserted (" about " -> " with respect to " -> " with respect in order to "), which
quillex_core does not. Its decompress output is therefore checked against the plain code
with that one rule added (untimed), and timed against the plain code itself.

Texts: corpus/english.txt; a generated text in which about a third of the words belong
to table phrases; English repeated to 1, 10 and 100 MB (MB/s should stay about flat).
Decompress is measured on compress output, its real input.

Run: PYTHONPATH=<build dir> python bench/bench_compressor.py [DATA_DIR]
"""

from __future__ import annotations

import pathlib
import random
import re
import sys

import quillex_core
from bench_common import data_dir, markdown_table, mb_per_s, median_seconds, skip_row

COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same output", "note")
COMPRESS_PEER = "Python re.sub + str.replace"
DECOMPRESS_PEER = "Python str.replace"

TABLE = [
    (" for your information ", " FYI "),
    (" as soon as possible ", " ASAP "),
    (" by the way ", " BTW "),
    (" with respect to ", " about "),
    (" in addition to ", " plus "),
    (" in addition, ", " also, "),
    (" please note that ", " note: "),
    (" thank you for ", " thanks for "),
    (" application development ", " app dev "),
    (" the application ", " the app "),
    (" software development ", " software dev "),
    (" the requirements ", " the reqs "),
    (" the reference ", " the ref "),
    (" the information ", " the info "),
    (" the library ", " the lib "),
    (" the libraries ", " the libs "),
    (" as well as ", " and "),
    (" in order to ", " to "),
    (" make sure that ", " ensure "),
    (" in the event that ", " if "),
    (" at this point in time ", " now "),
    (" due to the fact that ", " because "),
    (" a large number of ", " many "),
]


def plain_compress(text: str) -> str:
    text = re.sub(r"[ \t]+", " ", " " + text + " ")
    text = re.sub(r"[\r\n]+", "\n", text)
    for long_form, short_form in TABLE:
        text = text.replace(long_form, short_form)
    return text.strip(" \t\n\r")


def plain_decompress(text: str) -> str:
    for long_form, short_form in TABLE:
        text = text.replace(short_form, long_form)
    return text


def plain_decompress_guarded(text: str) -> str:
    """plain_decompress, but a match overlapping the inside of a long form inserted by an
    earlier entry (all of it but its two boundary spaces) is skipped."""
    spans: list[tuple[int, int]] = []  # insides of inserted long forms, sorted
    for long_form, short_form in TABLE:
        out, moved, copied, pos, k, shift = [], [], 0, 0, 0, 0
        while (hit := text.find(short_form, pos)) >= 0:
            while k < len(spans) and spans[k][1] <= hit:
                moved.append((spans[k][0] + shift, spans[k][1] + shift))
                k += 1
            if k < len(spans) and spans[k][0] < hit + len(short_form):
                pos = hit + 1
                continue
            out += [text[copied:hit], long_form]
            moved.append((hit + shift + 1, hit + shift + len(long_form) - 1))
            shift += len(long_form) - len(short_form)
            copied = pos = hit + len(short_form)
        moved += [(b + shift, e + shift) for b, e in spans[k:]]
        text, spans = "".join(out) + text[copied:], moved
    return text


def dense_text(size: int) -> str:
    """Prose in which about a third of the words belong to table phrases."""
    rng = random.Random(4)
    phrases = [form.strip() for pair in TABLE for form in pair]
    filler = "we need this for the team and it will run today when users ask to see".split()
    gaps = [" "] * 12 + ["  ", "\t", " \t "]
    parts, length = [], 0
    while length < size:
        words = [rng.choice(phrases) if rng.random() < 0.35 else rng.choice(filler) for _ in range(12)]
        sentence = rng.choice(gaps).join(words) + (".\n" if rng.random() < 0.7 else ".\r\n\r\n")
        parts.append(sentence)
        length += len(sentence)
    return "".join(parts)


def compare(case: str, text: str, ours, peer, peer_name: str, reference=None) -> list[dict]:
    """Our row, then the plain code's; ratio is the plain code's time over ours."""
    same = ours(text) == (reference or peer)(text)
    verdict = "yes" if same else "NO: row failed"
    note = "" if reference is None else "checked against the plain code plus the guard; timed against the plain code"
    if reference is not None and same and ours(text) != peer(text):
        note = "plain code rewrites inside inserted long forms; " + note
    ours_s = median_seconds(lambda: ours(text))
    peer_s = median_seconds(lambda: peer(text))
    size = len(text.encode("utf-8"))
    return [
        {"section": "compressor", "case": case, "tool": "quillex_core", "MB/s": mb_per_s(size, ours_s),
         "ratio": peer_s / ours_s if same else "n/a", "same output": verdict, "note": note},
        {"section": "compressor", "case": case, "tool": peer_name, "MB/s": mb_per_s(size, peer_s), "ratio": 1.0,
         "same output": verdict},
    ]


def scaling(english: str, compressor) -> list[dict]:
    """MB/s at 1, 10 and 100 MB. The calibration row round-trips the same text through
    UTF-8 (str.encode, bytes.decode): work that is linear by construction, so its own
    drop shows what the machine's memory does to any pass over a text of that size."""
    rows, base = [], {}
    for megabytes in (1, 10, 100):
        text = (english * (megabytes * 1_000_000 // len(english) + 1))[: megabytes * 1_000_000]
        runs = (("compress", "quillex_core", compressor.compress, text),
                ("decompress", "quillex_core", compressor.decompress, compressor.compress(text)),
                ("UTF-8 round trip", "Python (calibration)", lambda t: t.encode().decode(), text))
        for name, tool, operation, argument in runs:
            seconds = median_seconds(lambda: operation(argument), repeats=3)
            rate = mb_per_s(len(argument.encode()), seconds)
            base.setdefault(name, rate)
            rows.append({"section": "scaling compressor", "case": f"{name} {megabytes} MB English", "tool": tool,
                         "MB/s": rate, "note": f"{seconds:.3f} s, {rate / base[name]:.2f}x the MB/s at 1 MB"})
        del text, runs
    return rows


def measure(data: pathlib.Path) -> list[dict]:
    compressor = quillex_core.Compressor()
    rows: list[dict] = []
    corpus = pathlib.Path(data) / "corpus" / "english.txt"
    english = corpus.read_text(encoding="utf-8") if corpus.exists() else None
    if english is None:
        rows.append(skip_row("compressor", f"{corpus} missing: English and scaling rows skipped"))
    else:
        rows += compare("compress english", english, compressor.compress, plain_compress, COMPRESS_PEER)
        rows += compare("decompress compressed english", compressor.compress(english), compressor.decompress,
                        plain_decompress, DECOMPRESS_PEER, plain_decompress_guarded)

    dense = dense_text(1_000_000)
    rows += compare("compress phrase-dense text", dense, compressor.compress, plain_compress, COMPRESS_PEER)
    rows += compare("decompress compressed phrase-dense text", compressor.compress(dense), compressor.decompress,
                    plain_decompress, DECOMPRESS_PEER, plain_decompress_guarded)
    if english is not None:
        rows += scaling(english, compressor)
    return rows


def main() -> None:
    print(markdown_table(measure(data_dir(sys.argv)), COLUMNS))


if __name__ == "__main__":
    main()
