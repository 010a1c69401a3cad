"""quillex.Encoding gives tiktoken.Encoding's results and exceptions, built from
the same ranks (trained here with each publisher's pattern), pattern and
special tokens: documented cases in tables, then random texts and ids."""

from __future__ import annotations

import array
import multiprocessing
import pickle
import subprocess
import sys
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import hypothesis
import hypothesis.strategies as st
import pytest
import tiktoken

import quillex
from encoding_pairs import (
    PATTERNS,
    SPECIAL_TEXTS,
    TRAINING_TEXT,
    assert_same_outcome,
    encode_in_worker,
    outcome,
    trained_pair,
    trained_ranks,
)
from quillex import registry
from quillex.published import ENCODINGS
from vocab_files import generate_text

KINDS = list(PATTERNS)
Call = Callable[[Any], object]


@pytest.fixture(scope="module", params=KINDS)
def pair(request: pytest.FixtureRequest) -> tuple[quillex.Encoding, tiktoken.Encoding]:
    return trained_pair(request.param)


@pytest.fixture(scope="module")
def cl100k_pair() -> tuple[quillex.Encoding, tiktoken.Encoding]:
    return trained_pair("cl100k")


def test_the_trained_vocabularies_merge_across_pieces_of_every_kind(pair: tuple[quillex.Encoding, Any]) -> None:
    ours, _ = pair
    kind = ours.name.removeprefix("trained_")
    assert ours.pattern_kind == ("regex" if kind == "other" else kind)  # each scanner, and the general engine
    ids = ours.encode_ordinary(generate_text(seed=3, size=3000))
    assert sum(token >= 256 for token in ids) > len(ids) / 2  # mostly learnt tokens, not bytes


HOT_METHODS = ["encode", "encode_ordinary", "count", "count_ordinary", "encode_batch", "encode_ordinary_batch"]
HOT_METHODS += ["count_batch", "decode", "decode_bytes", "decode_batch", "decode_bytes_batch"]


def test_the_hot_methods_are_the_native_ones_with_no_python_frame_between() -> None:
    from quillex._native import CoreEncoding

    assert [getattr(quillex.Encoding, name) is getattr(CoreEncoding, name) for name in HOT_METHODS] == [True] * 11


# --- documented cases -----------------------------------------------------------------------

N = len(trained_ranks("cl100k"))  # the first special token's id; ids from N + 3 up are unknown
ENCODE_CASES: list[Call] = [
    lambda e: e.encode("hello <|endoftext|>"),  # disallowed by default: tiktoken's ValueError, word for word
    lambda e: e.encode("hello <|endoftext|>", allowed_special={"<|endoftext|>"}),
    lambda e: e.encode("hello <|endoftext|>", allowed_special=frozenset(["<|endoftext|>", "not special"])),
    lambda e: e.encode("<|endoftext|><|endofprompt|>", allowed_special="all"),
    lambda e: e.encode("<|endoftext|> <|endofprompt|>", allowed_special={"<|endofprompt|>"}),
    lambda e: e.encode("<|endoftext|> <|endofprompt|>", allowed_special={"<|endofprompt|>"}, disallowed_special=()),
    lambda e: e.encode("hello <|endoftext|>", disallowed_special=()),
    lambda e: e.encode("hello <|endoftext|>", disallowed_special=frozenset()),
    lambda e: e.encode("hello <|endoftext|>", disallowed_special={"<|endofprompt|>"}),
    lambda e: e.encode("<|endoftext|>", disallowed_special=["<|endoftext|>", "oft"]),
    lambda e: e.encode("xoft <|endoftext|>", disallowed_special=["<|endoftext|>", "oft"]),  # any text may be refused
    lambda e: e.encode("hello", disallowed_special={"ell"}),
    lambda e: e.encode("hello <|endoftext|>", disallowed_special="<|endoftext|>"),  # a str is a set of characters
    lambda e: e.encode("<|endoftext|", allowed_special="all"),
    lambda e: e.encode("a<|endoftext|>b<|endoftext|>", allowed_special="all"),
    lambda e: e.encode_batch(["fine", "a<|endoftext|>"]),
    lambda e: e.encode_batch(["<|endoftext|>", "x"], allowed_special="all"),
    # Lone surrogates are replaced, a surrogate pair joins into its character.
    lambda e: e.encode("a\ud800b \udfff"),
    lambda e: e.encode_ordinary("\ud83d\ude00 x\ud800"),
    lambda e: e.encode_batch(["\ud800", "\udbff\udfff"]),
    lambda e: e.encode_ordinary_batch(["\ud800", "ok"]),
    lambda e: e.encode_with_unstable("x\ud800"),  # here tiktoken refuses them
    # Empty texts, and no texts.
    lambda e: e.encode(""),
    lambda e: e.encode_ordinary(""),
    lambda e: e.encode_batch([]),
    lambda e: e.encode_ordinary_batch(["", "a", ""]),
    lambda e: e.encode_with_unstable(""),
    # Single tokens and pieces.
    lambda e: e.encode_single_token("<|endofprompt|>"),
    lambda e: e.encode_single_token(b"a"),
    lambda e: e.encode_single_token("a"),
    lambda e: e.encode_single_token("qqqqqqqq"),
    lambda e: e.encode_single_token(b"\xff\xfe"),
    lambda e: e.encode_single_token(""),
    lambda e: e._encode_single_piece("thsalth thsalth"),
    lambda e: e._encode_bytes(b"hello \xe6\x97\xa5\xe6"),
    lambda e: e.encode_ordinary_batch(["a"], num_threads=0),
]

DECODE_CASES: list[Call] = [
    lambda e: e.decode([]),
    lambda e: e.decode([N, N + 2]),
    lambda e: e.decode((104, 105)),
    lambda e: e.decode(b"hi"),  # bytes are a sequence of ints
    lambda e: e.decode([0xC3]),  # half a character: replaced by default
    lambda e: e.decode([0xC3], errors="strict"),
    lambda e: e.decode([0xC3, 104], errors="ignore"),
    lambda e: e.decode([104], errors="no such handler"),  # only looked up when needed
    lambda e: e.decode([N + 3]),  # unknown ids: KeyError
    lambda e: e.decode_bytes([104, N + 100]),
    lambda e: e.decode([-1]),  # out of range: OverflowError
    lambda e: e.decode([2**32]),
    lambda e: e.decode_single_token_bytes(N + 1),
    lambda e: e.decode_single_token_bytes(N + 3),
    lambda e: e.decode_single_token_bytes(-1),
    lambda e: e.decode_single_token_bytes(True),
    lambda e: e.decode_tokens_bytes([104, N]),
    lambda e: e.decode_tokens_bytes([104, N + 3]),
    lambda e: e.decode_batch([[104, 105], [], [0xC3]]),
    lambda e: e.decode_batch([[104], [N + 3]]),
    lambda e: e.decode_batch([[0xC3]], errors="strict"),
    lambda e: e.decode_bytes_batch([[104], [N, 0xC3]]),
    # Offsets count characters; a token that starts inside a character gets
    # the offset of that character.
    lambda e: e.decode_with_offsets([]),
    lambda e: e.decode_with_offsets([104, N, 105]),
    lambda e: e.decode_with_offsets(e.encode_ordinary("x 日本語 é 😀 y")),
    lambda e: e.decode_with_offsets([0xE6, 0x97, 0xA5, 104]),
    lambda e: e.decode_with_offsets([0xE6, 0x97]),  # not whole characters: UnicodeDecodeError
    lambda e: e.decode_with_offsets([N + 3]),
]

MISC_CASES: list[Call] = [
    lambda e: (e.name, repr(e), e.n_vocab, e.max_token_value, e.eot_token),
    lambda e: (e.special_tokens_set, e._special_tokens, e._pat_str),
    lambda e: e._mergeable_ranks,
    lambda e: e.token_byte_values(),
    lambda e: [e.is_special_token(token) for token in (0, N, N + 2, N + 3)],
    lambda e: e.is_special_token("<|endoftext|>"),
]


@pytest.mark.parametrize("call", ENCODE_CASES + DECODE_CASES + MISC_CASES)
def test_documented_cases_as_tiktoken(cl100k_pair: tuple[quillex.Encoding, Any], call: Call) -> None:
    assert_same_outcome(*cl100k_pair, call)


# TypeErrors for arguments of the wrong type: the same type, their own words.
WRONG_TYPES: list[Call] = [
    lambda e: e.encode(b"abc"),
    lambda e: e.encode(None),
    lambda e: e.encode_ordinary(b"abc"),
    lambda e: e.encode_single_token(1),
    lambda e: e.encode_ordinary_batch(["a", 1]),
    lambda e: e.decode(["1"]),
    lambda e: e.decode(iter([104])),
    lambda e: e.decode_single_token_bytes("1"),
    lambda e: e.decode_single_token_bytes(1.0),
    lambda e: e.decode([104], errors=None),
    lambda e: e._encode_bytes("abc"),
]


# Arguments of odd shapes that tiktoken takes, or refuses, in its own way.
ODD_ARGUMENTS = [
    pytest.param(lambda e: e.encode("a <|endoftext|>", disallowed_special=None), id="disallowed-none"),
    pytest.param(lambda e: e.encode("a <|endoftext|>", allowed_special=["<|endoftext|>"]), id="allowed-list"),
    pytest.param(lambda e: e.encode("a <|endoftext|>", allowed_special="<|endoftext|>"), id="allowed-str"),
    pytest.param(lambda e: e.encode("a <|endoftext|>", allowed_special={1}), id="allowed-int"),
    pytest.param(lambda e: e.encode("a", allowed_special={1}, disallowed_special=()), id="allowed-int-unchecked"),
    pytest.param(lambda e: e.encode_batch(["a"], num_threads=1.5), id="threads-float"),
    pytest.param(lambda e: e.encode_batch(["a"], num_threads=None), id="threads-none"),
]


@pytest.mark.parametrize("call", ODD_ARGUMENTS)
def test_odd_arguments_as_tiktoken(cl100k_pair: tuple[quillex.Encoding, Any], call: Call) -> None:
    assert_same_outcome(*cl100k_pair, call, message=False)


@pytest.mark.parametrize("call", WRONG_TYPES)
def test_arguments_of_the_wrong_type_raise_tiktokens_type_error(
    cl100k_pair: tuple[quillex.Encoding, Any], call: Call
) -> None:
    assert_same_outcome(*cl100k_pair, call, message=False)


@pytest.mark.parametrize(
    "arguments",
    [
        {"mergeable_ranks": {}, "special_tokens": {}},  # max() of nothing
        {"mergeable_ranks": {b"a": 0}, "special_tokens": {}, "explicit_n_vocab": 2},
        {"mergeable_ranks": {b"a": 1}, "special_tokens": {}, "explicit_n_vocab": 1},
        {"mergeable_ranks": {b"a": 0, b"b": 1}, "special_tokens": {"<s>": 2}, "explicit_n_vocab": 3},
        {"mergeable_ranks": {b"a": 0}, "special_tokens": {}, "explicit_n_vocab": 0},  # 0 checks nothing
        {"mergeable_ranks": {b"a": -1}, "special_tokens": {}},
        {"mergeable_ranks": {b"a": 0}, "special_tokens": {"<s>": 2**32}},
        {"mergeable_ranks": {"a": 0}, "special_tokens": {}},
        {"mergeable_ranks": {b"a": 0}, "special_tokens": {b"<s>": 1}},
    ],
)
def test_the_constructor_checks_as_tiktokens(arguments: dict[str, Any]) -> None:
    def build(module: Any) -> object:
        return repr(module.Encoding("x", pat_str=r"\S+|\s+", **arguments))

    assert_same_outcome(quillex, tiktoken, build, message=False)


def test_a_pattern_that_does_not_compile_is_a_value_error() -> None:
    with pytest.raises(ValueError):
        quillex.Encoding("x", pat_str="(", mergeable_ranks={b"a": 0}, special_tokens={})


def test_two_tokens_of_one_rank_are_refused_with_a_value_error() -> None:
    # tiktoken panics here (pyo3's PanicException, not an Exception).
    with pytest.raises(ValueError, match="duplicate token indices"):
        quillex.Encoding("x", pat_str=r"\S+", mergeable_ranks={b"a": 0, b"b": 0}, special_tokens={})


@pytest.mark.parametrize("first", [True, False])
def test_where_two_allowed_special_tokens_start_at_one_place_the_longest_wins(first: bool) -> None:
    # tiktoken takes whichever its hash map lists first; the choice here does
    # not depend on the order they are given in.
    ranks = {bytes([b]): b for b in range(256)}
    short, long = ("<|a", 256), ("<|a|>", 257)
    encoding = quillex.Encoding(
        "x", pat_str=r"\S+|\s+", mergeable_ranks=ranks, special_tokens=dict([short, long] if first else [long, short])
    )
    assert encoding.encode("x<|a|>y<|a", allowed_special="all") == [ord("x"), 257, ord("y"), 256]
    # Only the allowed ones compete.
    assert encoding.encode("<|a|>", allowed_special={"<|a"}, disallowed_special=()) == [256, ord("|"), ord(">")]


def test_an_id_that_two_special_tokens_share_decodes_as_tiktoken() -> None:
    arguments: dict[str, Any] = {
        "pat_str": PATTERNS["o200k"],
        "mergeable_ranks": trained_ranks("o200k"),
        "special_tokens": dict(ENCODINGS["o200k_harmony"].special_tokens),
    }
    ours, theirs = quillex.Encoding("harmony", **arguments), tiktoken.Encoding("harmony", **arguments)
    assert_same_outcome(ours, theirs, lambda e: e.decode_single_token_bytes(200018))


# --- random texts and ids ------------------------------------------------------------------

FRAGMENTS = [
    *sorted(set(TRAINING_TEXT.split()))[:200],
    *SPECIAL_TEXTS,
    "<|endoftext|",
    *["'s", "'T", "'ll", "'VE", " 123456", "1,234.5", "\r\n", "\n\n ", "  ", "\t", " \n", "\x0b"],
    *["日本語", "😀", "\u2028", "\xa0", "\u3000", "ǅ", "e\u0301", "ﬁ", "Ⅻ", "٣", "𝟗", "/", "//\n", "ΣΑΣ", "İ"],
    *["\ud800", "\udfff", "\ud83d\ude00", "\x00", "\ufffd"],
]
TEXTS = st.lists(
    st.one_of(st.sampled_from(FRAGMENTS), st.characters(exclude_categories=()), st.text(max_size=4)), max_size=24
).map("".join)
ENCODE_CALLS: list[Call] = [
    lambda e: e.encode_ordinary(e.text),
    lambda e: e.encode(e.text),
    lambda e: e.encode(e.text, allowed_special="all"),
    lambda e: e.encode(e.text, disallowed_special=()),
    lambda e: e.encode(e.text, allowed_special={"<|fim_prefix|>"}, disallowed_special={"<|endofprompt|>"}),
]


class WithText:
    """An encoding with the text of one example beside it, for the calls above."""

    def __init__(self, encoding: object, text: str) -> None:
        self._encoding, self.text = encoding, text

    def __getattr__(self, name: str) -> object:
        return getattr(self._encoding, name)


@hypothesis.settings(max_examples=150, deadline=None, derandomize=True)
@hypothesis.given(text=TEXTS)
@pytest.mark.parametrize("kind", KINDS)
def test_random_texts_encode_as_tiktoken(kind: str, text: str) -> None:
    ours, theirs = trained_pair(kind)
    for call in ENCODE_CALLS:
        assert_same_outcome(WithText(ours, text), WithText(theirs, text), call)
    expected = theirs.encode(text, allowed_special="all")
    assert ours.count(text, allowed_special="all") == len(expected)
    assert ours.count_ordinary(text) == len(theirs.encode_ordinary(text))
    assert ours.encode_to_bytes(text, allowed_special="all") == array.array("I", expected).tobytes()
    assert ours.decode(expected) == theirs.decode(expected)


@hypothesis.settings(max_examples=60, deadline=None, derandomize=True)
@hypothesis.given(texts=st.lists(TEXTS, max_size=12), threads=st.integers(1, 4))
@pytest.mark.parametrize("kind", ["cl100k", "o200k"])
def test_random_batches_as_tiktoken(kind: str, texts: list[str], threads: int) -> None:
    ours, theirs = trained_pair(kind)
    expected = theirs.encode_batch(texts, num_threads=threads, disallowed_special=())
    assert ours.encode_batch(texts, num_threads=threads, disallowed_special=()) == expected
    assert ours.count_batch(texts, num_threads=threads, disallowed_special=()) == [len(ids) for ids in expected]
    assert ours.encode_ordinary_batch(texts, num_threads=threads) == theirs.encode_ordinary_batch(texts)
    assert_same_outcome(ours, theirs, lambda e: e.encode_batch(texts, num_threads=threads))
    counted = outcome(lambda e: e.count_batch(texts, num_threads=threads), ours)
    assert counted == outcome(lambda e: [len(ids) for ids in e.encode_batch(texts)], theirs)
    assert ours.decode_batch(expected, num_threads=threads) == theirs.decode_batch(expected)
    assert ours.decode_bytes_batch(expected, num_threads=threads) == theirs.decode_bytes_batch(expected)


DECODE_CALLS: list[Call] = [
    lambda e: e.decode(e.ids),
    lambda e: e.decode(e.ids, errors="strict"),
    lambda e: e.decode_bytes(e.ids),
    lambda e: e.decode_tokens_bytes(e.ids),
    lambda e: e.decode_with_offsets(e.ids),
]


class WithIds(WithText):
    def __init__(self, encoding: object, ids: list[int]) -> None:
        super().__init__(encoding, "")
        self.ids = ids


@hypothesis.settings(max_examples=150, deadline=None, derandomize=True)
@hypothesis.given(data=st.data())
@pytest.mark.parametrize("kind", ["r50k", "o200k"])
def test_random_ids_decode_as_tiktoken(kind: str, data: st.DataObject) -> None:
    ours, theirs = trained_pair(kind)
    known = st.integers(0, ours.n_vocab - 1)
    ids = data.draw(st.lists(st.one_of(known, known, known, st.integers(ours.n_vocab, ours.n_vocab + 5)), max_size=20))
    for call in DECODE_CALLS:
        assert_same_outcome(WithIds(ours, ids), WithIds(theirs, ids), call)


def unstable_outcome(encoding: Any, text: str) -> tuple[list[int], set[tuple[int, ...]]]:
    stable, completions = encoding.encode_with_unstable(text, allowed_special="all")
    return stable, {tuple(completion) for completion in completions}


PLAIN_FRAGMENTS = [f for f in FRAGMENTS if "<|" not in f and (f.isprintable() or f.isspace())]
NO_SPECIALS = st.lists(st.one_of(st.sampled_from(PLAIN_FRAGMENTS), st.characters(codec="utf-8")), max_size=6).map(
    "".join
)


@hypothesis.settings(max_examples=40, deadline=None, derandomize=True)
@hypothesis.given(text=NO_SPECIALS)
@pytest.mark.parametrize("kind", KINDS)
def test_encode_with_unstable_as_tiktoken(kind: str, text: str) -> None:
    ours, theirs = trained_pair(kind)
    assert unstable_outcome(ours, text) == unstable_outcome(theirs, text)


@pytest.mark.parametrize(("kind", "text"), [("r50k", "1802"), ("cl100k", "日本語"), ("cl100k", "é ñandú")])
def test_the_last_piece_counts_every_token_of_it(kind: str, text: str) -> None:
    # A piece may be merged in several parts (cut where no merge can join,
    # or found whole): all of its tokens make the last piece.
    ours, theirs = trained_pair(kind)
    assert unstable_outcome(ours, text) == unstable_outcome(theirs, text)


@pytest.mark.parametrize(
    "text",
    ["x" * 100_000, "1" * 30_000, " " * 50_000 + "x", "\n" * 20_000, "thsalth" * 10_000, "日本語" * 20_000],
    ids=["letters", "digits", "spaces", "newlines", "word", "cjk"],
)
def test_huge_texts_as_tiktoken(cl100k_pair: tuple[quillex.Encoding, Any], text: str) -> None:
    ours, theirs = cl100k_pair
    assert ours.encode_ordinary(text) == theirs.encode_ordinary(text)


def test_threads_share_one_encoding(cl100k_pair: tuple[quillex.Encoding, Any]) -> None:
    ours, theirs = cl100k_pair
    texts = [generate_text(seed=seed, size=20_000) for seed in range(4)]
    expected = [theirs.encode_ordinary(text) for text in texts]
    results: list[object] = [None] * 8

    def work(index: int) -> None:
        results[index] = [ours.encode_ordinary(text) for text in texts]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 8


# numpy keeps allocations until the interpreter exits, which the leak check of
# ./run sanitize would report: it is only ever imported in a child interpreter.
NUMPY_PROGRAM = """
import sys
sys.path.insert(0, sys.argv[1])
from encoding_pairs import outcome, trained_pair

ours, theirs = trained_pair("cl100k")
print(sorted(name for name in ("numpy", "tqdm") if name in sys.modules))
for text, allowed in [
    ("hello <|endoftext|>", "all"),
    ("hello <|endoftext|>", frozenset()),  # the disallowed special token's ValueError
    ("", "all"),
    ("x\\ud800", "all"),  # lone surrogates are refused here, unlike in encode,
    ("<|endoftext|>\\ud800", frozenset()),  # after the check for special tokens
    ("caf\\xe9 \\U0001f600", "all"),
]:
    call = lambda e: e.encode_to_numpy(text, allowed_special=allowed)
    print(outcome(call, ours) == outcome(call, theirs), outcome(call, ours))
texts = ["hello world", "", "caf\xe9 <|endoftext|>", "x y " * 20_000]
ids, offsets = ours.encode_batch_to_numpy(texts, num_threads=2, allowed_special="all")
split = [ids[offsets[i] : offsets[i + 1]].tolist() for i in range(len(texts))]
print(split == theirs.encode_batch(texts, allowed_special="all"), (ids.dtype.name, offsets.dtype.name))
"""


def test_the_numpy_methods_as_tiktoken_and_numpy_imported_by_them_alone() -> None:
    command = [sys.executable, "-c", NUMPY_PROGRAM, str(Path(__file__).parent)]
    result = subprocess.run(command, check=False, capture_output=True, text=True, timeout=300)
    lines = result.stdout.splitlines()
    assert lines[:1] == ["[]"], result.stderr
    assert len(lines) == 8 and all(line.startswith("True ") for line in lines[1:]), result.stdout + result.stderr
    assert lines[1].endswith("'uint32', False)")  # read-only, as tiktoken's


def test_without_numpy_encode_to_numpy_says_what_it_needs(
    cl100k_pair: tuple[quillex.Encoding, Any], monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setitem(sys.modules, "numpy", None)  # as if it were not installed
    with pytest.raises(ImportError, match=r"^encode_to_numpy needs numpy"):
        cl100k_pair[0].encode_to_numpy("a")


# --- pickling ---------------------------------------------------------------------------------


def test_an_encoding_of_its_own_pickles_by_its_ranks(cl100k_pair: tuple[quillex.Encoding, Any]) -> None:
    ours, _ = cl100k_pair
    copy = pickle.loads(pickle.dumps(ours))
    assert copy is not ours and type(copy) is quillex.Encoding
    for call in MISC_CASES:
        assert_same_outcome(copy, ours, call)
    text = generate_text(seed=5, size=2000) + "<|endoftext|>"
    assert copy.encode(text, allowed_special="all") == ours.encode(text, allowed_special="all")


def test_a_registered_encoding_pickles_by_name(
    cl100k_pair: tuple[quillex.Encoding, Any], monkeypatch: pytest.MonkeyPatch
) -> None:
    ours, _ = cl100k_pair
    monkeypatch.setattr(registry, "_loaded", {ours.name: ours})
    data = pickle.dumps(ours)
    assert len(data) < 200
    assert pickle.loads(data) is ours


def test_an_encoding_travels_to_a_fresh_worker_process(cl100k_pair: tuple[quillex.Encoding, Any]) -> None:
    ours, _ = cl100k_pair
    texts = ["hello <|endoftext|> world", generate_text(seed=6, size=500)]
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        results = pool.starmap(encode_in_worker, [(ours, text) for text in texts])
    assert results == [encode_in_worker(ours, text) for text in texts]
