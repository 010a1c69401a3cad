"""The cut of a text into pieces, seen through encode.

In a vocabulary holding every substring of the text as a token, any two
adjacent symbols inside a piece merge, so each piece ends as exactly one
token; merges never cross a piece boundary. The ids then spell the pieces.
"""

import random

import pytest

from vocab_files import encode_reference, pieces, rank_file_merge_ranks


def cut(from_ranks, text):
    data = text.encode() if isinstance(text, str) else text
    substrings = {data[i:j] for i in range(len(data)) for j in range(i + 1, len(data) + 1)}
    substrings = sorted(substrings, key=lambda s: (len(s), s))
    ranks = {token: rank for rank, token in enumerate(substrings)} or {b"unused": 0}
    token_of = {rank: token for token, rank in ranks.items()}
    return [token_of[i] for i in from_ranks(ranks).encode(text)]


# " " is written out; the pieces joined always give the text back.
TABLE = [
    ("Hello, world!", ["Hello", ",", " world", "!"]),
    (
        "I'm sure they're fine, don't worry; we'll see.",
        ["I", "'m", " sure", " they", "'re", " fine", ",", " don", "'t", " worry", ";", " we", "'ll", " see", "."],
    ),
    ("DON'T SHOUT", ["DON", "'", "T", " SHOUT"]),  # contractions are lower case only
    ("rock'n'roll", ["rock", "'", "n", "'", "roll"]),
    ("'sup", ["'s", "up"]),  # a contraction ends its piece whatever follows
    ("it's 'quoted'", ["it", "'s", " '", "quoted", "'"]),
    ("they 're", ["they", " '", "re"]),  # only where a match begins
    ("'ve've'd'll'm're't's", ["'ve", "'ve", "'d", "'ll", "'m", "'re", "'t", "'s"]),
    ("'x 'l 'r 'v 'S", ["'", "x", " '", "l", " '", "r", " '", "v", " '", "S"]),
    ("a   b", ["a", "  ", " b"]),
    ("  hello", [" ", " hello"]),
    ("hello   ", ["hello", "   "]),
    ("a\n\nb", ["a", "\n", "\n", "b"]),
    ("a \n b", ["a", " \n", " b"]),
    ("a\t\n b", ["a", "\t\n", " b"]),
    ("a \tb", ["a", " ", "\t", "b"]),
    ("a\r\nb", ["a", "\r", "\n", "b"]),
    ("hello\n", ["hello", "\n"]),
    ("a\x0bb\x0cc", ["a", "\x0b", "b", "\x0c", "c"]),
    ("\t\t x", ["\t\t", " x"]),
    ("3.14 + 2,000 = 5", ["3", ".", "14", " +", " 2", ",", "000", " =", " 5"]),
    ("b2 abc123", ["b", "2", " abc", "123"]),
    ("$100", ["$", "100"]),
    (" !! and  !", [" !!", " and", " ", " !"]),
    # The underscore is an "other" byte like punctuation, never dropped.
    ("snake_case_name", ["snake", "_", "case", "_", "name"]),
    ("a  _b", ["a", " ", " _", "b"]),
    ("_", ["_"]),
    ("__init__()", ["__", "init", "__()"]),
    ("x _1", ["x", " _", "1"]),
    # Every byte from 0x80 up is an "other" byte, so no cut falls inside a character.
    ("café", ["caf", "é"]),
    ("naïve résumé", ["na", "ï", "ve", " r", "é", "sum", "é"]),
    (" über", [" ü", "ber"]),
    ("é!", ["é!"]),
    ("a\u2014b", ["a", "\u2014", "b"]),
    ("日本語", ["日本語"]),
    ("привет мир", ["привет", " мир"]),
    ("x\u3000y", ["x", "\u3000", "y"]),  # no whitespace beyond the six ASCII bytes
    ("a\u00a0 b", ["a", "\u00a0", " b"]),
    ("a\x00b\x1c", ["a", "\x00", "b", "\x1c"]),
    ("<|endoftext|>", ["<|", "endoftext", "|>"]),  # nothing is special
    ("   ", ["   "]),
    ("\n", ["\n"]),
    (" ", [" "]),
]


@pytest.mark.parametrize("text, expected", TABLE, ids=[repr(text) for text, _ in TABLE])
def test_pieces(from_ranks, text, expected):
    assert cut(from_ranks, text) == [piece.encode() for piece in expected]


def test_empty_text_has_no_pieces(from_ranks):
    assert from_ranks({b"a": 1}).encode("") == []


ALPHABET = [*"aZq0 9  \t\n\r\x0b\x0c'smtrevld_!.-", "é", "\x00", "\x1c", "\u3000", "\u00a0", "日", "'re", "'ll", "  "]


def test_pieces_match_the_pattern_on_random_text(from_ranks):
    rng = random.Random(2024)
    for _ in range(80):
        text = "".join(rng.choices(ALPHABET, k=rng.randint(1, 14)))
        assert cut(from_ranks, text) == pieces(text.encode()), repr(text)


def test_invalid_utf8_is_cut_byte_by_byte_as_other_bytes(from_ranks):
    assert cut(from_ranks, b"a\xff\xfe b\x80") == [b"a", b"\xff\xfe", b" b", b"\x80"]


# Long runs: the leading-space tokens show where each piece starts.
LONG_RUN_VOCAB = {b" ": 1, b"a": 2, b"b": 3, b" b": 4, b"\n": 5, b"\t": 6, b"1": 7, b" 1": 8, b"!": 9, b" !": 10}
N = 200_000


@pytest.mark.parametrize(
    "text",
    [
        b"a" + b" " * N + b"b",
        b" " * N,
        b"\n" * N + b" b",
        b"a" + b"\t \n" * N + b"!",
        b" " + b"1" * N + b"!" * N + b" " * N,
        b"b" * N + b" " + b"!" * N,
    ],
    ids=["spaces-letter", "spaces-to-end", "newlines-space-letter", "mixed", "digits-other-spaces", "letters-other"],
)
def test_long_runs(from_ranks, text):
    expected = encode_reference(text, LONG_RUN_VOCAB, rank_file_merge_ranks(LONG_RUN_VOCAB))
    assert from_ranks(LONG_RUN_VOCAB).encode(text) == expected
