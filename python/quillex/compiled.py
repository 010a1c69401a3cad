"""Compiled vocabularies: a vocabulary's tables, built once and mapped by every later load.

Most of the time a vocabulary takes to load goes into building its lookup
tables from the file. So the first load of a file writes the tables it built
to the cache folder (see `quillex.cache`), as one compiled entry named by the
file's SHA-256:

    <cache folder>/compiled/<sha256>.tiktoken        a rank file's BPE tables
    <cache folder>/compiled/<sha256>.tokenizer.json  a tokenizer.json's BPE tables
    <cache folder>/compiled/<sha256>.vocab.txt       a vocab.txt's WordPiece tables

and every later load, in any process, maps that entry read-only instead of
building: no parsing, no building, and one copy of the tables in memory for
all the processes on the machine that use the vocabulary.

>>> from quillex import compiled
>>> build = lambda: BpeTables.from_rank_file(content)
>>> tables = compiled.bpe_tables(hashlib.sha256(content).digest(), "tiktoken", build)  # doctest: +SKIP

Nothing in the folder is trusted. The native reader checks each entry whole
(its layout version, the build of the engine that wrote it, the key, its
size, a checksum over every byte, and every index and offset the tables hold)
before any of it is used; an entry it refuses is built again and replaced.
Entries are written under a temporary name and renamed into place, so
processes that load the same vocabulary for the first time at once are safe.
A cache folder that cannot be written (read-only, full) leaves the tables
built in memory, with one warning per process. `QUILLEX_CACHE_DIR=off` turns
compiling off. Deleting the folder, or any entry in it, is always safe.
"""

from __future__ import annotations

import threading
import warnings
from collections.abc import Callable
from pathlib import Path
from typing import Literal, Protocol

from quillex._native import BpeTables, CompiledEntryError, WordPieceTokenizer
from quillex.cache import cache_folder

FOLDER = "compiled"

# The kinds of vocabulary file, as quillex.vocab names them.
BpeKind = Literal["tiktoken", "tokenizer.json"]
VocabKind = BpeKind | Literal["vocab.txt"]


class CacheWarning(UserWarning):
    """The cache folder could not be used; the tables were built in memory."""


class _Compiled(Protocol):
    def write(self, path: str, key: bytes) -> None: ...


_warned = threading.Event()
_warned_guard = threading.Lock()


def entry_path(key: bytes, kind: VocabKind) -> Path | None:
    """Where the entry of the file whose SHA-256 is `key`, read as `kind`,
    lives; None when the cache is off."""
    folder = cache_folder()
    return None if folder is None else folder / FOLDER / f"{key.hex()}.{kind}"


def bpe_tables(key: bytes, kind: BpeKind, build: Callable[[], BpeTables]) -> BpeTables:
    """The BPE tables of the file whose SHA-256 is `key`, read as `kind`:
    mapped from its compiled entry, or made by `build()` (and then compiled
    for next time)."""
    return _load(key, kind, lambda path, key: BpeTables.open(path, key, kind), build)


def wordpiece_tokenizer(key: bytes, build: Callable[[], WordPieceTokenizer]) -> WordPieceTokenizer:
    """The WordPiece tokenizer of the vocab.txt whose SHA-256 is `key`, as
    `bpe_tables` makes BPE tables."""
    return _load(key, "vocab.txt", WordPieceTokenizer.open, build)


def _load[Tables: _Compiled](
    key: bytes, kind: VocabKind, open_entry: Callable[[str, bytes], Tables | None], build: Callable[[], Tables]
) -> Tables:
    path = entry_path(key, kind)
    if path is None:
        return build()
    try:
        tables = open_entry(str(path), key)
        if tables is not None:
            return tables
    except CompiledEntryError:
        pass  # damaged, foreign or old: built again and replaced below
    except OSError as error:
        _warn_once(f"cannot read the compiled vocabulary {path} ({error.strerror or error})")
        return build()
    tables = build()
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        tables.write(str(path), key)
    except OSError as error:
        _warn_once(f"cannot write the compiled vocabulary {path} ({error.strerror or error})")
    return tables


def _warn_once(problem: str) -> None:
    with _warned_guard:
        if _warned.is_set():
            return
        _warned.set()
    warnings.warn(
        f"{problem}: vocabularies are built in memory instead, which is slower to load. "
        f"Point QUILLEX_CACHE_DIR at a folder that can be written, or set it to 'off' to silence this.",
        CacheWarning,
        stacklevel=4,
    )
