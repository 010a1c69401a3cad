"""Vocabulary files read by their publisher's rules in the command, `open_vocabulary`
and corpus runs: published rank files by checksum, --encoding by name, the rule
for special tokens written in a text, and the places where a text may be cut
without changing its tokens."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest
import regex
import tiktoken
from hypothesis import given, settings
from hypothesis import strategies as st
from tiktoken.load import load_tiktoken_bpe

import hf_files
import quillex
from encoding_pairs import PATTERNS, trained_pair
from quillex.corpus import CorpusJob, run_corpus
from quillex.published import ENCODINGS
from quillex.vocab import FIXED_RULES_CUT, PUBLISHED_PATTERN_CUT, open_vocabulary

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"  # beside the checkout, when it is there
PROMPT = "How many tokens is this prompt?"
# Each character class the patterns treat apart, and the runs around a cut
# that would change a piece: "\n\n", "!\n", "\r\n", spaces before a space.
TRICKY = " \n\r\t!.'s1aZé\u3000\u00a0"


def quillex_command(*args: str, stdin: bytes = b"") -> subprocess.CompletedProcess[bytes]:
    environment = {**os.environ, "QUILLEX_ENCODINGS": str(DATA)}
    return subprocess.run(
        [sys.executable, "-m", "quillex", *args], input=stdin, capture_output=True, timeout=120, check=False,
        env=environment,
    )


def cut_everywhere(text: str) -> list[str]:
    """`text` cut at every place PUBLISHED_PATTERN_CUT allows."""
    data = text.encode()
    starts = [0, *(match.start() for match in PUBLISHED_PATTERN_CUT.finditer(data) if match.start() > 0)]
    return [data[start:end].decode() for start, end in zip(starts, [*starts[1:], len(data)], strict=True)]


@pytest.mark.parametrize("kind", ["r50k", "cl100k", "o200k"])
@settings(max_examples=200, deadline=None)
@given(text=st.text(alphabet=TRICKY, max_size=40))
def test_a_text_cut_where_the_publishers_patterns_allow_keeps_its_ids(kind: str, text: str) -> None:
    pattern = regex.compile(PATTERNS[kind])
    parts = cut_everywhere(text)
    assert [piece for part in parts for piece in pattern.findall(part)] == pattern.findall(text)
    _, theirs = trained_pair(kind)
    assert [token for part in parts for token in theirs.encode_ordinary(part)] == theirs.encode_ordinary(text)


def test_the_fixed_rules_cut_is_no_cut_for_the_publishers_patterns() -> None:
    """The reason the corpus run asks the vocabulary where to cut."""
    pattern = regex.compile(PATTERNS["cl100k"])
    text = "Stop!\nGo on."
    found = FIXED_RULES_CUT.search(text.encode())
    assert found is not None
    cut = found.start()
    assert pattern.findall(text[:cut]) + pattern.findall(text[cut:]) != pattern.findall(text)


def published_file(name: str) -> Path:
    path = DATA / f"{name}.tiktoken"
    if not path.exists():
        pytest.skip(f"{path} is not here")
    return path


@pytest.fixture(scope="module")
def cl100k() -> tiktoken.Encoding:
    """tiktoken's cl100k_base, from the file beside the checkout."""
    published = ENCODINGS["cl100k_base"]
    ranks = load_tiktoken_bpe(str(published_file("cl100k_base")), published.ranks.sha256)
    return tiktoken.Encoding(
        "cl100k_base", pat_str=published.pat_str, mergeable_ranks=ranks, special_tokens=dict(published.special_tokens)
    )


SPECIAL_TEXT = f"{PROMPT} <|endoftext|> and <|fim_prefix|>"


@pytest.mark.parametrize(
    ("options", "expected"),
    [
        (["--vocab", str(DATA / "cl100k_base.tiktoken")], lambda enc: enc.encode_ordinary(SPECIAL_TEXT)),
        (["--encoding", "cl100k_base"], lambda enc: enc.encode_ordinary(SPECIAL_TEXT)),
        (["--encoding", "cl100k_base", "--special-tokens", "special"],
         lambda enc: enc.encode(SPECIAL_TEXT, allowed_special="all")),
        (["--vocab", str(DATA / "cl100k_base.tiktoken"), "--special-tokens", "special"],
         lambda enc: enc.encode(SPECIAL_TEXT, allowed_special="all")),
    ],
)
def test_the_command_gives_the_publishers_ids(cl100k: tiktoken.Encoding, options: list[str], expected: object) -> None:
    assert callable(expected)
    ids = expected(cl100k)
    encoded = quillex_command("encode", *options, stdin=SPECIAL_TEXT.encode())
    assert encoded.returncode == 0, encoded.stderr
    assert [int(token) for token in encoded.stdout.split()] == ids
    counted = quillex_command("count", *options, stdin=SPECIAL_TEXT.encode())
    assert int(counted.stdout) == len(ids)
    decoded = quillex_command("decode", options[0], options[1], stdin=encoded.stdout)
    assert decoded.stdout.decode() == SPECIAL_TEXT


def test_fixed_rules_read_a_published_file_as_the_module_does(cl100k: tiktoken.Encoding) -> None:
    path = published_file("cl100k_base")
    import quillex_core

    module = quillex_core.BPETokenizer.from_tiktoken_file(str(path))
    line = PROMPT + "\n"  # as echo gives it: "?\n" is one of the publisher's tokens
    counted = quillex_command("count", "--vocab", str(path), "--fixed-rules", stdin=line.encode())
    assert int(counted.stdout) == module.count(line) != len(cl100k.encode_ordinary(line))


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (["--encoding", "cl100k_base", "--fixed-rules"], b"--fixed-rules is for a --vocab file"),
        (["--encoding", "cl100k_base", "--vocab", "x"], b"not allowed with argument"),
        (["--encoding", "nope"], b"invalid choice: 'nope'"),
        (["--encoding", "cl100k_base", "--special-tokens", "maybe"], b"invalid choice: 'maybe'"),
    ],
)
def test_encoding_options_that_do_not_go_together_are_usage_errors(options: list[str], message: bytes) -> None:
    shown = quillex_command("count", *options)
    assert shown.returncode == 2 and message in shown.stderr and shown.stderr.count(b"\n") <= 4


def test_an_encoding_whose_file_is_nowhere_is_one_line(tmp_path: Path) -> None:
    environment = {"QUILLEX_ENCODINGS": str(tmp_path), "QUILLEX_CACHE_DIR": str(tmp_path / "cache"),
                   "TIKTOKEN_CACHE_DIR": str(tmp_path / "none"), "PATH": "/usr/bin:/bin",
                   "https_proxy": "http://127.0.0.1:9", "http_proxy": "http://127.0.0.1:9"}
    shown = subprocess.run([sys.executable, "-m", "quillex", "count", "--encoding", "r50k_base"], input=b"hi",
                           capture_output=True, timeout=120, check=False, env=environment)
    assert shown.returncode == 1
    assert shown.stderr.startswith(b"quillex: ") and b"r50k_base.tiktoken" in shown.stderr
    assert b"Traceback" not in shown.stderr


def corpus_text() -> str:
    tricky = "Stop!\nGo on.\n\nNext\r\n\r\n  indented  \tline"
    paragraphs = [hf_files.training_text(3000), tricky, hf_files.MULTILINGUAL]
    return "\n\n".join(paragraphs * 20)


@pytest.mark.parametrize("with_ids", [False, True])
def test_a_corpus_run_cut_into_shards_gives_the_publishers_ids(
    cl100k: tiktoken.Encoding, tmp_path: Path, with_ids: bool
) -> None:
    text = corpus_text()
    source = tmp_path / "doc.txt"
    source.write_text(text, encoding="utf-8")
    job = CorpusJob(vocab=published_file("cl100k_base"), inputs=[source], workers=2, shard_bytes=4096,
                    ids_out=tmp_path / "ids" if with_ids else None, progress=False)
    summary = run_corpus(job)
    expected = cl100k.encode_ordinary(text)
    assert summary.total == len(expected)
    if with_ids:
        import array

        ids = array.array("I", (tmp_path / "ids" / "tokens.bin").read_bytes())
        assert ids.tolist() == expected


def test_a_corpus_run_keeps_a_documents_pipeline_whole(tmp_path: Path) -> None:
    path = hf_files.metaspace_fallback(tmp_path, vocab_size=600)
    encoding = quillex.Encoding.from_hf_json(path)
    text = corpus_text()
    source = tmp_path / "doc.txt"
    source.write_text(text, encoding="utf-8")
    vocabulary = open_vocabulary(path)
    assert vocabulary.text_cut is None
    summary = run_corpus(CorpusJob(vocab=path, inputs=[source], workers=2, shard_bytes=4096, progress=False))
    assert summary.total == encoding.count(text, allowed_special="all")
