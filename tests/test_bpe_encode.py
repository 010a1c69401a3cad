"""Merge, encode, count and decode of the BPE tokenizer, and the word
numbering of an unloaded one."""

import random

import pytest

from vocab_files import encode_reference, hf_merge_ranks, merge_piece, pieces, rank_file_merge_ranks

# The worked example: tokens a=1 b=2 ab=3 abab=4 " "=5 " a"=6 c=7 with the
# rules (a, b) < (ab, ab) < (" ", a) < (b, c).
EXAMPLE_VOCAB = {"a": 1, "b": 2, "ab": 3, "abab": 4, " ": 5, " a": 6, "c": 7}
# A merge string splits at its first space, so (" ", "a") cannot be written
# in a tokenizer.json: "  a" keeps its place and rank, and reads as the pair
# ("", " a"), which never occurs.
EXAMPLE_MERGES = ["a b", "ab ab", "  a", "b c"]
# As a rank file the rules follow from the ranks: (a, b) at 3, (ab, ab) at 4
# and (" ", a) at 6, in the same order; there is no (b, c), as "bc" is no token.
EXAMPLE_RANKS = {token.encode(): rank for token, rank in EXAMPLE_VOCAB.items()}


@pytest.fixture
def example(from_json, from_ranks):
    return {"json": from_json(EXAMPLE_VOCAB, EXAMPLE_MERGES), "ranks": from_ranks(EXAMPLE_RANKS)}


EXAMPLES = [
    # text, ids from the tokenizer.json, ids from the rank file
    ("abab", [4], [4]),  # ab a b -> ab ab -> abab
    ("ababab", [4, 3], [4, 3]),  # the leftmost of the tied (ab, ab) merges first
    ("abababab", [4, 4], [4, 4]),
    (" ab", [5, 3], [5, 3]),  # (a, b) ranks before (" ", a)
    (" a", [5, 1], [6]),
    (" aab", [5, 1, 3], [6, 3]),
    (" abab", [5, 4], [5, 4]),
    ("aabb", [1, 3, 2], [1, 3, 2]),
    ("abc", [3, 7], [3, 7]),
    ("ba", [2, 1], [2, 1]),
    ("bc", [0], [2, 7]),  # merged although "bc" has no id
    ("xyz", [0, 0, 0], [0, 0, 0]),
    ("a_b", [1, 0, 2], [1, 0, 2]),  # the underscore is a piece of its own
    ("___", [0, 0, 0], [0, 0, 0]),
    ("ab ab", [3, 5, 3], [3, 5, 3]),  # "ab", " ab": merges never cross pieces
    ("ab\nab", [3, 0, 3], [3, 0, 3]),
    ("", [], []),
]


@pytest.mark.parametrize("text, json_ids, rank_ids", EXAMPLES, ids=[repr(e[0]) for e in EXAMPLES])
def test_worked_examples(example, text, json_ids, rank_ids):
    for form, ids in (("json", json_ids), ("ranks", rank_ids)):
        assert example[form].encode(text) == ids, form
        assert example[form].count(text) == len(ids), form


def test_without_merges_every_byte_is_looked_up_alone(from_json):
    tokenizer = from_json(EXAMPLE_VOCAB)
    assert tokenizer.encode("ab é") == [1, 2, 5, 0, 0]  # "é" has no one-byte tokens
    assert tokenizer.encode("abab") == [1, 2, 1, 2]  # a token, but no rule builds it


# --- rank files: the merges follow from the ranks --------------------------------


@pytest.mark.parametrize(
    "ranks, text, ids",
    [
        # (b, c) ranks 5, below (a, b) at 10; then (a, bc) spells "abc" at 20.
        ({b"a": 1, b"b": 2, b"c": 3, b"ab": 10, b"bc": 5, b"abc": 20}, "abc", [20]),
        ({b"a": 1, b"b": 2, b"c": 3, b"ab": 10, b"bc": 5, b"abc": 20}, "abcab", [20, 10]),
        ({b"a": 1, b"b": 2, b"c": 3, b"ab": 10, b"bc": 5, b"abc": 20}, "bcab", [5, 10]),
        # No split of "xyz" has two tokens or single bytes as halves: never built.
        ({b"x": 1, b"y": 2, b"z": 3, b"xyz": 4}, "xyz", [1, 2, 3]),
        ({b"a": 1, b"b": 2, b"c": 3, b"d": 4, b"ab": 6, b"abcd": 5}, "abcd", [6, 3, 4]),
        ({b"a": 1, b"b": 2, b"c": 3, b"d": 4, b"ab": 6, b"cd": 7, b"abcd": 5}, "abcd", [5]),
        # The halves need no id of their own when they are single bytes.
        ({b"ab": 3}, "ab", [3]),
        # A rule at the largest rank never applies.
        ({b"a": 1, b"b": 2, b"ab": 2**31 - 1}, "ab", [1, 2]),
        ({b"a": 1, b"b": 2, b"c": 3, b"ab": 5, b"bc": -1}, "abc", [1, -1]),  # negative ranks first
        # Equal ranks: the leftmost pair merges first.
        ({b"a": 1, b"b": 2, b"c": 3, b"ab": 9, b"bc": 9}, "abc", [9, 3]),
        ({b"a": 1, b"aa": 5}, "aaa", [5, 1]),
        ({b"a": 1, b"aa": 5, b"aaa": 4}, "aaaa", [4, 1]),  # aa a a -> aaa a
        ({b" ": 1, b"\xc3": 2, b"\xa9": 3, b" \xc3": 6, b"\xc3\xa9": 5}, " \u00e9", [1, 5]),
    ],
)
def test_rank_file_tokens_merge_by_rank(from_ranks, ranks, text, ids):
    assert from_ranks(ranks).encode(text) == ids


# --- decode ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "ids, text",
    [
        ([4, 3], "ababab"),
        ([3, 5, 3], "ab ab"),
        ([1, 99, -1, 2], "ab"),  # ids without a token are skipped
        ([0], ""),
        ([], ""),
        ([6, 6], " a a"),  # joined as they are, no space added or removed
        ([2**31 - 1, -(2**31)], ""),
    ],
)
def test_decode(example, ids, text):
    assert example["json"].decode(ids) == text


def test_decode_joins_bytes_before_checking_utf8(from_ranks):
    tokenizer = from_ranks({**EXAMPLE_RANKS, b"\xc3": 8, b"\xa9": 9})
    assert tokenizer.decode([1, 8, 9, 2]) == "a\u00e9b"
    for ids in ([8], [8, 8], [9, 8]):
        with pytest.raises(UnicodeDecodeError):
            tokenizer.decode(ids)


# Ids far apart (the last case) are shared through a table by their low bits,
# ids close together through one indexed by id; negative ids are valid ids.
@pytest.mark.parametrize("spacing, first", [(1, 1), (7, -1000), (10_000_000, -(2**31))])
def test_long_results_and_tokens_of_every_length(from_json, spacing, first):
    letters = [chr(ord("a") + i) for i in range(26)]
    long_tokens = ["".join(letters[(n + j) % 26] for j in range(n)) for n in range(2, 41)]
    vocab = {token: first + spacing * i for i, token in enumerate(letters + long_tokens)}
    tokenizer = from_json(vocab)
    text = "".join(letters) * 3 + "zyx"
    ids = [vocab[c] for c in text]
    assert tokenizer.encode(text) == ids
    assert tokenizer.decode(ids) == text
    # Tokens of 1 to 40 bytes side by side, in both orders and repeated.
    order = list(vocab.values())
    for ids in (order, order[::-1], order * 3):
        assert tokenizer.decode(ids) == "".join({i: t for t, i in vocab.items()}[i] for i in ids)


def test_decode_undoes_encode_on_a_vocabulary_of_all_bytes(byte_tokenizer):
    for text in ["snake_case_name", "a  _b\t\r\n", "日本語 — naïve\u3000x", "\x00\x1c\x7f", "__init__"]:
        assert byte_tokenizer.decode(byte_tokenizer.encode(text)) == text


# --- any bytes ------------------------------------------------------------------------


def test_text_of_any_bytes(byte_tokenizer):
    rng = random.Random(7)
    texts = [bytes(rng.randrange(256) for _ in range(rng.randint(0, 300))) for _ in range(200)]
    texts += [rng.randbytes(1 << 20), b"\x00" * 100_000, b"_" * 100_000, b"\xff" * 100_000, b"z" * (1 << 20)]
    for text in texts:
        assert byte_tokenizer.encode(text) == list(text)  # every byte, in order, none dropped
        assert byte_tokenizer.count(text) == len(text)


@pytest.mark.parametrize("repeats", [1, 10, 50, 5000])
def test_encode_returns_a_plain_list_of_int_with_far_apart_ids(from_ranks, repeats):
    # The result list shares one int object between equal ids; ids 2**14
    # apart compete for the same place in the table that tracks them.
    ids = {b"a": 1_000_000, b"b": 1_000_000 + (1 << 14), b"c": 1_000_000 + (2 << 14), b"d": -(1 << 31)}
    tokenizer = from_ranks(ids)
    result = tokenizer.encode(b"abcd" * repeats + b"ba")
    assert type(result) is list
    assert all(type(item) is int for item in result)
    assert result == list(ids.values()) * repeats + [ids[b"b"], ids[b"a"]]


# --- long pieces against the plain loop ------------------------------------------------

POWERS_OF_A = {b"a" * (1 << k): k + 1 for k in range(7)}  # a=1, aa=2, ..., a*64=7


@pytest.mark.parametrize("n", [*range(1, 70), 127, 128, 129, 191, 192, 193, 257])
def test_one_letter_pieces_around_the_short_piece_limit(from_ranks, n):
    tokenizer = from_ranks(POWERS_OF_A)
    text = b"a" * n
    assert tokenizer.encode(text) == encode_reference(text, POWERS_OF_A, rank_file_merge_ranks(POWERS_OF_A))


def test_long_piece_of_one_letter(from_ranks):
    # Each rank pairs equal symbols from the left, so the piece closes up in
    # blocks of 64 bytes from its start, each merged as if it stood alone,
    # and an odd byte is left at the end (checked against the plain loop on
    # shorter pieces above).
    n = 64 * 3125 + 1
    block = encode_reference(b"a" * 64, POWERS_OF_A, rank_file_merge_ranks(POWERS_OF_A))
    assert block == [7]
    assert from_ranks(POWERS_OF_A).encode("a" * n) == block * 3125 + [1]


def random_letter_ranks(rng, letters="abcd", size=60):
    tokens = {"".join(rng.choices(letters, k=rng.randint(2, 5))) for _ in range(size)}
    ranks = {token.encode(): rng.randint(-20, 400) for token in sorted(tokens)}
    ranks.update({letter.encode(): 500 + i for i, letter in enumerate(letters + "z")})
    return ranks


def test_long_piece_of_random_letters(from_ranks):
    rng = random.Random(11)
    ranks = random_letter_ranks(rng)
    # "z" is part of no token of two bytes or more, so no rule ever touches
    # it: the plain loop merges each stretch between z's as if it stood alone.
    stretches = []
    while sum(map(len, stretches)) < 200_000:
        stretches.append("".join(rng.choices("abcd", k=rng.randint(1, 100))))
    text = "z".join(stretches)
    merges = rank_file_merge_ranks(ranks)
    expected = []
    for stretch in stretches:
        expected += [ranks.get(s, 0) for s in merge_piece(stretch.encode(), merges)] + [ranks[b"z"]]
    assert from_ranks(ranks).encode(text) == expected[:-1]


def test_long_pieces_with_shared_ranks_match_the_plain_loop(from_ranks):
    # Rank files may give several tokens one rank, so a merge can create a
    # pair of the very rank being merged, to the left of pairs of that rank
    # still waiting: the leftmost must still go first. Few ranks over many
    # tokens make that frequent.
    rng = random.Random(77)
    for _ in range(60):
        tokens = {"".join(rng.choices("abx", k=rng.randint(2, 4))).encode() for _ in range(25)}
        ranks = {token: rng.randint(0, 4) for token in sorted(tokens)}
        ranks.update({b"a": 10, b"b": 11, b"x": 12})
        tokenizer = from_ranks(ranks)
        merges = rank_file_merge_ranks(ranks)
        for _ in range(5):
            text = "".join(rng.choices("abx", k=rng.randint(65, 200))).encode()
            expected = [ranks.get(s, 0) for s in merge_piece(text, merges)]
            assert tokenizer.encode(text) == expected, text


# --- every route of the encode path ------------------------------------------------------

# A vocabulary whose "abc" is built by a rule that ranks before the rule that
# builds its half "ab": its merge tree does not rise, so the backtracking
# search cannot use it and leaves every part that needs it to the merge loop.
FALLING_TREE = {"vocab": {"a": 1, "b": 2, "c": 3, "ab": 4, "abc": 5, "ca": 6, "x": 7, "xy": 8, "y": 9},
                "merges": ["ab c", "a b", "c a", "x y"]}

ROUTES = [
    # route, text: each text reaches the route named, and every route must give
    # what the one-merge-per-pass loop gives.
    ("whole piece", "ab"),
    ("cut at junctions, parts whole", "abxy"),  # no rule joins b and x
    ("cut at junctions, single bytes", "axbyc"),
    ("backtracking", "cacab"),
    ("merge loop, short part", "abc"),
    ("merge loop, short part after a cut", "xyabcxy"),
    ("merge loop, long part queued", "abc" * 30),
    ("merge loop, long part queued, odd tail", "abc" * 40 + "ab"),
]


@pytest.mark.parametrize("route, text", ROUTES, ids=[r[0] for r in ROUTES])
def test_every_route_gives_the_plain_loop_result(from_json, route, text):
    tokenizer = from_json(FALLING_TREE["vocab"], FALLING_TREE["merges"])
    token_to_id = {token.encode(): i for token, i in FALLING_TREE["vocab"].items()}
    expected = encode_reference(text.encode(), token_to_id, hf_merge_ranks(FALLING_TREE["merges"]))
    assert tokenizer.encode(text) == expected
    assert tokenizer.count(text) == len(expected)


# --- randomized differential against the plain loop -------------------------------------


def random_text(rng):
    if rng.random() < 0.3:  # one long piece, past the short-piece limit
        return "".join(rng.choices("abcd", k=rng.randint(65, 160)))
    return "".join(rng.choices("aaaabbbccd 1_!", k=rng.randint(1, 40)))


def random_json_vocabulary(rng):
    symbols = list("abcd")
    merges = []
    for _ in range(rng.randint(1, 30)):
        left, right = rng.choice(symbols), rng.choice(symbols)
        merges.append(f"{left} {right}")
        if left + right not in symbols:
            symbols.append(left + right)
    merges += rng.sample(merges, k=min(len(merges), rng.randint(0, 3)))  # a repeated rule takes its last place
    vocab = {symbol: rng.randint(-3, 60) for symbol in symbols if rng.random() < 0.85} or {"a": 1}
    return vocab, merges


def test_random_vocabularies_match_the_plain_loop(from_json, from_ranks):
    rng = random.Random(1234)
    longest_piece = 0
    for _ in range(150):
        vocab, merges = random_json_vocabulary(rng)
        ranks = random_letter_ranks(rng, size=rng.randint(3, 40))
        if rng.random() < 0.3:
            ranks[rng.choice(list(ranks))] = 2**31 - 1
        cases = [
            (from_json(vocab, merges), {t.encode(): i for t, i in vocab.items()}, hf_merge_ranks(merges)),
            (from_ranks(ranks), ranks, rank_file_merge_ranks(ranks)),
        ]
        for tokenizer, token_to_id, merge_ranks in cases:
            for _ in range(8):
                text = random_text(rng).encode()
                longest_piece = max([longest_piece, *map(len, pieces(text))])
                expected = encode_reference(text, token_to_id, merge_ranks)
                assert tokenizer.encode(text) == expected, (text, token_to_id, merge_ranks)
                assert tokenizer.count(text) == len(expected)
    assert longest_piece > 64


# --- an unloaded tokenizer numbers its words ---------------------------------------------


@pytest.mark.parametrize(
    "text, ids",
    [
        ("hello world", [0, 1]),
        ("  a\tb\n\nc  ", [0, 1, 2]),
        ("", []),
        (" \t\n\r\x0b\x0c", []),
        ("a\u00a0b", [0]),  # non-ASCII spaces are word bytes
        ("a\u3000b c", [0, 1]),
        ("a\x1cb", [0]),
        ("a\x00b \x00", [0, 1]),
        ("snake_case name", [0, 1]),
        ("one, two; three!", [0, 1, 2]),
        (b"\xff \xfe\x80", [0, 1]),
        ("w " * 1000, list(range(1000))),
    ],
)
def test_word_numbering(qc, text, ids):
    tokenizer = qc.BPETokenizer()
    assert not tokenizer.is_loaded()
    assert tokenizer.encode(text) == ids
    assert tokenizer.count(text) == len(ids)


def test_unloaded_tokenizer_decodes_everything_to_nothing(qc):
    tokenizer = qc.BPETokenizer()
    assert tokenizer.decode([0, 1]) == ""
    assert tokenizer.decode(range(-5, 300)) == ""
