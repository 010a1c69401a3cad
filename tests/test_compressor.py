import random
import re

import pytest

TABLE = [
    (" for your information ", " FYI "),
    (" as soon as possible ", " ASAP "),
    (" by the way ", " BTW "),
    (" with respect to ", " about "),
    (" in addition to ", " plus "),
    (" in addition, ", " also, "),
    (" please note that ", " note: "),
    (" thank you for ", " thanks for "),
    (" application development ", " app dev "),
    (" the application ", " the app "),
    (" software development ", " software dev "),
    (" the requirements ", " the reqs "),
    (" the reference ", " the ref "),
    (" the information ", " the info "),
    (" the library ", " the lib "),
    (" the libraries ", " the libs "),
    (" as well as ", " and "),
    (" in order to ", " to "),
    (" make sure that ", " ensure "),
    (" in the event that ", " if "),
    (" at this point in time ", " now "),
    (" due to the fact that ", " because "),
    (" a large number of ", " many "),
]


# A literal reading of the rules, mutating the text in place as it goes, so it
# shares nothing with the native one-buffer-per-pass implementation.
def _oracle_replace_all(work, pattern, replacement, guarded=None):
    pos = 0
    while (hit := work.find(pattern, pos)) >= 0:
        end = hit + len(pattern)
        if guarded is not None and any(b < end and hit < e for b, e in guarded):
            pos = hit + 1
            continue
        work = work[:hit] + replacement + work[end:]
        if guarded is not None:
            shift = len(replacement) - len(pattern)
            guarded[:] = [(b + shift, e + shift) if b >= end else (b, e) for b, e in guarded]
            guarded.append((hit + 1, hit + len(replacement) - 1))
        pos = hit + len(replacement)
    return work


def oracle_compress(text: bytes) -> bytes:
    if not text:
        return b""
    work = re.sub(rb"[ \t]+", b" ", b" " + text + b" ")
    work = re.sub(rb"[\r\n]+", b"\n", work)
    for long_form, short_form in TABLE:
        work = _oracle_replace_all(work, long_form.encode(), short_form.encode())
    return work.strip(b" \t\n\r")


def oracle_decompress(text: bytes) -> bytes:
    guarded = []
    for long_form, short_form in TABLE:
        text = _oracle_replace_all(text, short_form.encode(), long_form.encode(), guarded)
    return text


# The plainest Python for the same table. compress gives the same bytes as the
# rules; decompress does too on texts where no inserted long form can be
# rewritten, that is without " FYI ", " about " and " plus ".
def plain_compress(text):
    work = re.sub(r"[\r\n]+", "\n", re.sub(r"[ \t]+", " ", f" {text} "))
    for long_form, short_form in TABLE:
        work = work.replace(long_form, short_form)
    return work.strip(" \t\n\r")


def plain_decompress(text):
    for long_form, short_form in TABLE:
        text = text.replace(short_form, long_form)
    return text


@pytest.fixture(scope="module")
def compressor(qc):
    return qc.Compressor()


CASES = [
    # The worked examples.
    ("compress", "We need this as soon as possible in order to make sure that the library works",
     "We need this ASAP to ensure the lib works"),
    ("decompress", "We need this ASAP to ensure the lib works",
     "We need this as soon as possible in order to make sure that the library works"),
    ("compress", "  hello \t\t world  \r\n\r\n  next line  ", "hello world \n next line"),
    ("compress", "by the way by the way by the way", "BTW by the way BTW"),
    ("compress", "Thank you for your help, by the way.", "Thank you for your help, by the way."),
    ("compress", "I said thank you for your help", "I said thanks for your help"),
    ("decompress", "I said thanks for your help", "I said thank you for your help"),
    ("compress", "the application development kit", "the app dev kit"),
    ("decompress", "use the app dev kit", "use the application development kit"),
    ("compress", "I will see the reference and the information", "I will see the ref and the info"),
    ("decompress", "I will see the ref and the info", "I will see the reference as well as the info"),
    ("compress", "in addition to that", "plus that"),
    ("decompress", "plus that", "plus that"),
    ("compress", "a\rb", "a\nb"),
    ("compress", " \t\r\n ", ""),
    # Empty text, and phrases only between spaces: the text's ends count as
    # spaces for compress but not for decompress.
    ("compress", "", ""),
    ("decompress", "", ""),
    ("compress", "by the way", "BTW"),
    ("decompress", "BTW", "BTW"),
    ("decompress", "x BTW y", "x by the way y"),
    ("decompress", "and then, this and", "and then, this and"),
    ("compress", "For your information", "For your information"),
    ("compress", "by the way, she left", "by the way, she left"),
    ("compress", "by the way\nnext", "by the way\nnext"),
    ("compress", "by the\nway", "by the\nway"),
    # Runs of spaces and tabs fall to one space before phrases are matched; the
    # two passes stay separate, so spaces beside a line break remain.
    ("compress", "we  met\tby the \t way  today", "we met BTW today"),
    ("compress", "a \n b", "a \n b"),
    ("compress", "a \r\n\t\n b\r", "a \n \n b"),
    ("compress", "\n\n  x  \r\n", "x"),
    # The third repeat after a shared space is found again.
    ("compress", "by the way by the way by the way by the way", "BTW by the way BTW by the way"),
    # Table order: an earlier entry takes words a later one needed.
    ("compress", "thank you for your information", "thank you FYI"),
    ("compress", "the libraries and the library", "the libs and the lib"),
    # decompress changes no whitespace and expands the writer's own short words.
    ("decompress", "  a \t and  b \r\n", "  a \t as well as  b \r\n"),
    ("decompress", "salt and pepper", "salt as well as pepper"),
    ("decompress", "go now if you can", "go at this point in time in the event that you can"),
    # Inserted long forms are not rewritten inside by later entries ...
    ("decompress", "ask about it", "ask with respect to it"),
    ("decompress", "one plus one", "one in addition to one"),
    ("decompress", "also, in addition, to", "also, in addition, to"),
    ("decompress", "x thanks FYI y", "x thanks for your information y"),
    # ... while their boundary spaces stay shared with neighbouring forms, and
    # the search moves on by one byte after a guarded occurrence.
    ("decompress", "x BTW and y", "x by the way as well as y"),
    ("decompress", "ask about to go", "ask with respect to in order to go"),
    ("decompress", "a the ref the info b", "a the reference the information b"),
    # Text outside the table passes through: NUL bytes, non-ASCII letters and
    # U+00A0, which is not whitespace to either operation.
    ("compress", "a\0  b\0 by the way \0", "a\0 b\0 BTW \0"),
    ("decompress", "\0 and \0", "\0 as well as \0"),
    ("compress", "caf\u00e9  by the way\tna\u00efve \u65e5\u672c", "caf\u00e9 BTW na\u00efve \u65e5\u672c"),
    ("compress", "x\u00a0by the way\u00a0y", "x\u00a0by the way\u00a0y"),
    ("decompress", "\u65e5\u672c and \u4e2d\u56fd", "\u65e5\u672c as well as \u4e2d\u56fd"),
]


@pytest.mark.parametrize("operation, text, expected", CASES)
def test_operation(compressor, operation, text, expected):
    assert getattr(compressor, operation)(text) == expected


@pytest.mark.parametrize("long_form, short_form", TABLE)
def test_every_table_entry_in_both_directions(compressor, long_form, short_form):
    assert compressor.compress(f"x{long_form}y") == f"x{short_form}y"
    assert compressor.decompress(f"x{short_form}y") == f"x{long_form}y"


def _random_text(rng):
    words = [w for pair in TABLE for form in pair for w in form.split()]
    pieces = [form.strip() for pair in TABLE for form in pair] + words + ["x", "\u00e9", "\0"]
    separators = [" ", " ", " ", "  ", "\t", " \t ", "\n", "\r\n", " \n ", ""]
    parts = []
    for _ in range(rng.randrange(0, 30)):
        parts.append(rng.choice(pieces))
        parts.append(rng.choice(separators))
    if rng.random() < 0.5:
        parts.insert(0, rng.choice(separators))
    return "".join(parts)


def test_matches_oracle_on_phrase_dense_texts(compressor):
    rng = random.Random(5)
    for _ in range(3000):
        text = _random_text(rng)
        raw = text.encode()
        assert compressor.compress(text).encode() == oracle_compress(raw), text
        assert compressor.decompress(text).encode() == oracle_decompress(raw), text


def test_many_lines_match_oracle(compressor):
    # A line feed stops every match, so decompress works line by line and the
    # oracle, quadratic on a whole text, can check each line on its own.
    rng = random.Random(55)
    lines = [_random_text(rng).replace("\r", "").replace("\n", " ") for _ in range(4000)]
    expanded = compressor.decompress("\n".join(lines)).encode()
    assert expanded == b"\n".join(oracle_decompress(line.encode()) for line in lines)


# Long texts are processed in pieces cut at bytes that no form holds (".",
# a line feed); a phrase must survive wherever such bytes fall, or none at all.
@pytest.mark.parametrize("stop_rate", [0.0, 0.0005, 0.05])
def test_long_texts_match_plain_code(compressor, stop_rate):
    rng = random.Random(int(stop_rate * 10_000))
    words = [w for pair in TABLE for form in pair for w in form.split() if w not in ("FYI", "about", "plus")]
    gaps = [" "] * 8 + ["  ", "\t", " \t"]
    parts = []
    for _ in range(60_000):
        parts.append(rng.choice(words))
        parts.append(". " if rng.random() < stop_rate else rng.choice(gaps))
    text = "".join(parts)
    assert compressor.compress(text) == plain_compress(text)
    assert compressor.decompress(text) == plain_decompress(text)


@pytest.mark.parametrize("run, collapsed", [(" ", " "), ("\t", " "), ("\r\n", "\n")])
@pytest.mark.parametrize("length", [10_000, 5_000_000])
def test_long_whitespace_runs_collapse(compressor, run, collapsed, length):
    assert compressor.compress("hello" + run * length + "world") == f"hello{collapsed}world"
    assert compressor.compress(run * length) == ""


def test_python_surface(qc, compressor):
    assert qc.Compressor.compress.__doc__.endswith(
        "\nCompress text to reduce token count (abbreviation + whitespace pass)\n")
    assert qc.Compressor.decompress.__doc__.endswith("\nRe-expand abbreviations for human readability\n")
    assert compressor.compress(b"as soon as possible") == "ASAP"
    assert compressor.decompress(bytearray(b"x ASAP y")) == "x as soon as possible y"
    with pytest.raises(TypeError):
        compressor.compress(text="a")
    with pytest.raises(TypeError):
        compressor.decompress(None)
    with pytest.raises(TypeError):
        qc.Compressor("table")
    with pytest.raises(UnicodeDecodeError):
        compressor.compress(b"\xe2 by the way")
    with pytest.raises(AttributeError):
        compressor.table = []
