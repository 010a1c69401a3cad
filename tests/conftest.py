import itertools
import os
import tempfile

import pytest

import quillex_core
from vocab_files import write_tiktoken, write_tokenizer_json

# The whole run, its child processes included, keeps its compiled
# vocabularies and downloads in a folder of its own, never the user's cache.
_cache = tempfile.TemporaryDirectory(prefix="quillex-test-cache-")
os.environ["QUILLEX_CACHE_DIR"] = _cache.name


@pytest.fixture(scope="session")
def qc():
    return quillex_core


@pytest.fixture
def from_ranks(tmp_path):
    """Loads a tokenizer from a rank file written from {token bytes: rank}."""
    names = itertools.count()

    def load(ranks, **options):
        path = write_tiktoken(tmp_path / f"ranks{next(names)}.tiktoken", ranks, **options)
        return quillex_core.BPETokenizer.from_tiktoken_file(str(path))

    return load


@pytest.fixture
def from_json(tmp_path):
    """Loads a tokenizer from a tokenizer.json written from vocab and merges."""
    names = itertools.count()

    def load(vocab, merges=None):
        path = write_tokenizer_json(tmp_path / f"tokenizer{next(names)}.json", vocab, merges)
        return quillex_core.BPETokenizer.from_hf_json(str(path))

    return load


@pytest.fixture(scope="session")
def byte_tokenizer(tmp_path_factory):
    """Every single byte is a token whose id is the byte's value, and nothing
    merges: encode gives the bytes of the text, decode gives them back."""
    path = tmp_path_factory.mktemp("bytes") / "bytes.tiktoken"
    write_tiktoken(path, {bytes([b]): b for b in range(256)})
    return quillex_core.BPETokenizer.from_tiktoken_file(str(path))
