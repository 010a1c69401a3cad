"""BERT's basic tokenization, the step before WordPiece, so that the engine's
WordPiece gives the ids of HuggingFace's BERT tokenizers.

The engine's `WordPieceTokenizer` splits words at ASCII whitespace only and
folds no case. BERT first cleans and splits the text; `normalize` does that
and returns the words joined by single spaces, ready for the engine:

>>> normalize("Héllo, WORLD!  naïve café")
'hello , world ! naive cafe'
>>> normalize("東京タワー")
'東 京 タワー'

Step by step, as HuggingFace's BertNormalizer and BertPreTokenizer do it:

1. The special tokens [PAD], [UNK], [CLS], [SEP] and [MASK], written in the
   text exactly so, stay whole words (the peer matches them before anything
   else); the text between them is handled piece by piece.
2. Clean: control, format and private-use characters, NUL and U+FFFD are
   deleted; tab, LF, CR and the Unicode spaces separate words. (Vertical tab,
   form feed and U+0085 count as control characters: they are deleted and
   separate nothing.)
3. With `lowercase` (the uncased models): canonical decomposition, nonspacing
   marks deleted, then lower case.
4. Words: runs between spaces, with each punctuation character and each CJK
   ideograph a word of its own.
5. A word longer than 100 characters becomes "[UNK]", which the engine finds
   in a BERT vocabulary at id 100: the peer's WordPiece gives one unknown token
   for such a word instead of splitting it.

The character classes come from `_bert_tables`, measured on the peer itself.
Every step is a bulk `re`/`str` operation over the whole text, never a loop
over characters. Two kinds of characters take separate passes, only when the
text holds any: characters beyond U+FFFF (in a class, Python's `re` tests
their ranges one by one for every character, so they get classes of their
own, applied to their runs alone), and the few that need a table (lower-case
forms Python does not know, characters the peer does not decompose).
"""

from __future__ import annotations

import re
import string
import unicodedata
from collections.abc import Callable

from quillex import _bert_tables as tables

SPECIAL_TOKENS = ("[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]")
MAX_WORD_CHARS = 100
UNKNOWN_WORD = "[UNK]"

_SPECIAL = re.compile("(" + "|".join(map(re.escape, SPECIAL_TOKENS)) + ")")
_ASTRAL = re.compile("[\U00010000-\U0010ffff]")
_ASTRAL_RUNS = re.compile("([\U00010000-\U0010ffff]+)")

_MARK = re.compile(f"[{tables.MARK}]+")
# Punctuation and CJK ideographs both become words of their own. Putting
# spaces around CJK ideographs after decomposition and lower-casing, not
# before as the peer does, changes nothing: neither step takes a character
# into or out of these classes (a few CJK compatibility ideographs decompose
# into ideographs beyond U+FFFF, which the pass for those characters spaces),
# or reorders across a character of canonical combining class 0.
_OWN_WORD = re.compile(f"([{tables.PUNCTUATION}{tables.CJK}])")

_CONTROL_ASTRAL = re.compile(f"[{tables.CONTROL_ASTRAL}]+")
_MARK_ASTRAL = re.compile(f"[{tables.MARK_ASTRAL}]+")
_OWN_WORD_ASTRAL = re.compile(f"[{tables.PUNCTUATION_ASTRAL}{tables.CJK_ASTRAL}]")

_LOWER = str.maketrans({chr(cp): text for cp, text in tables.LOWER.items()})

# Characters that the peer's decomposition leaves whole and reorders no mark
# across stand in as private-use characters (which Python's decomposition
# also leaves alone, and which cleaning has deleted from the text) while
# Python decomposes the text.
_PLACEHOLDERS = "".join(chr(0xE000 + i) for i in range(len(tables.KEEP_WHOLE)))
_TO_PLACEHOLDER = str.maketrans(tables.KEEP_WHOLE, _PLACEHOLDERS)
_FROM_PLACEHOLDER = str.maketrans(_PLACEHOLDERS, tables.KEEP_WHOLE)
_PLACEHOLDER_RUN = re.compile(f"[{_PLACEHOLDERS}]+")

# One scan deletes the control characters and finds the characters of the
# tables, in runs; common text has none of them, so the scan costs what
# deleting the control characters alone would.
_TABLE_CHARS = "".join(
    sorted(c for c in {*map(chr, tables.LOWER), *tables.KEEP_WHOLE, *tables.DECOMPOSE_BEYOND_BMP} if c < "\U00010000")
)
_DECOMPOSE_BEYOND_BMP = re.compile(f"[{tables.DECOMPOSE_BEYOND_BMP}]")
_CONTROL_OR_TABLE_RUN = re.compile(f"[{tables.CONTROL}{re.escape(_TABLE_CHARS)}]+")
_CONTROL = re.compile(f"[{tables.CONTROL}]+")

# The ASCII control characters that are deleted (tab, LF and CR are spaces,
# at which str.split() splits anyway), and the ASCII punctuation: on ASCII
# text, small classes are faster than the Unicode ones.
_ASCII_CONTROL = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]+")
_ASCII_OWN_WORD = re.compile(f"([{re.escape(string.punctuation)}])")
# Runs of what the Unicode passes must see: characters beyond ASCII, and the
# ASCII control characters (deleted there) but tab, LF and CR.
_UNICODE_RUNS = re.compile("([^\t\n\r\x20-\x7e]+)")
# Cutting out the non-ASCII runs pays when they are few: when their UTF-8
# bytes beyond one per character are under 1/_SPARSE of the characters.
_SPARSE = 16


def _on_astral_runs(text: str, change: Callable[[str], str]) -> str:
    """`text` with `change` applied to its runs of characters beyond U+FFFF.

    All runs go through one call, joined by LF, which every change here leaves
    alone: no Python call per run.
    """
    parts = _ASTRAL_RUNS.split(text)  # odd positions hold the runs
    if len(parts) > 1:
        parts[1::2] = change("\n".join(parts[1::2])).split("\n")
    return "".join(parts)


def _table_forms(text: str) -> str:
    """Lower-case forms from the table, and placeholders for the characters kept whole."""
    return text.translate(_TO_PLACEHOLDER).translate(_LOWER)


def _unicode_passes(runs: str, lowercase: bool) -> str:
    """The steps that need Unicode tables, on the text, or on its runs of
    characters other than printable ASCII, tab, LF and CR, joined by LF.

    Every step keeps the LFs. Working on the runs alone is exact: the
    characters between them are starters that no step changes, so no mark is
    reordered across them.
    """
    found = {"kept whole": False, "astral": False}

    def clean(run: re.Match[str]) -> str:
        part = _CONTROL.sub("", run.group())
        if not lowercase:
            return part
        # The lower-case table is applied here, before decomposition: no
        # decomposition produces or changes its characters.
        formed = _table_forms(part)
        found["kept whole"] |= _PLACEHOLDER_RUN.search(formed) is not None
        found["astral"] |= _DECOMPOSE_BEYOND_BMP.search(part) is not None
        return formed

    def clean_astral(runs: str) -> str:
        runs = _CONTROL_ASTRAL.sub("", runs)
        if not lowercase:
            return runs
        runs = _table_forms(runs)
        found["kept whole"] |= _PLACEHOLDER_RUN.search(runs) is not None
        return runs

    def words_astral(runs: str) -> str:
        if lowercase:
            runs = _MARK_ASTRAL.sub("", runs)
        return _OWN_WORD_ASTRAL.sub(r" \g<0> ", runs)

    runs = _CONTROL_OR_TABLE_RUN.sub(clean, runs)
    if _ASTRAL.search(runs):
        found["astral"] = True
        runs = _on_astral_runs(runs, clean_astral)
    if lowercase:
        if not unicodedata.is_normalized("NFD", runs):
            runs = unicodedata.normalize("NFD", runs)
        if found["kept whole"]:
            runs = _PLACEHOLDER_RUN.sub(lambda run: run.group().translate(_FROM_PLACEHOLDER), runs)
        runs = _MARK.sub("", runs)
    if found["astral"]:
        runs = _on_astral_runs(runs, words_astral)
    return runs


def _split_words(text: str, own_word: re.Pattern[str] = _OWN_WORD) -> list[str]:
    # Splitting at a capturing group and joining again is about twice as fast
    # as re.sub with a template that puts spaces around each match. Once the
    # control characters are gone, str.split() splits at exactly the
    # characters the peer treats as whitespace.
    return " ".join(own_word.split(text)).split()


def _normalize_piece(text: str, lowercase: bool) -> list[str]:
    if text.isascii():
        if not text.isprintable():  # a cheap test first: one call for each of many short texts
            text = _ASCII_CONTROL.sub("", text)
        return _split_words(text.lower() if lowercase else text, _ASCII_OWN_WORD)
    if len(text.encode()) - len(text) < len(text) // _SPARSE:
        # Mostly ASCII (English with curly quotes and dashes): the Unicode
        # passes see the runs of other characters alone.
        parts = _UNICODE_RUNS.split(text)  # odd positions hold the runs
        parts[1::2] = _unicode_passes("\n".join(parts[1::2]), lowercase).split("\n")
        text = "".join(parts)
    else:
        text = _unicode_passes(text, lowercase)
    return _split_words(text.lower() if lowercase else text)


def normalize(text: str, *, lowercase: bool = True) -> str:
    """The words of `text` as BERT's basic tokenizer makes them, joined by single spaces.

    `lowercase=True` is for uncased vocabularies (bert-base-uncased): it also
    strips accents. With `lowercase=False` (cased vocabularies) case and
    accents stay. `WordPieceTokenizer(vocab).encode(normalize(text))` gives the
    ids of HuggingFace's BERT tokenizer for `text`, without [CLS] and [SEP].
    """
    if "[" in text:
        words: list[str] = []
        for i, part in enumerate(_SPECIAL.split(text)):  # odd positions hold the special tokens
            if i % 2:
                words.append(part)
            elif part:
                words += _normalize_piece(part, lowercase)
    else:
        words = _normalize_piece(text, lowercase)
    normalized = " ".join(words)
    if len(normalized) > MAX_WORD_CHARS and max(map(len, words)) > MAX_WORD_CHARS:
        normalized = " ".join(word if len(word) <= MAX_WORD_CHARS else UNKNOWN_WORD for word in words)
    return normalized
