"""The published encodings on the real rank files of ../shared/data, against
tiktoken built from the same files: every mergeable token alone, every code
point alone, the corpora, and a tiktoken program run unchanged. Skipped where
the files are absent."""

from __future__ import annotations

import base64
import multiprocessing
import os
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest
import tiktoken

import quillex
from encoding_pairs import encode_in_worker
from quillex import registry
from quillex.published import ENCODINGS

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"
CORPORA = ["english.txt", "code.txt", "multilingual.txt"]
# One encoding per pattern: gpt2 and p50k share r50k's, o200k_harmony o200k's.
NAMES = ["r50k_base", "cl100k_base", "o200k_base"]

pytestmark = pytest.mark.skipif(not (DATA / "o200k_base.tiktoken").exists(), reason="../shared/data is absent")


def read_ranks(path: Path) -> dict[bytes, int]:
    ranks = {}
    for line in path.read_bytes().splitlines():
        token, rank = line.split()
        ranks[base64.b64decode(token)] = int(rank)
    return ranks


def tiktoken_encoding(name: str) -> tiktoken.Encoding:
    """tiktoken's encoding of that name, its ranks read from the file here."""
    published = ENCODINGS[name]
    return tiktoken.Encoding(
        name,
        pat_str=published.pat_str,
        mergeable_ranks=read_ranks(DATA / published.ranks.file_name),
        special_tokens=dict(published.special_tokens),
        explicit_n_vocab=published.explicit_n_vocab,
    )


RealPair = tuple[quillex.Encoding, tiktoken.Encoding, dict[bytes, int]]


@pytest.fixture(scope="module", params=NAMES)
def real_pair(request: pytest.FixtureRequest) -> RealPair:
    published = ENCODINGS[request.param]
    theirs = tiktoken_encoding(published.name)
    ours = quillex.Encoding.from_rank_file(
        published.name,
        DATA / published.ranks.file_name,
        pat_str=published.pat_str,
        special_tokens=published.special_tokens,
        explicit_n_vocab=published.explicit_n_vocab,
    )
    return ours, theirs, theirs._mergeable_ranks


def test_the_file_loads_every_token_with_its_rank(real_pair: RealPair) -> None:
    ours, theirs, ranks = real_pair
    assert ours._mergeable_ranks == ranks
    assert ours.token_byte_values() == theirs.token_byte_values()
    assert (ours.n_vocab, ours.max_token_value) == (theirs.n_vocab, theirs.max_token_value)
    assert [ours.encode_single_token(token) for token in ranks] == list(ranks.values())


def test_every_mergeable_token_alone(real_pair: RealPair) -> None:
    ours, theirs, ranks = real_pair
    texts = []
    for token in ranks:
        try:
            texts.append(token.decode("utf-8"))
        except UnicodeDecodeError:
            continue
    # Alone, a token may still be cut by the pattern ("\n\n\n" => "\n\n", "\n"), so encode it as text.
    assert ours.encode_ordinary_batch(texts) == [theirs.encode_ordinary(text) for text in texts]


@pytest.mark.exhaustive
def test_every_code_point_alone_in_one_batch(real_pair: RealPair) -> None:
    ours, theirs, _ = real_pair
    characters = [chr(code) for code in range(0x110000) if not 0xD800 <= code < 0xE000]
    # Every pattern takes a lone character as one piece (it is a letter, a
    # number, a blank or none of these), so tiktoken's encoding of it is that
    # of one piece, which its engine computes four times as fast as
    # encode_ordinary does the same.
    expected = list(map(theirs._core_bpe.encode_single_piece, (character.encode() for character in characters)))
    assert ours.encode_ordinary_batch(characters) == expected


@pytest.mark.parametrize("corpus", CORPORA)
def test_the_corpora(real_pair: RealPair, corpus: str) -> None:
    ours, theirs, _ = real_pair
    text = (DATA / "corpus" / corpus).read_text(encoding="utf-8") + "<|endoftext|>"
    expected = theirs.encode(text, allowed_special="all")
    assert ours.encode(text, allowed_special="all") == expected
    assert ours.count(text, allowed_special="all") == len(expected)
    lines = text.splitlines(keepends=True)
    assert ours.encode_ordinary_batch(lines, num_threads=2) == [theirs.encode_ordinary(line) for line in lines]
    assert ours.decode(expected) == text


@pytest.fixture
def data_as_encodings_folder(monkeypatch: pytest.MonkeyPatch) -> Iterator[None]:
    monkeypatch.setenv("QUILLEX_ENCODINGS", str(DATA))
    monkeypatch.setattr(registry, "_loaded", {})
    yield


TIKTOKEN_PROGRAM = """
import quillex as tiktoken

enc = tiktoken.get_encoding("cl100k_base")
assert enc.decode(enc.encode("hello world")) == "hello world"
print(enc.encode("hello world"), len(enc.encode("How many tokens is this prompt?")))
enc = tiktoken.encoding_for_model("gpt-4o")
print(enc.name, enc.encode("<|endoftext|> hi", allowed_special={"<|endoftext|>"}))
print(enc.encode("<|endoftext|>", disallowed_special=()), enc.n_vocab, enc.eot_token)
try:
    enc.encode("<|endoftext|>")
except ValueError as error:
    print(str(error).splitlines()[0])
print(tiktoken.encoding_name_for_model("gpt-3.5-turbo"), "o200k_harmony" in tiktoken.list_encoding_names())
"""


def test_a_tiktoken_program_runs_unchanged_with_import_quillex_as_tiktoken(data_as_encodings_folder: None) -> None:
    command = [sys.executable, "-c", TIKTOKEN_PROGRAM]
    result = subprocess.run(command, check=False, capture_output=True, text=True, timeout=300, env=os.environ.copy())
    assert result.returncode == 0, result.stderr
    cl100k, o200k = tiktoken_encoding("cl100k_base"), tiktoken_encoding("o200k_base")
    assert result.stdout.splitlines() == [
        f"{cl100k.encode('hello world')} {len(cl100k.encode('How many tokens is this prompt?'))}",
        f"o200k_base {o200k.encode('<|endoftext|> hi', allowed_special={'<|endoftext|>'})}",
        f"{o200k.encode('<|endoftext|>', disallowed_special=())} {o200k.n_vocab} {o200k.eot_token}",
        "Encountered text corresponding to disallowed special token '<|endoftext|>'.",
        "cl100k_base True",
    ]


def test_a_registered_encoding_reaches_a_fresh_worker_by_name(data_as_encodings_folder: None) -> None:
    encoding = quillex.get_encoding("cl100k_base")
    texts = ["hello <|endoftext|> world", (DATA / "corpus" / "multilingual.txt").read_text(encoding="utf-8")[:5000]]
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        results = pool.starmap(encode_in_worker, [(encoding, text) for text in texts])
    assert results == [encode_in_worker(encoding, text) for text in texts]
