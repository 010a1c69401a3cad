"""The WordPiece tokenizer: the vocab.txt rules, greedy longest-match encode,
count and decode, checked on worked examples, against a plain Python
re-statement of the rules on random vocabularies and texts, and against
HuggingFace tokenizers' WordPiece."""

import random
import re

import pytest

# The worked example, one token a line from line 0: un=0 ##aff=1 ##able=2
# aff=3, a blank line (4 has no token), able=5 ##a=6 ##=7.
EXAMPLE_LINES = ["un", "##aff", "##able", "aff", "", "able", "##a", "##"]


@pytest.fixture
def write(tmp_path):
    def write(content: bytes, name="vocab.txt") -> str:
        path = tmp_path / name
        path.write_bytes(content)
        return str(path)

    return write


@pytest.fixture
def load(qc, write):
    """A tokenizer from raw file bytes, or from lines joined with LF."""

    def load(content):
        if isinstance(content, list):
            content = "".join(line + "\n" for line in content).encode()
        return qc.WordPieceTokenizer(write(content))

    return load


@pytest.fixture
def example(load):
    return load(EXAMPLE_LINES)


# --- a plain re-statement of the rules, to compare with --------------------

UNK_ID = 100
WHITESPACE = re.compile(rb"[ \t\n\v\f\r]+")


def reference_vocab(content: bytes):
    """token_to_id and id_to_token as the vocab.txt rules define them."""
    lines = content.split(b"\n")
    if lines[-1] == b"":
        lines.pop()  # a final LF starts no further line
    ended_by_lf = len(lines) if content.endswith(b"\n") else len(lines) - 1
    token_to_id, id_to_token = {}, {}
    for number, line in enumerate(lines):
        if number < ended_by_lf and line.endswith(b"\r"):
            line = line[:-1]
        if line:
            token_to_id[line] = number
            id_to_token[number] = line
    return token_to_id, id_to_token


def reference_encode(token_to_id, text: bytes):
    """The plain method: every candidate key built and looked up, longest first."""
    ids = []
    for word in WHITESPACE.split(text):
        start, pieces = 0, []
        while start < len(word):
            for end in range(len(word), start, -1):
                key = word[start:end] if start == 0 else b"##" + word[start:end]
                if key in token_to_id:
                    pieces.append(token_to_id[key])
                    start = end
                    break
            else:
                pieces = [UNK_ID]
                break
        ids += pieces
    return ids


def reference_decode(id_to_token, ids) -> bytes:
    out = b""
    for token in (id_to_token[i] for i in ids if i in id_to_token):
        out += token[2:] if len(token) > 2 and token.startswith(b"##") else b" " + token
    return out[1:] if out.startswith(b" ") else out


# --- vocab.txt --------------------------------------------------------------

LOAD_CASES = [
    # file bytes, {text: ids}, {ids: decoded text}
    (b"cat\n\ndog\n", {"cat dog": [0, 2]}, {(0, 1, 2): "cat dog", (1,): ""}),
    (b"cat\r\n\r\ndog\r\n", {"cat dog": [0, 2]}, {(0, 1, 2): "cat dog", (3,): ""}),
    (b"cat\ndog", {"dog": [1]}, {(0, 1, 2): "cat dog"}),  # no third line
    (b"cat \ncat\n", {"cat": [1]}, {(0,): "cat ", (1,): "cat"}),  # spaces are kept
    (b"cat\ndog\ncat\n", {"cat": [2], "dog": [1]}, {(0, 1, 2): "cat dog cat"}),  # the last line wins
    (b"\xef\xbb\xbfcat\ncat\n", {"\ufeffcat": [0], "cat": [1]}, {(0,): "\ufeffcat"}),  # BOM kept
    (b"ca\rt\nx\r\r\n", {"x\r": [100]}, {(0,): "ca\rt", (1,): "x\r"}),  # only a CR before LF goes
    (b"x\ny\r", {}, {(1,): "y\r"}),  # a last line without LF keeps its CR
    (b"a\x00b\n\x1a\n", {"a\x00b \x1a": [0, 1]}, {(0, 1): "a\x00b \x1a"}),  # NUL and ^Z are bytes
    (b"\n" * 5 + b"five", {"five": [5]}, {(5,): "five", (4,): ""}),
]


@pytest.mark.parametrize("content, encodes, decodes", LOAD_CASES, ids=[repr(c[0][:20]) for c in LOAD_CASES])
def test_vocab_file_rules(load, content, encodes, decodes):
    tokenizer = load(content)
    for text, ids in encodes.items():
        assert tokenizer.encode(text) == ids
    for ids, text in decodes.items():
        assert tokenizer.decode(list(ids)) == text


@pytest.mark.parametrize("content", [b"", b"\n", b"\n\n\n", b"\r\n", b"\r\n\n\r\n"])
def test_file_without_a_token_is_refused(qc, write, content):
    path = write(content)
    with pytest.raises(RuntimeError) as error:
        qc.WordPieceTokenizer(path)
    assert str(error.value) == "vocab.txt is empty: " + path


def test_file_that_cannot_be_opened_is_refused(qc, tmp_path):
    path = str(tmp_path / "missing.txt")
    with pytest.raises(RuntimeError) as error:
        qc.WordPieceTokenizer(path)
    assert str(error.value) == "Cannot open vocab.txt: " + path
    # A NUL would cut the path short and name another file: never opened.
    (tmp_path / "nul").write_bytes(b"a\n")
    with pytest.raises(RuntimeError, match=r"^Cannot open vocab\.txt: "):
        qc.WordPieceTokenizer(str(tmp_path / "nul\x00name"))


def test_directory_reads_as_an_empty_file(qc, tmp_path):
    # It opens, and the read error ends the input like an end of file would.
    with pytest.raises(RuntimeError, match=r"^vocab\.txt is empty: "):
        qc.WordPieceTokenizer(str(tmp_path))


def test_path_by_keyword_and_text_positional_only(qc, write):
    tokenizer = qc.WordPieceTokenizer(vocab_txt_path=write(b"a\n"))
    assert tokenizer.encode(b"a") == [0]  # bytes pass through unchanged
    with pytest.raises(TypeError):
        tokenizer.encode(text="a")


def random_bytes(rng, size, alphabet=None):
    return rng.randbytes(size) if alphabet is None else bytes(rng.choices(alphabet, k=size))


HOSTILE_FILES = {
    "binary garbage": lambda rng: random_bytes(rng, 20000),
    "garbage, CRs and NULs": lambda rng: random_bytes(rng, 20000, b"\r\n\x00ab#\xff"),
    "one long line": lambda rng: random_bytes(rng, 1 << 20, b"abc#\x00\x80"),
    "long lines sharing a prefix": lambda rng: b"\n".join(b"x" * 50000 + bytes([c]) for c in b"abcab"),
    "many short lines": lambda rng: b"\n".join(random_bytes(rng, rng.randint(0, 3), b"#ab") for _ in range(50000)),
}


@pytest.mark.parametrize("make", HOSTILE_FILES.values(), ids=HOSTILE_FILES.keys())
def test_hostile_files_load_by_the_rules(load, make):
    content = make(random.Random(4))
    tokenizer = load(content)
    token_to_id, id_to_token = reference_vocab(content)
    for token, token_id in token_to_id.items():
        if not WHITESPACE.search(token):
            # A word that is itself a token is its own longest first piece.
            assert tokenizer.encode(token) == [token_id]
    for token_id in range(-1, max(id_to_token) + 2):
        try:
            expected = reference_decode(id_to_token, [token_id]).decode()
        except UnicodeDecodeError:
            with pytest.raises(UnicodeDecodeError):
                tokenizer.decode([token_id])
        else:
            assert tokenizer.decode([token_id]) == expected


# --- encode, count and decode ------------------------------------------------

ENCODE_CASES = [
    ("unaffable", [0, 1, 2]),  # the longest key at each position
    ("affable", [3, 2]),
    ("una", [0, 6]),
    ("unx", [100]),  # the id found for "un" is dropped
    ("Unaffable", [100]),  # no case folding
    ("able,", [100]),  # no punctuation split
    ("  un\taffable\n", [0, 3, 2]),
    ("\v\fun\r", [0]),  # all six whitespace bytes separate words
    ("aff\u00a0able", [100]),  # U+00A0 is no whitespace: one word
    ("aff\x1cable", [100]),
    ("##able", [2]),  # a word may begin with a continuation token
    ("##", [7]),
    ("un##", [100]),  # the rest would need the key "####" or "###"
    ("", []),
    (" \n\t ", []),
]


@pytest.mark.parametrize("text, ids", ENCODE_CASES, ids=[repr(c[0]) for c in ENCODE_CASES])
def test_encode_and_count(example, text, ids):
    assert example.encode(text) == ids
    assert example.count(text) == len(ids)


def test_count_examples(example):
    assert example.count("unaffable un") == 4
    assert example.count("unx") == 1
    assert example.count("unx una x") == 4


@pytest.mark.parametrize(
    "lines, text, ids",
    [
        (["a", "ab", "##bcd", "##c"], "abcd", [100]),  # ab, ##c, then nothing: no backtracking
        (["a", "###"], "a#", [0, 1]),  # the key "##" + "#"
        (["a", "##"], "a#", [100]),
        (["runn", "##ing"], "running", [0, 1]),  # the only continuation token
        (["runn", "##ing"], "runnin", [100]),
        (["x", "##ab", "##abcdef", "##abcdefgh"], "xabcdefg", [100]),  # ##abcdef, then "g"
        (["\u00e9t\u00e9", "##t\u00e9", "\u00e9"], "\u00e9t\u00e9t\u00e9", [0, 1]),
    ],
)
def test_split_examples(load, lines, text, ids):
    assert load(lines).encode(text) == ids


def test_unk_id_is_100_whatever_line_100_holds(load):
    tokenizer = load([f"t{i}" for i in range(100)] + ["zzz"])
    assert tokenizer.encode("q t7 zzz") == [100, 7, 100]
    assert tokenizer.decode(tokenizer.encode("q")) == "zzz"


DECODE_CASES = [
    ([0, 1, 2], "unaffable"),
    ([3, 2, 0], "affable un"),
    ([1, 0], "aff un"),  # a first continuation piece gets no space
    ([4, 0], "un"),  # a blank line has no token
    ([-1, 999, 5, 2**31 - 1, -(2**31)], "able"),
    ([7], "##"),  # exactly "##" is no continuation piece
    ([0, 7], "un ##"),
    ([6, 6], "aa"),
    ([], ""),
    ([100], ""),  # no line 100 here
]


@pytest.mark.parametrize("ids, text", DECODE_CASES, ids=[repr(c[0]) for c in DECODE_CASES])
def test_decode(example, ids, text):
    assert example.decode(ids) == text


def test_decode_drops_only_one_leading_space(load):
    tokenizer = load([" lead", "##  x", "y"])
    assert tokenizer.decode([0, 2]) == " lead y"
    assert tokenizer.decode([1, 2]) == " x y"


def test_decode_of_a_cut_character_raises(write, qc):
    tokenizer = qc.WordPieceTokenizer(write(b"\xc3\n##\xa9\n"))
    assert tokenizer.encode("\u00e9") == [0, 1]
    assert tokenizer.decode([0, 1]) == "\u00e9"
    with pytest.raises(UnicodeDecodeError):
        tokenizer.decode([0])


def test_long_words_have_no_length_limit(load):
    tokenizer = load(["a", "##a", "##aa", "b"])
    assert tokenizer.encode("a" * 100001) == [0] + [2] * 50000
    assert tokenizer.encode("a" * 100000 + "b") == [100]
    assert tokenizer.count("a" * 100000 + "b") == 1


def random_vocab(rng):
    lines = []
    for _ in range(rng.randint(1, 60)):
        token = random_bytes(rng, rng.randint(0, 5), b"ab#c")
        lines.append(rng.choice([b"##", b""]) + token)
    lines += [b"a", b"##"] * rng.randint(0, 1)
    return b"\n".join(lines) + rng.choice([b"", b"\n", b"\r\n"])


def test_random_vocabularies_match_the_plain_method(load):
    rng = random.Random(7)
    for _ in range(200):
        content = random_vocab(rng)
        token_to_id, id_to_token = reference_vocab(content)
        if not token_to_id:
            continue
        tokenizer = load(content)
        for _ in range(10):
            text = random_bytes(rng, rng.randint(0, 40), b"aabbc#d  \t\n")
            expected = reference_encode(token_to_id, text)
            assert tokenizer.encode(text) == expected, (content, text)
            assert tokenizer.count(text) == len(expected)
            ids = [rng.randint(-2, max(id_to_token) + 2) for _ in range(rng.randint(0, 8))]
            assert tokenizer.decode(ids) == reference_decode(id_to_token, ids).decode()


# --- against HuggingFace tokenizers -------------------------------------------


def test_same_ids_as_huggingface_wordpiece(qc, write):
    tokenizers = pytest.importorskip("tokenizers")
    rng = random.Random(11)
    letters = "etaoinsrhl"
    tokens = {"".join(rng.choice(letters) for _ in range(rng.randint(1, 6))) for _ in range(1500)}
    tokens |= {"##" + "".join(rng.choice(letters) for _ in range(rng.randint(1, 4))) for _ in range(800)}
    tokens |= set(letters) | {",", ".", "##,", "##."}
    lines = [f"[unused{i}]" for i in range(100)] + ["[UNK]"] + sorted(tokens)
    path = write("".join(line + "\n" for line in lines).encode())

    hf = tokenizers.Tokenizer(
        tokenizers.models.WordPiece.from_file(path, unk_token="[UNK]", max_input_chars_per_word=1 << 30)
    )
    hf.pre_tokenizer = tokenizers.pre_tokenizers.WhitespaceSplit()
    ours = qc.WordPieceTokenizer(path)

    words = ["".join(rng.choice(letters + ",.X") for _ in range(rng.randint(1, 14))) for _ in range(4000)]
    text = "".join(word + rng.choice([" ", "  ", "\n", "\t", "\r\n", "\v", "\f"]) for word in words)
    expected = hf.encode(text, add_special_tokens=False).ids
    assert 100 in expected and len(expected) > len(words)  # both unknown and split words occur
    assert ours.encode(text) == expected
    assert ours.count(text) == len(expected)
