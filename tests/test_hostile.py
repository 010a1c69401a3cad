"""Hostile inputs: texts and files far larger, longer, deeper or stranger than
anything real. Each must give its ordinary result or its ordinary error, in
time linear in its size: never a crash, a hang or a deep recursion.

The size-heavy cases are marked slow; CI runs them all the same."""

import random
import re

import pytest

from vocab_files import write_tiktoken, write_tokenizer_json

MB = 1 << 20
WORD = re.compile(rb"[^ \t\n\x0b\x0c\r]+")


@pytest.fixture(scope="module")
def runs_vocab(qc, tmp_path_factory):
    """Every byte (id = its value), and tokens that double runs of one byte,
    whose merges a rank file implies: ab, abab, abababab; 00, 0000; !!, !!!!;
    two and four spaces."""
    ranks = {bytes([b]): b for b in range(256)}
    for token in [b"ab", b"abab", b"abababab", b"00", b"0000", b"!!", b"!!!!", b"  ", b"    "]:
        ranks[token] = len(ranks)
    path = write_tiktoken(tmp_path_factory.mktemp("runs") / "runs.tiktoken", ranks)
    return qc.BPETokenizer.from_tiktoken_file(str(path)), ranks


@pytest.fixture(scope="module")
def sentence_vocab(qc, tmp_path_factory):
    """A rank file that merges each word of SENTENCE, with its leading space,
    into one token. The words and their prefixes rank first and the single
    bytes after them, so every id in SENTENCE's encoding is below 257 and a
    list of millions of them stays small."""
    ranks = {}
    for word in [b" the", b" quick", b" brown", b" fox", b" jumps", b" over", b" lazy", b" dog"]:
        for end in range(2, len(word) + 1):
            ranks[word[:end]] = len(ranks)
    ranks.update({bytes([b]): 100 + b for b in range(256)})
    path = write_tiktoken(tmp_path_factory.mktemp("sentence") / "sentence.tiktoken", ranks)
    return qc.BPETokenizer.from_tiktoken_file(str(path))


SENTENCE = " the quick brown fox jumps over the lazy dog."


@pytest.fixture(scope="module")
def byte_wordpiece(qc, tmp_path_factory):
    """A WordPiece vocabulary that splits any word into single bytes: every
    non-whitespace byte b as a first piece (line 2i) and as ##b (line 2i+1)."""
    lines = []
    for b in range(256):
        if not WORD.fullmatch(bytes([b])):
            continue
        lines += [bytes([b]), b"##" + bytes([b])]
    path = tmp_path_factory.mktemp("bytes") / "vocab.txt"
    path.write_bytes(b"".join(line + b"\n" for line in lines))
    first = {line[0]: number for number, line in enumerate(lines) if len(line) == 1}
    return qc.WordPieceTokenizer(str(path)), first


# --- texts ---------------------------------------------------------------------


@pytest.mark.slow
def test_a_100_mb_text(qc, sentence_vocab, tmp_path):
    # Pieces never cross a sentence here, so the whole text gives the ids of
    # one sentence, repeated.
    repeats = 100 * MB // len(SENTENCE)
    text = SENTENCE * repeats
    unit = sentence_vocab.encode(SENTENCE)
    assert len(unit) == 10  # the eight words, one of them twice, and "."
    assert sentence_vocab.encode(text) == unit * repeats
    assert sentence_vocab.count(text) == 10 * repeats

    wordpiece = qc.WordPieceTokenizer(str(write_lines(tmp_path, ["the", "quick", "brown", "fox", "##."])))
    assert wordpiece.count(text) == wordpiece.count(SENTENCE) * repeats

    prose = "We need this as soon as possible in order to help. "
    repeats = 100 * MB // len(prose)
    compressed = qc.Compressor().compress(prose * repeats)
    assert compressed == " ".join(["We need this ASAP to help."] * repeats)
    assert qc.Compressor().decompress(compressed) == " ".join([prose.strip()] * repeats)


@pytest.mark.slow
@pytest.mark.parametrize(
    "run, token",
    [(b"ab", b"abababab"), (b"0", b"0000"), (b"!", b"!!!!"), (b" ", b"    ")],
    ids=["letters", "digits", "punctuation", "spaces"],
)
def test_a_10_mb_single_piece(runs_vocab, run, token):
    # Lowest rank first, leftmost first: all pairs of the run merge, then all
    # pairs of pairs, and so on up to the longest token.
    tokenizer, ranks = runs_vocab
    text = run * (10 * MB // len(run))
    expected = [ranks[token]] * (len(text) // len(token))
    assert tokenizer.encode(text) == expected
    assert tokenizer.count(text) == len(expected)
    assert tokenizer.decode(expected) == text.decode()


def test_a_rank_file_with_megabyte_tokens(qc, tmp_path):
    # Tokens of 1, 2, 4, ... 2**20 bytes: the only split of each whose halves
    # are tokens is its two halves, so an odd run encodes to its binary digits.
    ranks = {b"a" * (1 << i): i for i in range(21)}
    tokenizer = qc.BPETokenizer.from_tiktoken_file(str(write_tiktoken(tmp_path / "long.tiktoken", ranks)))
    assert tokenizer.encode("a" * MB) == [20]
    assert tokenizer.encode("a" * (MB - 1)) == list(range(19, -1, -1))


def test_a_10_mb_word_for_wordpiece(qc, tmp_path):
    wordpiece = qc.WordPieceTokenizer(str(write_lines(tmp_path, ["[PAD]", "a", "##a", "##" + "a" * 8])))
    word = "a" * (10 * MB)
    # "a", then as many eight-byte pieces as fit, then single bytes.
    expected = [1] + [3] * ((len(word) - 1) // 8) + [2] * ((len(word) - 1) % 8)
    assert wordpiece.encode(word) == expected
    assert wordpiece.count(word) == len(expected)
    # One byte that no piece covers, at the very end, makes the word unknown.
    assert wordpiece.encode(word + "b") == [100]
    assert wordpiece.count("b" + word) == 1


@pytest.mark.parametrize(
    "run, joined",
    [(" ", " "), (" \t", " "), ("\r\n", "\n"), ("\n", "\n")],
    ids=["spaces", "spaces and tabs", "CR LF", "LF"],
)
def test_a_10_mb_whitespace_run_for_compress(qc, run, joined):
    text = "a" + run * (10 * MB // len(run)) + "b"
    assert qc.Compressor().compress(text) == f"a{joined}b"
    assert qc.Compressor().compress(run * (10 * MB // len(run))) == ""
    assert qc.Compressor().decompress(text) == text


@pytest.fixture(scope="module")
def random_bytes():
    return random.Random(20240611).randbytes(MB)


def test_a_megabyte_of_random_bytes(qc, byte_tokenizer, byte_wordpiece, random_bytes):
    data = random_bytes
    assert byte_tokenizer.encode(data) == list(data)
    assert byte_tokenizer.count(data) == len(data)
    assert qc.BPETokenizer().encode(data) == list(range(len(WORD.findall(data))))

    wordpiece, first = byte_wordpiece

    def split(word):
        # A word that begins "##x" matches the token ##x as its first piece.
        if word.startswith(b"##") and len(word) >= 3:
            return [first[word[2]] + 1] + [first[b] + 1 for b in word[3:]]
        return [first[word[0]]] + [first[b] + 1 for b in word[1:]]

    expected = [piece for word in WORD.findall(data) for piece in split(word)]
    assert wordpiece.encode(data) == expected
    assert wordpiece.count(data) == len(expected)

    # Results hold the bytes unchanged, and they are not UTF-8.
    with pytest.raises(UnicodeDecodeError):
        byte_tokenizer.decode(list(data))
    with pytest.raises(UnicodeDecodeError):
        wordpiece.decode(expected)
    for operation in [qc.Compressor().compress, qc.Compressor().decompress]:
        with pytest.raises(UnicodeDecodeError):
            operation(data)


# --- files -----------------------------------------------------------------------


def write_lines(tmp_path, lines):
    path = tmp_path / "vocab.txt"
    path.write_text("".join(line + "\n" for line in lines))
    return path


LOADERS = {
    "tokenizer.json": ("from_hf_json", "Cannot open tokenizer.json: "),
    "rank file": ("from_tiktoken_file", "Cannot open tiktoken file: "),
    "vocab.txt": (None, "Cannot open vocab.txt: "),
}


def load(qc, kind, path):
    factory, _ = LOADERS[kind]
    return qc.WordPieceTokenizer(path) if factory is None else getattr(qc.BPETokenizer, factory)(path)


@pytest.mark.parametrize("kind", LOADERS)
@pytest.mark.parametrize("name", ["", "vocab\x00.txt"], ids=["empty path", "NUL in the path"])
def test_paths_that_name_no_file(qc, tmp_path, kind, name):
    # The file before the NUL exists and holds a good vocabulary: a path
    # with a NUL is refused whole, never cut short to another file.
    (tmp_path / "vocab").write_text('{"model": {"vocab": {"a": 0}}}\n')
    path = str(tmp_path / name) if name else ""
    with pytest.raises(RuntimeError) as caught:
        load(qc, kind, path)
    # The message reaches Python as a C string, so it ends at the NUL.
    message = str(caught.value)
    assert message.startswith(LOADERS[kind][1])
    assert (LOADERS[kind][1] + path).startswith(message)


@pytest.mark.parametrize("kind", LOADERS)
def test_a_binary_file(qc, tmp_path, kind):
    # An ELF header on a line of its own, then random bytes: control bytes,
    # NULs, bytes above 0x7F, the odd space and line end.
    header = b"\x7fELF\x02\x01\x01" + bytes(9) + b"\x03\x00>\x00" + bytes(48)
    path = tmp_path / "binary"
    path.write_bytes(header + b"\n" + random.Random(3).randbytes(64 * 1024))
    if kind == "tokenizer.json":
        with pytest.raises(RuntimeError, match=r"^JSON parse error: \[json\.exception\.parse_error\.101\]"):
            load(qc, kind, str(path))
    elif kind == "rank file":
        # The first line with a space has no number after its last space.
        with pytest.raises(ValueError, match=r"^invalid stoi argument$"):
            load(qc, kind, str(path))
    else:
        assert load(qc, kind, str(path)).encode(header) == [0]  # every line is a token


def nested(depth, inner="0"):
    return "[" * depth + inner + "]" * depth


@pytest.mark.parametrize(
    "document, error",
    [
        (nested(100_000), "tokenizer.json loaded but vocab is empty."),
        ('{"model": {"vocab": {"a": 0}}, "extra": ' + nested(100_000) + "}", None),
        ('{"model": {"vocab": {"a": ' + nested(100_000) + "}}}",
         "[json.exception.type_error.302] type must be number, but is array"),
        ('{"model": {"vocab": {"a": 0}, "merges": ' + nested(100_000) + "}}",
         "[json.exception.type_error.302] type must be string, but is array"),
        ('{"model": {"vocab": {"a": 0}}, "extra": ' + "[" * 100_000 + "}",
         "JSON parse error: [json.exception.parse_error.101]"),
        ('{"model": {"vocab": {"a": 1e400}}}',
         "JSON parse error: [json.exception.out_of_range.406] number overflow parsing '1e400'"),
        ('{"model": {"vocab": {"a": 0}}, "extra": -' + "9" * 400 + "}",
         "JSON parse error: [json.exception.out_of_range.406] number overflow parsing '-999"),
    ],
    ids=["nested root", "nested member", "nested id", "nested merges", "unclosed nesting", "1e400", "400 digits"],
)
def test_deep_and_huge_json(qc, tmp_path, document, error):
    path = tmp_path / "tokenizer.json"
    path.write_text(document)
    if error is None:
        assert qc.BPETokenizer.from_hf_json(str(path)).encode("a") == [0]
        return
    with pytest.raises(RuntimeError) as caught:
        qc.BPETokenizer.from_hf_json(str(path))
    assert str(caught.value).startswith(error)


@pytest.mark.slow
def test_a_50_mb_tokenizer_json(qc, tmp_path):
    # The letters, then 2.2 million six-letter tokens; a million merges that
    # never apply, then the five that build one of the tokens from letters.
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocab = {letter: i for i, letter in enumerate(letters)}
    stream = "".join(random.Random(11).choices(letters, k=6 * 2_300_000))
    for start in range(0, len(stream), 6):
        vocab.setdefault(stream[start : start + 6], len(vocab))
        if len(vocab) == 2_200_000:
            break
    tokens = list(vocab)
    # Distinct letters and no "ab": only its own five merges apply to it.
    built = next(token for token in tokens[26:] if len(set(token)) == 6 and "ab" not in token)
    merges = ["a b"] + [f"{token[:3]} {token[3:]}" for token in tokens[26:1_000_026]]
    merges += [f"{built[:end - 1]} {built[end - 1]}" for end in range(2, 7)]
    path = write_tokenizer_json(tmp_path / "tokenizer.json", vocab, merges)
    assert path.stat().st_size > 50_000_000

    tokenizer = qc.BPETokenizer.from_hf_json(str(path))
    assert tokenizer.decode(range(len(vocab) + 1)) == "".join(tokens)
    assert tokenizer.encode(built) == [vocab[built]]
    assert tokenizer.encode("ab") == [0]  # merged, and "ab" has no id
