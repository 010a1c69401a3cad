"""The published encodings by name, each loaded once per process.

>>> import quillex
>>> quillex.list_encoding_names()
['gpt2', 'r50k_base', 'p50k_base', 'p50k_edit', 'cl100k_base', 'o200k_base', 'o200k_harmony']
>>> enc = quillex.get_encoding("o200k_base")      # doctest: +SKIP

The first `get_encoding` of a name finds the rank file (see
`quillex.rank_files` for where it looks, and how it checks the file), builds
the encoding natively from the file's bytes, or maps the tables compiled from
it by an earlier load (see `quillex.compiled`), and keeps it; later calls, from
any thread, return that same object. Two threads asking for one name at
once build it once; different names build side by side.
"""

from __future__ import annotations

import threading
from typing import TYPE_CHECKING

from quillex.published import ENCODINGS, PublishedEncoding
from quillex.rank_files import read_rank_file

if TYPE_CHECKING:
    from quillex.encoding import Encoding

_loaded: dict[str, Encoding] = {}
_build_locks: dict[str, threading.Lock] = {}
_build_locks_guard = threading.Lock()


def list_encoding_names() -> list[str]:
    """The names `get_encoding` knows."""
    return list(ENCODINGS)


def get_encoding(encoding_name: str) -> Encoding:
    """The published encoding of that name, loaded on first use and shared after.

    Raises ValueError for a name that is not one of `list_encoding_names()`,
    RankFileNotFoundError (a FileNotFoundError) when the rank file can be neither
    found nor downloaded, and RankFileChecksumError (a ValueError) when a file is
    not the publisher's.
    """
    if not isinstance(encoding_name, str):
        raise ValueError(f"Expected a string in get_encoding, got {type(encoding_name)}")
    encoding = _loaded.get(encoding_name)
    if encoding is not None:
        return encoding
    published = ENCODINGS.get(encoding_name)
    if published is None:
        raise ValueError(f"Unknown encoding {encoding_name}.\nKnown encodings: {', '.join(ENCODINGS)}")
    with _build_lock(encoding_name):
        encoding = _loaded.get(encoding_name)
        if encoding is None:
            encoding = _build(published)
            _loaded[encoding_name] = encoding
    return encoding


def is_registered(encoding: Encoding) -> bool:
    """Whether `encoding` is the one `get_encoding` gives for its name, so that
    its name alone stands for it."""
    return _loaded.get(encoding.name) is encoding


def _build_lock(encoding_name: str) -> threading.Lock:
    with _build_locks_guard:
        return _build_locks.setdefault(encoding_name, threading.Lock())


def _build(published: PublishedEncoding) -> Encoding:
    from quillex.encoding import Encoding

    return Encoding._from_rank_file_content(
        published.name,
        read_rank_file(published.ranks),  # checked: its SHA-256 is the publisher's
        pat_str=published.pat_str,
        special_tokens=published.special_tokens,
        explicit_n_vocab=published.explicit_n_vocab,
        sha256=bytes.fromhex(published.ranks.sha256),
    )
