"""The `quillex` command line, run as users run it: a subprocess with files and pipes."""

from __future__ import annotations

import argparse
import importlib.metadata
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

import quillex_core
from quillex.cli import build_parser
from quillex.errors import InputError
from quillex.info import _KIND_NAMES, BPE_PATTERN, describe
from quillex.vocab import detect_kind, load_engine, open_vocabulary
from vocab_files import generate_text, train_byte_pairs, write_tiktoken, write_tokenizer_json

SHARED_DATA = Path(__file__).resolve().parents[2] / "shared" / "data"  # beside the checkout, when it is there

TEXT = generate_text(seed=7, size=3000)


def quillex(*args: str, stdin: bytes = b"") -> subprocess.CompletedProcess[bytes]:
    return subprocess.run(
        [sys.executable, "-m", "quillex", *args], input=stdin, capture_output=True, timeout=120, check=False
    )


@pytest.fixture(scope="module")
def files(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("cli")
    ranks = train_byte_pairs(TEXT, merges=200)
    words = sorted({word.lower() for word in TEXT.split() if word.isalpha()})
    paths = {
        "tiktoken": write_tiktoken(folder / "ranks.txt", ranks),
        "tokenizer.json": write_tokenizer_json(folder / "model.bin", {"a": 0, "b": 1, "ab": 2}, ["a b"]),
        "vocab.txt": folder / "words.vocab",
        "a": folder / "a",
        "b": folder / "b",
    }
    paths["vocab.txt"].write_text("\n".join(["[PAD]", *words, "##s"]) + "\n", encoding="utf-8")
    paths["a"].write_text(TEXT, encoding="utf-8")
    paths["b"].write_text("ab ba abba", encoding="utf-8")
    return paths


@pytest.mark.parametrize("kind", ["tiktoken", "tokenizer.json", "vocab.txt"])
def test_vocabulary_kind_is_recognised_by_content_not_name(files: dict[str, Path], kind: str) -> None:
    assert detect_kind(files[kind]) == kind


def test_count_prints_the_bare_count_for_one_input_and_wc_lines_for_several(files: dict[str, Path]) -> None:
    bpe = quillex_core.BPETokenizer.from_tiktoken_file(str(files["tiktoken"]))
    a, b = (bpe.count(files[name].read_text(encoding="utf-8")) for name in ("a", "b"))

    one = quillex("count", "--vocab", str(files["tiktoken"]), str(files["a"]))
    piped = quillex("count", "--vocab", str(files["tiktoken"]), stdin=files["b"].read_bytes())
    several = quillex("count", "--vocab", str(files["tiktoken"]), str(files["a"]), str(files["b"]))

    assert (one.returncode, one.stdout) == (0, f"{a}\n".encode())
    assert (piped.returncode, piped.stdout) == (0, f"{b}\n".encode())
    assert several.stdout.decode().splitlines() == [f"{a}\t{files['a']}", f"{b}\t{files['b']}", f"{a + b}\ttotal"]


@pytest.mark.parametrize("kind", ["tiktoken", "tokenizer.json", "vocab.txt"])
def test_encode_then_decode_through_pipes_matches_the_engine(files: dict[str, Path], kind: str) -> None:
    text = files["b"].read_text(encoding="utf-8") if kind != "tiktoken" else TEXT
    encoded = quillex("encode", "--vocab", str(files[kind]), stdin=text.encode())
    assert encoded.returncode == 0, encoded.stderr
    ids = [int(word) for word in encoded.stdout.split()]

    engine = (
        quillex_core.WordPieceTokenizer(str(files[kind]))
        if kind == "vocab.txt"
        else quillex_core.BPETokenizer.from_tiktoken_file(str(files[kind]))
        if kind == "tiktoken"
        else quillex_core.BPETokenizer.from_hf_json(str(files[kind]))
    )
    assert ids == engine.encode(text)
    decoded = quillex("decode", "--vocab", str(files[kind]), stdin=encoded.stdout)
    assert (decoded.returncode, decoded.stdout.decode()) == (0, engine.decode(ids))


@pytest.mark.parametrize(
    ("args", "stdin", "message"),
    [
        (["count", "--vocab", "{missing}"], b"x", "{missing}: No such file or directory"),
        (["count", "--vocab", "{a}"], b"x", "{a}: not a vocabulary"),
        (["count", "--vocab", "{tiktoken}", "{missing}"], b"", "{missing}: No such file or directory"),
        (["count", "--vocab", "{tiktoken}"], b"ok\n\xff\n", "<stdin>:2: invalid UTF-8"),
        (["decode", "--vocab", "{tiktoken}"], b"1 2\n3 x4", "<stdin>:2: not a token id: 'x4'"),
        (["decode", "--vocab", "{tiktoken}"], b"2147483648", "<stdin>:1: token id out of range"),
        (["decode", "--vocab", "{tiktoken}"], b"1" * 5000, "<stdin>:1: token id out of range"),
    ],
)
def test_bad_input_is_one_line_naming_the_file_and_a_non_zero_exit(
    files: dict[str, Path], tmp_path: Path, args: list[str], stdin: bytes, message: str
) -> None:
    names = {key: str(path) for key, path in files.items()} | {"missing": str(tmp_path / "missing.txt")}
    result = quillex(*(arg.format(**names) for arg in args), stdin=stdin)
    assert result.returncode == 1
    assert result.stdout == b""
    lines = result.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("quillex: " + message.format(**names)), lines


def test_decode_of_ids_that_cut_a_character_is_an_error_not_a_traceback(tmp_path: Path) -> None:
    vocab = write_tiktoken(tmp_path / "bytes.tiktoken", {bytes([b]): b for b in range(256)})
    result = quillex("decode", "--vocab", str(vocab), stdin=b"226")  # 0xE2 starts a 3-byte character
    assert result.returncode == 1
    assert result.stderr.decode().count("\n") == 1 and "UTF-8" in result.stderr.decode()


def test_a_missing_subcommand_or_option_is_a_usage_error() -> None:
    assert quillex().returncode == 2
    assert quillex("count").returncode == 2


def test_bert_option_normalises_before_wordpiece(files: dict[str, Path], tmp_path: Path) -> None:
    vocab = tmp_path / "bert.txt"
    vocab.write_text("\n".join(["[PAD]", *(f"[unused{i}]" for i in range(99)), "[UNK]", "hello", ",", "world", "!",
                                "cafe"]) + "\n", encoding="utf-8")
    text = "Hello, WORLD! Café".encode()
    plain = quillex("encode", "--vocab", str(vocab), stdin=text)
    bert = quillex("encode", "--bert", "--vocab", str(vocab), stdin=text)
    counted = quillex("count", "--bert", "--vocab", str(vocab), stdin=text)
    assert plain.stdout == b"100 100 100\n"  # "Hello," "WORLD!" "Café": no such words
    assert bert.stdout == b"101 102 103 104 105\n"
    assert counted.stdout == b"5\n"

    refused = quillex("count", "--bert", "--vocab", str(files["tiktoken"]), stdin=text)
    assert refused.returncode == 1
    assert refused.stderr.decode().splitlines() == [
        f"quillex: {files['tiktoken']}: BERT normalisation needs a WordPiece vocab.txt, and this is a tiktoken file"
    ]


# --- as wc does: every input that can be read gives its result ------------------------


@pytest.fixture(scope="module")
def inputs(files: dict[str, Path], tmp_path_factory: pytest.TempPathFactory) -> dict[str, str]:
    """Names for the table below: good inputs, bad ones, and their counts and ids."""
    folder = tmp_path_factory.mktemp("inputs")
    (folder / "bad.txt").write_bytes(b"good line\nbad \xfe line\n")
    bpe = quillex_core.BPETokenizer.from_tiktoken_file(str(files["tiktoken"]))
    texts = {"a": files["a"].read_text(encoding="utf-8"), "b": files["b"].read_text(encoding="utf-8"), "in": "ab ba"}
    names = {"vocab": str(files["tiktoken"]), "a": str(files["a"]), "b": str(files["b"]),
             "bad": str(folder / "bad.txt"), "missing": str(folder / "missing.txt"), "folder": str(folder)}
    names |= {f"{key}_count": str(bpe.count(text)) for key, text in texts.items()}
    names |= {f"{key}_ids": " ".join(map(str, bpe.encode(text))) for key, text in texts.items()}
    names |= {f"{key}_json": json.dumps(bpe.encode(text)) for key, text in texts.items()}
    names["a_b_total"] = str(bpe.count(texts["a"]) + bpe.count(texts["b"]))
    return names


# name, arguments, standard output, standard error (after "quillex: "), exit status
PARTIAL_RESULTS = [
    ("count, one bad among good", ["count", "--vocab", "{vocab}", "{a}", "{bad}", "{b}"],
     "{a_count}\t{a}\n{b_count}\t{b}\n{a_b_total}\ttotal\n", ["{bad}:2: invalid UTF-8 (byte 0xfe)"], 1),
    ("count, missing and folder", ["count", "--vocab", "{vocab}", "{missing}", "{a}", "{folder}"],
     "{a_count}\t{a}\n{a_count}\ttotal\n", ["{missing}: No such file or directory", "{folder}: Is a directory"], 1),
    ("count, the one input bad", ["count", "--vocab", "{vocab}", "{bad}"], "",
     ["{bad}:2: invalid UTF-8 (byte 0xfe)"], 1),
    ("count, standard input among files", ["count", "--vocab", "{vocab}", "-", "{b}"],
     "{in_count}\t<stdin>\n{b_count}\t{b}\n{in_b_total}\ttotal\n", [], 0),
    ("count --json", ["count", "--json", "--vocab", "{vocab}", "{a}", "{missing}"],
     '{{"source": "{a}", "tokens": {a_count}}}\n{{"total": {a_count}}}\n', ["{missing}: No such file or directory"], 1),
    ("encode, several", ["encode", "--vocab", "{vocab}", "{b}", "{bad}", "-"],
     "{b_ids}\t{b}\n{in_ids}\t<stdin>\n", ["{bad}:2: invalid UTF-8 (byte 0xfe)"], 1),
    ("encode --json", ["encode", "--json", "--vocab", "{vocab}", "{missing}", "{b}"],
     '{{"source": "{b}", "ids": {b_json}}}\n', ["{missing}: No such file or directory"], 1),
    ("encode, one input", ["encode", "--vocab", "{vocab}", "{b}"], "{b_ids}\n", [], 0),
]


@pytest.mark.parametrize(("name", "args", "stdout", "stderr", "status"), PARTIAL_RESULTS,
                         ids=[case[0] for case in PARTIAL_RESULTS])
def test_count_and_encode_give_every_result_they_can_and_name_every_bad_input(
    inputs: dict[str, str], name: str, args: list[str], stdout: str, stderr: list[str], status: int
) -> None:
    names = inputs | {"in_b_total": str(int(inputs["in_count"]) + int(inputs["b_count"]))}
    result = quillex(*(arg.format(**names) for arg in args), stdin=b"ab ba")
    assert result.returncode == status
    assert result.stdout.decode() == stdout.format(**names)
    assert result.stderr.decode().splitlines() == [f"quillex: {line.format(**names)}" for line in stderr]


# --- help, version, usage ------------------------------------------------------------


def test_every_command_has_a_description_and_examples() -> None:
    parser = build_parser()
    commands = next(action for action in parser._actions if isinstance(action, argparse._SubParsersAction))
    assert sorted(commands.choices) == [
        "compress", "convert", "corpus", "count", "decode", "decompress", "encode", "info"
    ]
    for name, command in commands.choices.items():
        assert command.description and len(command.description) > 40, name
        assert command.epilog and command.epilog.startswith("examples:\n  quillex "), name
    shown = quillex("encode", "--help")
    assert shown.returncode == 0 and b"\nexamples:\n  quillex encode --vocab" in shown.stdout


def test_version_and_usage_errors_name_the_command_given(files: dict[str, Path]) -> None:
    version = quillex("--version")
    installed = importlib.metadata.version("quillex_core")
    assert (version.returncode, version.stdout.decode()) == (0, f"quillex {installed}\n")
    for args in (["encode", "--vocab", str(files["tiktoken"]), "--bogus"], ["encode"], ["encode", "--json=1"]):
        wrong = quillex(*args)
        assert wrong.returncode == 2 and wrong.stdout == b""
        assert wrong.stderr.decode().startswith("usage: quillex encode "), wrong.stderr
        assert wrong.stderr.decode().splitlines()[-1].startswith("quillex encode: error: ")


# --- compress, decompress, info ------------------------------------------------------


@pytest.mark.parametrize("command", ["compress", "decompress"])
def test_compress_and_decompress_from_the_shell_are_the_engines(tmp_path: Path, command: str) -> None:
    text = "as soon as possible, in order to  ship\nship it ASAP today if it is ready\n"
    engine = getattr(quillex_core.Compressor(), command)(text)
    piped = quillex(command, stdin=text.encode())
    (tmp_path / "in.txt").write_text(text, encoding="utf-8")
    to_file = quillex(command, str(tmp_path / "in.txt"), "-o", str(tmp_path / "out.txt"))
    assert (piped.returncode, piped.stdout.decode()) == (0, engine)
    assert (to_file.returncode, to_file.stdout) == (0, b"")
    assert (tmp_path / "out.txt").read_text(encoding="utf-8") == engine


@pytest.mark.parametrize(
    ("kind", "options", "facts"),
    [
        ("tiktoken", [], {"kind": "tiktoken", "tokens": 456, "special_tokens": {}, "pattern": BPE_PATTERN}),
        ("tokenizer.json", [], {"kind": "tokenizer.json", "tokens": 3, "special_tokens": {}}),
        ("vocab.txt", [], {"kind": "vocab.txt", "special_tokens": {"(unknown word)": 100}}),
        ("bert", ["--bert"], {"kind": "vocab.txt", "special_tokens": {"[UNK]": 100, "[PAD]": 0, "[CLS]": 101}}),
    ],
)
def test_info_says_what_a_vocabulary_file_is(
    files: dict[str, Path], tmp_path: Path, kind: str, options: list[str], facts: dict[str, object]
) -> None:
    if kind == "bert":
        bert = tmp_path / "bert.txt"
        bert.write_text("\n".join(["[PAD]", *(f"[unused{i}]" for i in range(99)), "[UNK]", "[CLS]", "hello"]) + "\n",
                        encoding="utf-8")
        path = bert
    else:
        path = files[kind]
    shown = quillex("info", "--vocab", str(path), *options, "--json")
    assert shown.returncode == 0, shown.stderr
    info = json.loads(shown.stdout)
    assert {key: info[key] for key in facts} == facts
    assert info["path"] == str(path) and info["published"] is None
    text = quillex("info", "--vocab", str(path), *options).stdout.decode()
    rows = dict(re.findall(r"^([a-z ]+): +(.*)$", text, re.MULTILINE))
    assert rows["kind"] == _KIND_NAMES[info["kind"]] and rows["tokens"] == f"{info['tokens']:,}"


@pytest.mark.parametrize(
    ("name", "published"),
    [
        ("cl100k_base.tiktoken", "cl100k_base"),
        ("r50k_base.tiktoken", "r50k_base"),
        ("bert-base-uncased.vocab.txt", "bert-base-uncased"),
        ("gpt2-bytelevel.tokenizer.json", None),
    ],
)
def test_info_knows_the_published_files(name: str, published: str | None) -> None:
    path = SHARED_DATA / name
    if not path.exists():
        pytest.skip(f"{path} is not here")
    info = describe(path)
    assert info.published == published


# --- the Python side: vocabulary files the engine refuses, text as bytes ---------------


def test_a_rank_file_with_a_line_that_is_no_rank_is_named_with_its_line(tmp_path: Path) -> None:
    path = write_tiktoken(tmp_path / "late.tiktoken", {bytes([b]): b for b in range(256)})
    # Past the sample that detection reads, so it is taken for a rank file.
    lines = path.read_bytes() * 300 + b"QUJD notarank\n"
    path.write_bytes(lines)
    with pytest.raises(InputError) as refused:
        open_vocabulary(path)
    assert str(refused.value) == (
        f"{path}: cannot load as tiktoken: line {lines.count(b'\n')} is not \"<base64> <rank>\" but 'QUJD notarank'"
    )


def test_a_tokenizer_json_loaded_as_a_rank_file_is_named_for_what_it_is(files: dict[str, Path]) -> None:
    with pytest.raises(ValueError, match="invalid stoi argument"):
        quillex_core.BPETokenizer.from_tiktoken_file(str(files["tokenizer.json"]))
    with pytest.raises(InputError) as refused:
        load_engine(str(files["tokenizer.json"]), "tiktoken")
    message = str(refused.value)
    assert message.startswith(f"{files['tokenizer.json']}: cannot load as tiktoken: line 1 is not \"<base64> <rank>\"")
    assert message.endswith("(the file looks like a tokenizer.json)")


@pytest.mark.parametrize("bert", [False, True])
def test_a_vocabulary_takes_text_as_str_or_utf8_bytes(files: dict[str, Path], bert: bool) -> None:
    vocab = open_vocabulary(files["vocab.txt"] if bert else files["tiktoken"], bert=bert)
    text = TEXT[:500] + " Café"
    assert vocab.encode(text.encode()) == vocab.encode(text) and vocab.count(text.encode()) == vocab.count(text)
    assert vocab.count_each([text.encode(), "", text]) == [vocab.count(text), 0, vocab.count(text)]
