"""The `quillex` command line, run as users run it: a subprocess with files and pipes."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

import quillex_core
from quillex.vocab import detect_kind
from vocab_files import generate_text, train_byte_pairs, write_tiktoken, write_tokenizer_json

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
