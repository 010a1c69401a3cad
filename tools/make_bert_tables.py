"""Writes python/quillex/_bert_tables.py: the character classes of BERT's basic
tokenization exactly as HuggingFace tokenizers applies them.

HuggingFace decides "control", "nonspacing mark" and "punctuation" with
Unicode category tables older than the ones Python 3.12 ships (some characters
assigned or re-categorised since then differ), lower-cases with a newer Unicode
version than Python 3.12's, and leaves one character undecomposed. Copying
Python's `unicodedata` would therefore differ on a few hundred code points, so
the classes are measured instead: every code point is put through the peer's
own normaliser and pre-tokenizer once, here, and the result is written down as
regular-expression classes.

Run it after changing the pinned tokenizers version (tests/test_bert.py checks
every code point against the installed tokenizers and fails when the tables
are stale):
    .venv/bin/python tools/make_bert_tables.py
"""

from __future__ import annotations

import pathlib
import unicodedata

import tokenizers
from tokenizers.normalizers import NFD, BertNormalizer
from tokenizers.pre_tokenizers import BertPreTokenizer

OUT = pathlib.Path(__file__).resolve().parent.parent / "python" / "quillex" / "_bert_tables.py"
SURROGATES = range(0xD800, 0xE000)
ASTRAL = "\U00010000"  # the first code point beyond the Basic Multilingual Plane


def code_points() -> list[str]:
    return [chr(cp) for cp in range(0x110000) if cp not in SURROGATES]


def ranges(chars: list[str]) -> list[tuple[int, int]]:
    out: list[list[int]] = []
    for cp in sorted(map(ord, chars)):
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return [(first, last) for first, last in out]


def escape(cp: int) -> str:
    if cp < 0x100:
        return f"\\x{cp:02x}"
    return f"\\u{cp:04x}" if cp < 0x10000 else f"\\U{cp:08x}"


def escaped(text: str) -> str:
    return "".join(escape(ord(c)) for c in text)


def regex_class(chars: list[str]) -> str:
    """The body of a regex character class, wrapped into lines of Python source."""
    parts = [escape(a) if a == b else f"{escape(a)}-{escape(b)}" for a, b in ranges(chars)]
    lines, line = [], ""
    for part in parts:
        if len(line) + len(part) > 84:
            lines.append(line)
            line = ""
        line += part
    lines.append(line)
    if not parts:
        return '""'
    return "(\n" + "".join(f'    r"{text}"\n' for text in lines) + ")"


def measure() -> dict[str, object]:
    def normalizer(**flags: bool) -> BertNormalizer:
        options = {"clean_text": False, "handle_chinese_chars": False, "strip_accents": False, "lowercase": False}
        return BertNormalizer(**(options | flags))

    clean = normalizer(clean_text=True)
    chinese = normalizer(handle_chinese_chars=True)
    strip = normalizer(strip_accents=True)
    lower = normalizer(lowercase=True)
    pre = BertPreTokenizer()
    nfd = NFD()

    removed, cjk, marks, punctuation = [], [], [], []
    # Python lower-cases a capital sigma by its context (final sigma); the
    # peer always gives the plain small sigma, which no one-character probe shows.
    lowered = {0x03A3: "\u03c3"}
    for c in code_points():
        # The characters that cleaning turns into spaces are not listed: once
        # the deleted ones are gone, they are exactly what str.split() splits at.
        if clean.normalize_str(c) == "":
            removed.append(c)
        if chinese.normalize_str(c) == f" {c} ":
            cjk.append(c)
        # A mark is a character that decomposes to itself and that stripping
        # accents deletes.
        if nfd.normalize_str(c) == c and strip.normalize_str(c) == "":
            marks.append(c)
        if [word for word, _ in pre.pre_tokenize_str(f"a{c}a")] == ["a", c, "a"]:
            punctuation.append(c)
        if lower.normalize_str(c) != c.lower():
            lowered[ord(c)] = lower.normalize_str(c)
    classes = {"CONTROL": removed, "CJK": cjk, "MARK": marks, "PUNCTUATION": punctuation}
    tables: dict[str, object] = {}
    for name, chars in classes.items():
        tables[name] = regex_class([c for c in chars if c < ASTRAL])
        tables[f"{name}_ASTRAL"] = regex_class([c for c in chars if c >= ASTRAL])
    tables["LOWER"] = lowered
    tables["KEEP_WHOLE"] = "".join(kept_whole(nfd))
    tables["DECOMPOSE_BEYOND_BMP"] = "".join(
        c for c in code_points() if c < ASTRAL and any(d >= ASTRAL for d in nfd.normalize_str(c))
    )
    return tables


def kept_whole(nfd: NFD) -> list[str]:
    """Characters that the peer's canonical decomposition treats as plain
    starters (left whole, no reordering of marks across them) where Python's
    decomposes them or orders marks around them by their combining class:
    mostly marks newer than the peer's tables.

    A character is one of them when the peer, on the character alone and
    between a letter and a mark of every combining class, gives what Python
    gives with the text cut at the character, and not what Python gives.
    """
    marks: dict[int, str] = {}
    for c in code_points():
        if unicodedata.combining(c) and unicodedata.normalize("NFD", c) == c:
            marks.setdefault(unicodedata.combining(c), c)

    def as_starter(text: str, c: str) -> str:
        return c.join(unicodedata.normalize("NFD", part) for part in text.split(c))

    found = []
    for c in code_points():
        if not unicodedata.combining(c) and unicodedata.normalize("NFD", c) == c:
            continue
        probes = [c] + [f"a{c}{m}" for m in marks.values()] + [f"a{m}{c}" for m in marks.values()]
        theirs = [nfd.normalize_str(text) for text in probes]
        if theirs == [as_starter(text, c) for text in probes] != [unicodedata.normalize("NFD", t) for t in probes]:
            found.append(c)
    return found


HEADER = '''"""Character classes of BERT's basic tokenization, as HuggingFace tokenizers {version} applies them.

Generated by tools/make_bert_tables.py; do not edit by hand. Each class is the
body of a regular-expression character class, in two parts: NAME holds the
characters of the Basic Multilingual Plane, NAME_ASTRAL those beyond it. (Python's
`re` tests the ranges beyond U+FFFF one by one for every character; kept apart,
they cost nothing on text that has no such character.)

- CONTROL: deleted when text is cleaned (control, format and private-use
  characters by the peer's category tables, NUL and U+FFFD). Tab, LF and CR are
  not in it: like the Unicode spaces, cleaning makes them a space.
- CJK: CJK ideographs, each made a word of its own.
- MARK: nonspacing marks, deleted after canonical decomposition when accents
  are stripped.
- PUNCTUATION: split off as words of their own (all ASCII punctuation, and the
  peer's Unicode punctuation).
- LOWER: lower-case forms where Python 3.12's str.lower() gives another one,
  code point to text: letters of a newer Unicode version, and the capital
  sigma (Python picks the final form by context, the peer never does).
- KEEP_WHOLE: characters that the peer's canonical decomposition leaves whole
  and reorders no mark across, where Python's decomposes them or reorders
  marks around them (mostly marks newer than the peer's tables).
- DECOMPOSE_BEYOND_BMP: characters of the Basic Multilingual Plane whose
  canonical decomposition holds characters beyond it (a few CJK compatibility
  ideographs).
"""
'''


def main() -> None:
    tables = measure()
    body = HEADER.format(version=tokenizers.__version__)
    for name, value in tables.items():
        if name == "LOWER":
            entries = "".join(f'    0x{cp:04X}: "{escaped(text)}",\n' for cp, text in sorted(value.items()))
            body += f"\n{name} = {{\n{entries}}}\n"
        elif name in ("KEEP_WHOLE", "DECOMPOSE_BEYOND_BMP"):
            chunks = [value[i : i + 12] for i in range(0, len(value), 12)]
            body += f"\n{name} = (\n" + "".join(f'    "{escaped(chunk)}"\n' for chunk in chunks) + ")\n"
        else:
            body += f"\n{name} = {value}\n"
    OUT.write_text(body, encoding="utf-8")
    print(f"wrote {OUT}")


if __name__ == "__main__":
    main()
