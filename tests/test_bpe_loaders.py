"""The two vocabulary loaders: every format rule, every failure with its type
and message, and files that are no vocabulary at all."""

import os
import random
import re

import pytest

from vocab_files import write_tiktoken, write_tokenizer_json


@pytest.fixture
def write(tmp_path):
    def write(content: bytes, name="vocab") -> str:
        path = tmp_path / name
        path.write_bytes(content)
        return str(path)

    return write


@pytest.fixture
def rank_file(qc, write):
    return lambda content: qc.BPETokenizer.from_tiktoken_file(write(content, "vocab.tiktoken"))


@pytest.fixture
def json_file(qc, write):
    def load(content):
        content = content.encode() if isinstance(content, str) else content
        return qc.BPETokenizer.from_hf_json(write(content, "tokenizer.json"))

    return load


# --- rank files: format ----------------------------------------------------------------


@pytest.mark.parametrize(
    "content, text, ids",
    [
        (b"IQ== 0", "!", [0]),
        (b"IQ 0", "!", [0]),  # padding is optional
        (b"IR== 0", "!", [0]),  # leftover bits need not be zero
        (b"IQ\xff== 3", "!", [3]),  # decoding stops at the first byte outside the alphabet
        (b"IQ==  5", "!", [5]),  # split at the last space; the token field ends in a space
        (b"IQ== -3", "!", [-3]),
        (b"IQ== +7", "!", [7]),
        (b"IQ== 12abc", "!", [12]),
        (b"IQ== 0x1F", "!", [0]),
        (b"IQ== 012", "!", [12]),
        (b"IQ== \t\x0b\x0c\r7", "!", [7]),  # leading whitespace of the rank is skipped
        (b"IQ== 2147483647", "!", [2147483647]),
        (b"IQ== -2147483648", "!", [-2147483648]),
        (b"IQ==\t7\nIg== 1", '!"', [0, 1]),  # a tab does not split: that line is skipped
        (b"IQ==\nIg== 1", '!"', [0, 1]),  # no space: skipped without a word
        (b"\n\nIQ== 1\n\n\nIg== 2\n", '!"', [1, 2]),  # empty lines are skipped
        (b"IQ== 1\rIg== 2", '!"', [2, 0]),  # a lone CR ends no line
        (b"IQ== 1\nIw== 1", "!#", [1, 1]),  # one rank, two tokens
        (b"IQ== 1\nIQ== 2", "!", [2]),  # one token, two ranks: the last wins
    ],
)
def test_rank_file_lines(rank_file, content, text, ids):
    tokenizer = rank_file(content)
    assert tokenizer.is_loaded()
    assert tokenizer.encode(text) == ids


@pytest.mark.parametrize(
    "content, ids, text",
    [
        (b"aGVsbG8gd29ybGQ= 7", [7], "hello world"),
        (b"QUJDR 3", [3], "ABC"),  # a lone character after a full group adds nothing
        (b"Pz8/ 4\nPj4+ 5", [4, 5], "???>>>"),
        (b"IQ== 1\nIw== 1", [1], "#"),  # the last token of a rank stays
        (b"IQ== 1\nIQ== 2", [1, 2], "!!"),  # every rank of a token stays
        (b"IQ== 1\nI-Q== 3", [1, 3], "!"),  # "I" alone is 6 bits: the empty token
        (b" 5\nIQ== 1", [5, 1], "!"),
    ],
)
def test_rank_file_tokens(rank_file, content, ids, text):
    assert rank_file(content).decode(ids) == text


@pytest.mark.parametrize("content", [b" 5", b"I-Q== 3", b"==== 0"])
def test_an_empty_token_is_a_token(rank_file, content):
    tokenizer = rank_file(content)
    assert tokenizer.is_loaded()
    assert tokenizer.encode("a") == [0]


def test_crlf_and_lf_files_load_the_same(from_ranks):
    ranks = {b"a": 1, b"b": 2, b"ab": 3, b" ": 4, b" ab": 5, b"\r": 6, b"\n": 7, b"\r\n": 8, b"c\r": 9}
    lf, crlf = from_ranks(ranks), from_ranks(ranks, line_end=b"\r\n")
    for text in ["ab ab", "a\r\nb", " abc\r", "b\ra"]:
        assert crlf.encode(text) == lf.encode(text)
    assert crlf.decode(range(10)) == lf.decode(range(10)) == b"".join(ranks).decode()


# --- rank files: failures -----------------------------------------------------------------

EMPTY_RANKS = "tiktoken file loaded but vocab is empty."


@pytest.mark.parametrize(
    "content, error, message",
    [
        (b"", RuntimeError, EMPTY_RANKS),
        (b"\n\n\r\n", RuntimeError, EMPTY_RANKS),
        (b"IQ==\nIg==\nIw==\n", RuntimeError, EMPTY_RANKS),
        (b"IQ== 5 extra", ValueError, "invalid stoi argument"),  # "extra" is the rank field
        (b"IQ== 5 ", ValueError, "invalid stoi argument"),
        (b"   ", ValueError, "invalid stoi argument"),
        (b"IQ== +", ValueError, "invalid stoi argument"),
        (b"IQ== -x5", ValueError, "invalid stoi argument"),
        (b"IQ== 1\nIg== x\nIw== 3", ValueError, "invalid stoi argument"),  # fails the whole file
        (b"\xff\xfe not-a-rank", ValueError, "invalid stoi argument"),  # the rank is read first
        (b"IQ== 2147483648", IndexError, "stoi argument out of range"),
        (b"IQ== -2147483649", IndexError, "stoi argument out of range"),
        (b"IQ== 99999999999999999999999999", IndexError, "stoi argument out of range"),
        (b"IQ== 1\nIg== 4294967297", IndexError, "stoi argument out of range"),
    ],
)
def test_rank_file_failures(rank_file, content, error, message):
    with pytest.raises(error) as caught:
        rank_file(content)
    assert caught.type is error
    assert str(caught.value) == message


def test_rank_file_that_cannot_be_opened(qc, tmp_path):
    path = str(tmp_path / "missing" / "r\u00e9.tiktoken")
    with pytest.raises(RuntimeError) as caught:
        qc.BPETokenizer.from_tiktoken_file(path)
    assert str(caught.value) == "Cannot open tiktoken file: " + path


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_files(qc, tmp_path):
    path = write_tiktoken(tmp_path / "r.tiktoken", {b"a": 1})
    path.chmod(0)
    with pytest.raises(RuntimeError, match=r"^Cannot open tiktoken file: "):
        qc.BPETokenizer.from_tiktoken_file(str(path))
    json_path = write_tokenizer_json(tmp_path / "t.json", {"a": 1})
    json_path.chmod(0)
    with pytest.raises(RuntimeError, match=r"^Cannot open tokenizer\.json: "):
        qc.BPETokenizer.from_hf_json(str(json_path))


# --- rank files that are no rank file -----------------------------------------------------

ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def lenient_base64(field: bytes) -> bytes:
    """Standard alphabet, stopping at the first foreign byte, spare bits dropped."""
    chars = re.match(rb"[A-Za-z0-9+/]*", field).group()
    bits = "".join(f"{ALPHABET.index(c):06b}" for c in chars)
    return bytes(int(bits[i : i + 8], 2) for i in range(0, len(bits) - 7, 8))


def expected_rank_file(content: bytes) -> dict[int, bytes]:
    """id -> token as the format's rules read `content`, or the loader's error."""
    lines = content.split(b"\n")
    lines = [line[:-1] if line.endswith(b"\r") else line for line in lines[:-1]] + lines[-1:]
    id_to_token = {}
    for line in lines:
        if b" " not in line:
            continue
        token_field, rank_field = line.rsplit(b" ", 1)
        number = re.match(rb"[ \t\n\x0b\x0c\r]*([+-]?[0-9]+)", rank_field)
        if number is None:
            raise ValueError("invalid stoi argument")
        rank = int(number.group(1))
        if not -(2**31) <= rank < 2**31:
            raise IndexError("stoi argument out of range")
        id_to_token[rank] = lenient_base64(token_field)
    if not id_to_token:
        raise RuntimeError(EMPTY_RANKS)
    return id_to_token


def outcome(load, *args):
    try:
        return load(*args)
    except Exception as error:
        return type(error), str(error)


def check_rank_file(qc, path, content):
    expected = outcome(expected_rank_file, content)
    tokenizer = outcome(qc.BPETokenizer.from_tiktoken_file, path)
    if isinstance(expected, tuple):
        assert tokenizer == expected
        return
    for rank, token in expected.items():
        assert outcome(tokenizer.decode, [rank]) == outcome(bytes.decode, token)


def garbage(rng, size):
    # Biased toward the bytes the format gives meaning to.
    pool = bytes(range(256)) + ALPHABET + b"==    \n\n\r0123456789-+"
    return bytes(rng.choices(pool, k=size))


def test_random_garbage_as_a_rank_file(qc, write):
    rng = random.Random(99)
    for size in [1, 2, 5, 10, 50, 200, 4096] * 6:
        content = garbage(rng, size)
        check_rank_file(qc, write(content), content)


def test_truncated_rank_file(qc, write):
    content = b"IQ== 0\r\nIg== 1\nYWI= 2\naGVsbG8= 300\n"
    for end in range(len(content) + 1):
        check_rank_file(qc, write(content[:end]), content[:end])


# --- tokenizer.json: what is read --------------------------------------------------------


def test_vocabulary_and_merges(from_json):
    tokenizer = from_json({"a": 0, "b": 1, "ab": 2}, ["a b"])
    assert tokenizer.is_loaded()
    assert tokenizer.encode("ab a b") == [2, 0, 0, 0, 1]  # " a" and " b" have no token
    assert tokenizer.decode([0, 1, 2]) == "abab"


ABC = {"a": 1, "b": 2, "c": 3, "ab": 4, "bc": 5}


@pytest.mark.parametrize(
    "merges, ids",
    [
        (["a b", "b c"], [4, 3]),
        (["a b", "b c", "a b"], [1, 5]),  # a repeated rule takes its last place
        (["b c", "abc", "", "a b"], [1, 5]),  # strings without a space are no rules
        ({"k2": "a b", "k1": "b c"}, [1, 5]),  # an object: values in the order of the names
        ({"k1": "a b", "k2": "b c"}, [4, 3]),
        ("a b", [4, 3]),  # a string: one rule
        (None, [1, 2, 3]),
        ([], [1, 2, 3]),
        (["a  b", " b c", "a b c"], [1, 2, 3]),  # ("a", " b"), ("", "b c"), ("a", "b c") never occur
    ],
)
def test_merge_list_shapes(json_file, merges, ids):
    import json

    tokenizer = json_file(json.dumps({"model": {"vocab": ABC, "merges": merges}}))
    assert tokenizer.encode("abc") == ids


def test_id_conversions(from_json):
    vocab = {"a": 5.9, "b": -5.9, "c": 1e2, "d": True, "e": False, "f": 4294967295, "g": 2147483648, "h": -1, "i": 0}
    tokenizer = from_json(vocab)
    ids = [tokenizer.encode(letter) for letter in "abcdefghi"]
    assert ids == [[5], [-5], [100], [1], [0], [-1], [-2147483648], [-1], [0]]
    # Of two names with one id, the last taken (in byte order of the names) keeps the id.
    assert tokenizer.decode([-1, 0]) == "hi"


@pytest.mark.parametrize(
    "document, text, ids, decoded",
    [
        ('{"model": {"vocab": {"b": 7, "a": 7}}}', "ab", [7, 7], "b"),
        ('{"model": {"vocab": {"a": 7, "b": 7}}}', "ab", [7, 7], "b"),
        ('{"model": {"vocab": {"a": 1, "a": 2}}}', "a", [2], "a"),  # the parser keeps the last
        ('{"model": {"vocab": [7, 8]}}', "0 1 01", [7, 0, 8, 0, 7, 8], "01"),  # names "0", "1"
        ('{"model": {"vocab": 5}}', "a", [0], ""),  # one entry: the empty token
        ('{"model": {"vocab": true}}', "a", [0], ""),
        ('{"model": {"vocab": {"\\u00e9": 3, "a b": 4}}}', "a", [0], "\u00e9a b"),
        ('{"model": {"vocab": {"a": 1}}} trailing text {', "a", [1], "a"),
        ('{"model": {"vocab": {"a": 1}}}{"model": {"vocab": {"a": 2}}}', "a", [1], "a"),
        ('\ufeff{"model": {"vocab": {"a": 1}}}', "a", [1], "a"),
        # Nothing else is read: no added tokens, no model type or options.
        ('{"model": {"vocab": {"a": 1}}, "added_tokens": [{"id": 9, "content": "<s>"}]}', "<s>", [0, 0, 0], "a"),
        ('{"model": {"type": "WordPiece", "unk_token": "a", "vocab": {"a": 1}}}', "b", [0], "a"),
    ],
)
def test_tokenizer_json_documents(json_file, document, text, ids, decoded):
    tokenizer = json_file(document)
    assert tokenizer.is_loaded()
    assert tokenizer.encode(text) == ids
    assert tokenizer.decode(range(-1, 10)) == decoded


def test_non_ascii_path(qc, tmp_path):
    path = write_tokenizer_json(tmp_path / "t\u00e9.json", {"a": 1})
    assert qc.BPETokenizer.from_hf_json(str(path)).encode("a") == [1]


# --- tokenizer.json: failures -------------------------------------------------------------

EMPTY_JSON = "tokenizer.json loaded but vocab is empty."
TYPE_ERROR = "[json.exception.type_error.302] type must be {}, but is {}"
END_OF_INPUT = (
    "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 1: "
    "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"
)


@pytest.mark.parametrize(
    "document",
    [
        '{"version": "1.0"}',
        '{"model": {"merges": ["a b"]}}',
        '{"model": {"vocab": {}, "merges": ["a b"]}}',
        '{"model": {"vocab": null}}',
        '{"model": {"vocab": []}}',
        '{"model": [{"vocab": {"a": 1}}]}',
        '{"model": "vocab"}',
        '{"Model": {"vocab": {"a": 1}}}',  # names match case and all
        '{"model": {"Vocab": {"a": 1}}}',
        '[{"model": {"vocab": {"a": 1}}}]',
        '"model"',
        "5",
        "null",
    ],
)
def test_documents_without_a_vocabulary(json_file, document):
    with pytest.raises(RuntimeError) as caught:
        json_file(document)
    assert str(caught.value) == EMPTY_JSON


@pytest.mark.parametrize(
    "document, message",
    [
        ('{"model": {"vocab": {"a": "1"}}}', TYPE_ERROR.format("number", "string")),
        ('{"model": {"vocab": {"a": null}}}', TYPE_ERROR.format("number", "null")),
        ('{"model": {"vocab": {"a": {}}}}', TYPE_ERROR.format("number", "object")),
        ('{"model": {"vocab": [["a", -1.5]]}}', TYPE_ERROR.format("number", "array")),
        ('{"model": {"vocab": "abc"}}', TYPE_ERROR.format("number", "string")),
        ('{"model": {"vocab": {"a": 1}, "merges": [["a", "b"]]}}', TYPE_ERROR.format("string", "array")),
        ('{"model": {"vocab": {"a": 1}, "merges": ["a b", 5]}}', TYPE_ERROR.format("string", "number")),
        ('{"model": {"vocab": {"a": 1}, "merges": [null]}}', TYPE_ERROR.format("string", "null")),
        ('{"model": {"vocab": {"a": 1}, "merges": [{}]}}', TYPE_ERROR.format("string", "object")),
        ('{"model": {"vocab": {"a": 1}, "merges": 5}}', TYPE_ERROR.format("string", "number")),
        ('{"model": {"vocab": {"a": 1}, "merges": true}}', TYPE_ERROR.format("string", "boolean")),
        # A type error anywhere beats an empty vocabulary.
        ('{"model": {"vocab": {}, "merges": [1]}}', TYPE_ERROR.format("string", "number")),
    ],
)
def test_type_errors(json_file, document, message):
    with pytest.raises(RuntimeError) as caught:
        json_file(document)
    assert caught.type is RuntimeError
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "content",
    [
        b"   \n\t ",
        b'// comment\n{"model": {"vocab": {"a": 1}}}',
        b'/* comment */ {"model": {"vocab": {"a": 1}}}',
        b'{"model": {"vocab": {"a": 1}}',
        b'{"model": {"vocab": {"a": 1,}}}',
        b'{"model": {"vocab": {"a": NaN}}}',
        b'{"model": {"vocab": {"a": 1e999}}}',  # too large for a double
        b'{"model": {"vocab": {"\\ud800": 1}}}',  # an escaped lone surrogate
        b"\x00\x01\x02 not json",
        b"PK\x03\x04\x14\x00\x00\x00",
        b"\xef\xbb\xbf",
    ],
)
def test_parse_errors(json_file, content):
    with pytest.raises(RuntimeError) as caught:
        json_file(content)
    assert str(caught.value).startswith("JSON parse error: [json.exception.")


def test_empty_file_and_directory_are_parse_errors(qc, write, tmp_path):
    for path in [write(b""), str(tmp_path)]:
        with pytest.raises(RuntimeError) as caught:
            qc.BPETokenizer.from_hf_json(path)
        assert str(caught.value) == END_OF_INPUT


def test_directory_as_a_rank_file_reads_as_empty(qc, tmp_path):
    with pytest.raises(RuntimeError) as caught:
        qc.BPETokenizer.from_tiktoken_file(str(tmp_path))
    assert str(caught.value) == EMPTY_RANKS


def test_truncated_tokenizer_json(qc, tmp_path, write):
    content = write_tokenizer_json(tmp_path / "full.json", {"a": 1, "b": 2, "ab": 3}, ["a b"]).read_bytes()
    assert qc.BPETokenizer.from_hf_json(write(content)).encode("ab") == [3]
    for end in range(len(content)):
        with pytest.raises(RuntimeError, match=r"^JSON parse error: \[json\.exception\.parse_error\."):
            qc.BPETokenizer.from_hf_json(write(content[:end]))


def test_tokenizer_json_that_cannot_be_opened(qc, tmp_path):
    path = str(tmp_path / "missing.json")
    with pytest.raises(RuntimeError) as caught:
        qc.BPETokenizer.from_hf_json(path)
    assert str(caught.value) == "Cannot open tokenizer.json: " + path


@pytest.mark.parametrize(
    "factory, content, message",
    [
        (
            "from_hf_json",
            b'{"model": {"vocab": {"\xff": 1}}}',
            "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 23: syntax error while "
            "parsing object key - invalid string: ill-formed UTF-8 byte; last read: '\"\\xff'; expected string literal",
        ),
        (
            "from_hf_json",
            b"\x89PNG\r\n\x1a\n",
            "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
            "parsing value - invalid literal; last read: '\\x89'",
        ),
        ("from_tiktoken_file", None, "Cannot open tiktoken file: {path}"),
    ],
)
def test_messages_quoting_bytes_that_are_not_utf8(qc, tmp_path, factory, content, message):
    # Such bytes come back escaped; the error keeps its type.
    path = bytes(tmp_path) + b"/\xff.vocab"
    if content is not None:
        with open(path, "wb") as file:
            file.write(content)
    with pytest.raises(RuntimeError) as caught:
        getattr(qc.BPETokenizer, factory)(path)
    assert caught.type is RuntimeError
    assert str(caught.value) == message.format(path=path.decode(errors="backslashreplace"))


def test_random_garbage_as_tokenizer_json(qc, write):
    rng = random.Random(5)
    for size in [1, 3, 20, 300] * 10:
        content = bytes(rng.choices(b'{}[]":, \n0123456789abenulltrfs-.eE\\', k=size))
        try:
            qc.BPETokenizer.from_hf_json(write(content))
        except RuntimeError as error:
            known = ("JSON parse error: [json.exception.", "[json.exception.type_error.302]", EMPTY_JSON)
            assert str(error).startswith(known)
        else:
            # Only a document whose first value is an object with a model can load.
            assert content.lstrip().startswith(b"{")
