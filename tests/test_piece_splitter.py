"""quillex._native.PieceSplitter against tiktoken 0.14's own splitting.

tiktoken does not expose its splitter, but its encoder can be made to show it:
an encoding whose ranks hold every character-aligned substring of a text
finds each piece of the text whole, so every piece comes back as one id, and
decoding the ids gives tiktoken's pieces. Texts are joined by a special
token, which tiktoken cuts out before it splits, so each is split alone.
"""

from __future__ import annotations

import functools
import importlib.util
import itertools
import pathlib
import subprocess
import sys
from collections.abc import Iterable, Sequence
from unittest import mock

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

tiktoken = pytest.importorskip("tiktoken")
from tiktoken_ext import openai_public  # noqa: E402

from quillex._native import PieceSplitter  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
SEP = "<|sep|>"


def published_patterns() -> dict[str, str]:
    """Each tiktoken encoding's pattern, without loading its ranks."""
    with (
        mock.patch.object(openai_public, "load_tiktoken_bpe", return_value={}),
        mock.patch.object(openai_public, "data_gym_to_mergeable_bpe_ranks", return_value={}),
    ):
        return {name: make()["pat_str"] for name, make in openai_public.ENCODING_CONSTRUCTORS.items()}


TIKTOKEN_PATTERNS = published_patterns()
# The spellings of the same patterns found in the models' own files.
GPT2 = r"""'s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+"""
GPT2_BRACKETED = r"""'s|'t|'re|'ve|'m|'ll|'d| ?[\p{L}]+| ?[\p{N}]+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+"""
LLAMA3 = (
    r"""(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*"""
    r"""|\s*[\r\n]+|\s+(?!\S)|\s+"""
)
QWEN2 = (
    r"""(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*"""
    r"""|\s*[\r\n]+|\s+(?!\S)|\s+"""
)
R50K = TIKTOKEN_PATTERNS["r50k_base"]
CL100K = TIKTOKEN_PATTERNS["cl100k_base"]
O200K = TIKTOKEN_PATTERNS["o200k_base"]

# Every pattern text that has a scanner, with the scanner's kind.
SCANNED = {
    "r50k": (R50K, "r50k"),
    "gpt2": (GPT2, "r50k"),
    "gpt2_bracketed": (GPT2_BRACKETED, "r50k"),
    "cl100k": (CL100K, "cl100k"),
    "llama3": (LLAMA3, "cl100k"),
    "qwen2": (QWEN2, "cl100k"),
    "o200k": (O200K, "o200k"),
}


def substrings(text: str) -> Iterable[str]:
    return (text[i:j] for i in range(len(text)) for j in range(i + 1, len(text) + 1))


def tiktoken_ids(pattern: str, texts: Sequence[str], ranks: dict[bytes, int]) -> list[list[int]]:
    """tiktoken's ids for each text, split alone."""
    sep_id = len(ranks)
    enc = tiktoken.Encoding("oracle", pat_str=pattern, mergeable_ranks=ranks, special_tokens={SEP: sep_id})
    ids = enc.encode(SEP.join(texts), allowed_special="all")
    out: list[list[int]] = [[]]
    for token in ids:
        if token == sep_id:
            out.append([])
        else:
            out[-1].append(token)
    return out


def tiktoken_pieces(pattern: str, texts: Sequence[str]) -> list[list[str]]:
    """tiktoken's pieces of each text, by ranks that hold all its substrings."""
    ranks: dict[bytes, int] = {bytes([b]): b for b in range(256)}
    for text in texts:
        for piece in substrings(text):
            ranks.setdefault(piece.encode(), len(ranks))
    by_id = {rank: token.decode(errors="backslashreplace") for token, rank in ranks.items()}
    return [[by_id[token] for token in ids] for ids in tiktoken_ids(pattern, texts, ranks)]


def assert_splits_like_tiktoken(pattern: str, texts: Sequence[str]) -> None:
    splitter = PieceSplitter(pattern)
    expected = tiktoken_pieces(pattern, texts)
    for text, want in zip(texts, expected, strict=True):
        assert splitter.split(text) == want, f"{text!r}"


# ---------------------------------------------------------------- selection


@pytest.mark.parametrize("name", sorted(TIKTOKEN_PATTERNS))
def test_every_tiktoken_encoding_pattern_has_a_scanner(name):
    expected = "o200k" if name.startswith("o200k") else "cl100k" if name == "cl100k_base" else "r50k"
    assert PieceSplitter(TIKTOKEN_PATTERNS[name]).kind == expected


@pytest.mark.parametrize("name", sorted(SCANNED))
def test_only_the_exact_text_selects_a_scanner(name):
    pattern, kind = SCANNED[name]
    assert PieceSplitter(pattern).kind == kind
    # The same pattern in a group, or with a byte more, goes to the engine.
    assert PieceSplitter(f"(?:{pattern})").kind == "regex"
    assert PieceSplitter(pattern + " ").kind == "regex"


# ---------------------------------------------------------------- scanners

TRICKY = [
    "",
    "Hello, world! How's it going?",
    "they're we'll I'd you've she's it'S WE'RE DON'T 'Ll 'sam '",
    "''s ' s x's x'ſ 'ſ 'K 'KELVIN o'clock",
    "a   b\t\tc \t d",
    "a\n  ",
    "a  \n  b\n\n\nc\r\n\r\nd \r\n e",
    "   ",
    " \n",
    "x \n",
    "ends with space ",
    "ends with spaces   ",
    "\n\n\n",
    "1234567 12 123 1.5 3rd 1st",
    "٣٤٥٦ ²³ Ⅻ ５６７ 𝟙𝟚𝟛𝟜",
    "HeLLo WORLD CamelCase iPhone McDONALD's HELLO's",
    "漢字ABC ABC漢字 漢字abc abc漢字 ー々〆",
    "é e\u0301 \u0301a \u0301ABC. ABC\u0301. .\u0301 ..\u0301 \u0301\u0301 a\u0903b \u20dd",
    "ǅungla ǅ ʰa aʰ Aʰ ʰA",
    "Привет, мир! Ωmega ωmega",
    "שלום עולם مرحبا",
    "a\u0085b a\u0085\u0085b \u0085 a\u00a0b a\u180eb a\u200bb a\u3000b \u3000\u3000x a\u2028b",
    "\u3000word \tword \u00a0word \u0085word",
    "!!!\n\n .?/ ...// /\n/ x/\r\n",
    "(hello) [world] {x} <y> \"quoted\" 'single'",
    "snake_case kebab-case dot.case path/to/file.txt",
    "def f(x):\n    return x**2  # comment\n\n\tpass",
    "emoji 😀😀 x😀 😀x 👍🏽",
    "𝐀𝐁𝐂 𝐚𝐛𝐜 \U00010d40\U00010d41 \U00011bf0 \u1c89\u1c8a \U0002ebf0",
    "\x00\x01\x7f \x0b\x0c \x1c\x1d",
    "ẞ ß ſ K Σσς İı",
    "\ue000\U000f0000 \u0378\U0001ffff",
]


@pytest.mark.parametrize("name", sorted(SCANNED))
def test_scanner_splits_tricky_texts_like_tiktoken(name):
    assert_splits_like_tiktoken(SCANNED[name][0], TRICKY)


def test_long_runs_are_one_piece():
    # No bound on a piece: a run of a million letters stays whole.
    text = "x" * 1_000_000
    for pattern, _ in SCANNED.values():
        assert PieceSplitter(pattern).split(" " + text + "  ") == [" " + text, "  "]


# Characters of every class the patterns tell apart, case pairs and folds,
# apostrophes, line breaks and spaces of all kinds, in 1-4 bytes.
ALPHABET = list(
    "aAbBsStTdDmMlLrReEvVkKzZ019 '’./_-!\"\t\n\r\x0b\x0c"
    "\x85\xa0\u1680\u2000\u200a\u2028\u202f\u3000\u180e\u200b\ufeff"
    "éßİıſKǅʰ漢あーΩωЯяאا"
    "\u0301\u0903\u20dd²Ⅻ٣５"
    "\U0001d400\U0001d41a\U0001f600\U0001f3fd\U00010d40\u1c89\u1c8a\U0002ebf0\u0378\ue000"
)


@pytest.mark.parametrize("name", sorted(SCANNED))
@settings(max_examples=60, deadline=None)
@given(texts=st.lists(st.text(alphabet=st.sampled_from(ALPHABET), max_size=24), min_size=1, max_size=8))
def test_scanner_splits_like_tiktoken(name, texts):
    assert_splits_like_tiktoken(SCANNED[name][0], texts)


# ------------------------------------------------------- every code point


def code_points() -> list[str]:
    return [chr(cp) for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF]


# A text around each code point X that tells its classes apart under each
# pattern, while a character of none of the classes stays a piece alone
# (which keeps the ranks small): r50k and cl100k cut "aX1X " four ways
# (letter, number, whitespace, other), o200k cuts "aX1AX1X " five ways
# (lowercase-like, uppercase-only, number, whitespace, other).
CONTEXT = {"r50k": "aX1X ", "cl100k": "aX1X ", "o200k": "aX1AX1X "}
# o200k tells the lowercase-like apart by a second text: "XAb..X" cuts
# lowercase letters, Lm and Lo, and marks three ways.
O200K_LOWERCASE_LIKE_CONTEXT = "XAb..X"


def every_code_point_contexts(splitter: PieceSplitter, kind: str) -> tuple[list[str], list[list[str]]]:
    contexts = [CONTEXT[kind].replace("X", char) for char in code_points()]
    pieces = [splitter.split(text) for text in contexts]
    if kind == "o200k":
        lowercase_like = [text[1] for text, split in zip(contexts, pieces) if split[0] == text[:2]]
        more = [O200K_LOWERCASE_LIKE_CONTEXT.replace("X", char) for char in lowercase_like]
        contexts += more
        pieces += [splitter.split(text) for text in more]
    return contexts, pieces


def first_differences(pattern: str, contexts: list[str], pieces: list[list[str]]) -> list[str]:
    """The first contexts that tiktoken splits otherwise, by the exact oracle
    (slow: used only to report a failure)."""
    out = []
    for first in range(0, len(contexts), 20_000):
        chunk = contexts[first : first + 20_000]
        for text, want, got in zip(chunk, tiktoken_pieces(pattern, chunk), pieces[first : first + 20_000]):
            if want != got:
                out.append(f"{text!r} ({' '.join(f'U+{ord(c):04X}' for c in text)}): tiktoken {want}, ours {got}")
        if out:
            return out[:10]
    return out


@pytest.mark.exhaustive
@pytest.mark.parametrize("kind", ["r50k", "cl100k", "o200k"])
def test_every_code_point_splits_like_tiktoken(kind):
    """All 1,112,064 scalar values, each in the contexts above, in one call.

    The ranks hold our pieces and the ASCII bytes, and no byte >= 0x80: a
    piece of tiktoken's that holds a character of 3 or 4 bytes and is not
    one of ours is not found whole, and its merge can never rebuild that
    character (no part of it is valid UTF-8), so tiktoken ends on a missing
    byte (a panic) or gives other ids. Characters of 1 or 2 bytes are few, and
    get every substring of their contexts as ranks, which makes them exact
    too; so do the ASCII parts of the contexts."""
    pattern = {"r50k": R50K, "cl100k": CL100K, "o200k": O200K}[kind]
    contexts, pieces = every_code_point_contexts(PieceSplitter(pattern), kind)
    ascii_parts = (CONTEXT[kind] + "X" + O200K_LOWERCASE_LIKE_CONTEXT).split("X")
    short = (text for text in contexts if ord(max(text)) < 0x800)
    rank_of = dict.fromkeys(
        itertools.chain(
            map(chr, range(128)),
            itertools.chain.from_iterable(map(substrings, ascii_parts)),
            itertools.chain.from_iterable(pieces),
            itertools.chain.from_iterable(map(substrings, short)),
        ),
        0,
    )
    for rank, piece in enumerate(rank_of):
        rank_of[piece] = rank
    sep_id = len(rank_of)
    expected: list[int] = []
    for split in pieces:
        expected += map(rank_of.__getitem__, split)
        expected.append(sep_id)
    expected.pop()
    enc = tiktoken.Encoding(
        "oracle",
        pat_str=pattern,
        mergeable_ranks={piece.encode(): rank for piece, rank in rank_of.items()},
        special_tokens={SEP: sep_id},
    )
    try:
        matches = enc.encode(SEP.join(contexts), allowed_special="all") == expected
    except BaseException as error:  # tiktoken's panic is a BaseException
        if type(error).__name__ != "PanicException":
            raise
        matches = False
    if not matches:
        pytest.fail("\n".join(first_differences(pattern, contexts, pieces)) or "tiktoken differs")


# ---------------------------------------------------------------- the engine

# Patterns with no scanner: PCRE2, with the Rust meaning of \s, \w, \h, the
# word boundaries, $, POSIX classes, property names and \u escapes. (None
# may match the empty string: tiktoken panics on an empty match.)
ENGINE_PATTERNS = [
    f"(?:{CL100K})",
    f"(?:{O200K})",
    f"(?:{R50K})",
    r"\p{L}+|\p{N}+|\s+|.",
    r"\w+|\W",
    r"\b\w+\b|\B.|.",
    r"\s+$|\s+|\S+",
    r"[[:alpha:]]+|[[:^alpha:][:digit:]]|.",
    r"\p{Letter}+|\p{gc=Nd}+|\p{Greek}+|.",
    r"(?i)straße|ſ+|k+|.",
    r"\u0041\u{62}+|\U00000063|(?s:.)",
    r"(?m)^.|.$|.",
    r"\<\w|\w\>|\b{start-half}.|\b{end}.|\h+|\H",
    r"[^\s\p{L}]+|\d+|\p{Lu}\p{Ll}*|\p{L}+|\s",
]
# Single characters by the classes the patterns above use.
CLASS_PATTERNS = [r"\p{L}", r"\p{Lu}", r"\p{Ll}", r"\p{Lt}", r"\p{Lm}", r"\p{Lo}", r"\p{M}", r"\p{N}"]
CLASS_PATTERNS += [r"\p{Nd}", r"\s", r"\w", r"\p{Greek}", "(?i:s)", "(?i:k)", "(?i:ß)"]
# The characters of the texts below assigned after Unicode 14.0, the version
# of Debian's PCRE2 10.42 tables (tiktoken's are 16.0).
NEW_SINCE_UNICODE_14 = set("\U00010d40\U00010d41\U00011bf0\u1c89\u1c8a\U0002ebf0")
ENGINE_TEXTS = [t for t in TRICKY if t] + ["αβγ Ωμέγα", "x\u0342y \u1d27", "x\nx\n", "Straße STRASSE ſſ KKk ẞ"]


def engine_disagreements(chars: set[str]) -> set[str]:
    """The characters that the engine puts in another class than tiktoken."""
    text = "".join(sorted(chars))
    disagree: set[str] = set()
    for pattern, theirs in zip(CLASS_PATTERNS, tiktoken_pieces_by_pattern(CLASS_PATTERNS, text), strict=True):
        disagree |= set(PieceSplitter(pattern).split(text)) ^ set(theirs)
    return disagree


def tiktoken_pieces_by_pattern(patterns: Sequence[str], text: str) -> list[list[str]]:
    return [tiktoken_pieces(pattern, [text])[0] for pattern in patterns]


@functools.cache
def engine_disagreements_in_tests() -> frozenset[str]:
    return frozenset(engine_disagreements(set("".join(ENGINE_TEXTS)) | set(ALPHABET)))


def engine_comparable(texts: Sequence[str]) -> list[str]:
    """The texts (of the characters above) without those whose class PCRE2's
    tables give otherwise."""
    disagree = engine_disagreements_in_tests()
    return ["".join(c for c in text if c not in disagree) for text in texts]


def test_engine_classes_differ_from_tiktoken_only_on_newer_characters():
    assert engine_disagreements_in_tests() <= NEW_SINCE_UNICODE_14


@pytest.mark.parametrize("pattern", ENGINE_PATTERNS)
def test_engine_splits_like_tiktoken(pattern):
    assert PieceSplitter(pattern).kind == "regex"
    assert_splits_like_tiktoken(pattern, engine_comparable(ENGINE_TEXTS))


@settings(max_examples=60, deadline=None)
@given(
    pattern=st.sampled_from(ENGINE_PATTERNS[:3]),
    texts=st.lists(st.text(alphabet=st.sampled_from(ALPHABET), max_size=24), min_size=1, max_size=8),
)
def test_engine_on_published_patterns_splits_like_tiktoken(pattern, texts):
    assert_splits_like_tiktoken(pattern, engine_comparable(texts))


# Where the engine still cuts otherwise than tiktoken (regex_splitter.h lists
# why): our pieces, then tiktoken's (None: tiktoken panics).
KNOWN_DIFFERENCES = [
    (r"\p{N}", "1\U00010d40", ["1"], ["1", "\U00010d40"]),  # a Garay digit, new in Unicode 16.0
    (r"(?i)\p{Lu}", "aA", ["A"], ["a", "A"]),  # Rust widens a case class under (?i)
    (r"[\W]", "a²", [], ["²"]),  # \W inside a class keeps PCRE2's meaning
    (r"a*|b", "ab", ["a"], None),  # an empty match
]


@pytest.mark.parametrize(("pattern", "text", "ours", "theirs"), KNOWN_DIFFERENCES)
def test_engine_known_differences_from_tiktoken(pattern, text, ours, theirs):
    assert PieceSplitter(pattern).split(text) == ours
    try:
        assert tiktoken_pieces(pattern, [text]) == [theirs]
    except BaseException as error:  # tiktoken's panic is a BaseException
        if theirs is not None or type(error).__name__ != "PanicException":
            raise


def test_engine_skips_empty_matches_as_fancy_regex_iterates_them():
    # After an empty match the next search starts a character further on, so
    # "b" is never reached by `a*|b`. (tiktoken itself panics on any empty
    # match, so this is fancy-regex's iteration, not tiktoken's result.)
    assert PieceSplitter(r"a*|b").split("baaab") == ["aaa"]
    assert PieceSplitter(r"a*|b").split("") == []
    assert PieceSplitter(r"x*").split("éxx") == ["xx"]


def test_engine_drops_text_that_no_match_covers():
    assert PieceSplitter(r"\d+").split("a12b345") == ["12", "345"]


@pytest.mark.parametrize(
    ("pattern", "offset", "message"),
    [
        ("ab(c", 4, "missing closing parenthesis"),
        (r"x\p{NoSuchProperty}", 19, "unknown property"),
        ("a{2,1}", 5, "numbers out of order"),
        ("[z-a]", 3, "range out of order"),
    ],
)
def test_invalid_pattern_raises_value_error_with_the_offset(pattern, offset, message):
    with pytest.raises(ValueError, match=rf"invalid pattern at offset {offset}: .*{message}"):
        PieceSplitter(pattern)


# ---------------------------------------------------------------- tables


def test_unicode_tables_are_reproduced_by_their_tool(tmp_path):
    found = importlib.util.find_spec("unicodedata2")
    if found is None:
        pytest.skip("unicodedata2 is not installed")
    import unicodedata2

    if unicodedata2.unidata_version != "16.0.0":
        pytest.skip(f"unicodedata2 has Unicode {unicodedata2.unidata_version}, the tables 16.0.0")
    out = tmp_path / "unicode_tables.cpp"
    subprocess.run([sys.executable, str(ROOT / "tools" / "make_unicode_tables.py"), str(out)], check=True)
    assert out.read_bytes() == (ROOT / "src" / "encoding" / "split" / "unicode_tables.cpp").read_bytes()
