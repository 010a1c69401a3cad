"""A rank file encodes as tiktoken encodes it.

The vocabulary is trained here on generated text. tiktoken looks a piece that
is itself a token up directly, where the engine merges it byte by byte; the
trainer keeps only tokens whose bytes merge back into themselves, so on this
vocabulary both ways agree and tiktoken's ids are the expected ones.
"""

import random

import pytest

from vocab_files import PIECE_PATTERN, generate_text, pieces, train_byte_pairs, write_tiktoken

tiktoken = pytest.importorskip("tiktoken")


@pytest.fixture(scope="module")
def trained(tmp_path_factory, qc):
    ranks = train_byte_pairs(generate_text(seed=1, size=20_000), merges=300)
    path = write_tiktoken(tmp_path_factory.mktemp("trained") / "trained.tiktoken", ranks)
    ours = qc.BPETokenizer.from_tiktoken_file(str(path))
    theirs = tiktoken.Encoding(name="t", pat_str=PIECE_PATTERN, mergeable_ranks=ranks, special_tokens={})
    return ours, theirs


def test_the_vocabulary_was_trained(trained):
    ours, theirs = trained
    assert theirs.n_vocab > 256 + 200
    # Learnt tokens span whole pieces and merge across their leading space.
    assert any(len(theirs.decode_single_token_bytes(i)) >= 5 for i in range(256, theirs.n_vocab))
    ids = ours.encode(generate_text(seed=2, size=2000))
    assert sum(i >= 256 for i in ids) > len(ids) / 2  # mostly learnt tokens, not bytes


HANDPICKED = [
    "",
    "Hello, world! I'm sure they're fine, don't worry; we'll see.",
    "def snake_case_name(x, y_2):\n    return x * 736 + y_0  # on\n",
    "__init__ __main__ a_b _ __",
    "3.14 + 2,000 = 5; 1234567890 0x6ee0 $100",
    "  a\t\n b\r\n\r\n   \x0b\x0c  x  ",
    "café naïve résumé über 日本語 привет мир — “quoted” … 😀 x\u3000y a\u00a0b",
    "DON'T 'sup rock'n'roll they 're it's 'quoted'",
    "a" * 500 + " anou" * 100 + "-" * 300 + " " * 300 + "x",
    "thsalth" * 60 + "1" * 200,
    "\x00\x01\x1c\x7f",
]


@pytest.mark.parametrize("text", HANDPICKED, ids=range(len(HANDPICKED)))
def test_handpicked_text(trained, text):
    ours, theirs = trained
    assert ours.encode(text) == theirs.encode_ordinary(text)
    assert ours.count(text) == len(theirs.encode_ordinary(text))


def test_generated_text(trained):
    ours, theirs = trained
    for seed in range(10, 40):
        text = generate_text(seed=seed, size=2000)
        assert ours.encode(text) == theirs.encode_ordinary(text), seed
        assert ours.decode(ours.encode(text)) == text


def test_glued_words_make_long_pieces(trained):
    ours, theirs = trained
    rng = random.Random(3)
    words = [w for w in generate_text(seed=4, size=5000).split() if w.isascii() and w.isalpha()]
    long_pieces = 0
    for _ in range(50):
        # Words glued together make letter runs far beyond 64 bytes.
        text = rng.choice(["", " ", "  ", "\n", "_"]).join("".join(rng.choices(words, k=30)) for _ in range(3))
        long_pieces += sum(len(piece) > 64 for piece in pieces(text.encode()))
        assert ours.encode(text) == theirs.encode_ordinary(text)
    assert long_pieces >= 50


@pytest.mark.parametrize("alphabet", ["etaoinshrdlu", "0123456789", "!#$%&()*+,-./:;<=>?@[]^`{|}~", "ab", "é日"])
def test_long_pieces_without_structure(trained, alphabet):
    # Random runs defeat the token-by-token search, which leaves them to the
    # merge loop part way through; both, and the seams between a long
    # piece's windows, must give tiktoken's ids.
    ours, theirs = trained
    rng = random.Random(len(alphabet))
    for size in (65, 130, 700, 5000):
        text = "".join(rng.choices(alphabet, k=size))
        assert ours.encode(text) == theirs.encode_ordinary(text), text[:80]
        assert ours.count(text) == len(theirs.encode_ordinary(text))
