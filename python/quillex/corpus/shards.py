"""Inputs of a corpus run, and their cut into shards of bounded size.

An input is a file or a directory of files (walked in sorted order, hidden
names skipped). Each file is a *source* with one of three layouts:

- "document": the whole file is one document;
- "lines": one document per line (`--lines`);
- "jsonl": one JSON object per line, the document in one of its fields (files
  named *.jsonl or *.ndjson, compressed or not).

A shard is a byte range of one source, cut where the cut cannot change a
result, so that one huge file spreads across workers:

- in "lines" and "jsonl", just after a newline;
- in "document", where the vocabulary's rules allow (`Vocabulary.text_cut`),
  so that the token counts and ids of the two sides add up to those of the
  whole text: for quillex_core's fixed rules, just before a whitespace byte
  followed by one that is not; for the publishers' patterns, just before a
  space between two printable ASCII characters. A vocabulary whose rules
  allow no cut (a tokenizer.json's own pipeline) keeps each document whole.

A gzip-compressed file, a pipe or standard input is one shard, read as a stream by one worker:
deflate has no place to start decompressing other than the beginning, so
splitting it would make every worker decompress what comes before its part.
Such a source still takes bounded memory: its worker reads it in blocks.
"""

from __future__ import annotations

import os
import re
import stat
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass
from typing import BinaryIO, Literal

from quillex.errors import InputError
from quillex.textio import STDIN_NAME, display_name
from quillex.vocab import FIXED_RULES_CUT

Layout = Literal["document", "lines", "jsonl"]

GZIP_MAGIC = b"\x1f\x8b"
JSONL_SUFFIXES = (".jsonl", ".ndjson")
DEFAULT_SHARD_BYTES = 4 * 1024 * 1024

_SCAN_BYTES = 64 * 1024


@dataclass(frozen=True)
class Source:
    """One input file ("-": standard input). `size` is its size on disk, None for a pipe."""

    index: int
    path: str
    layout: Layout
    size: int | None

    @property
    def name(self) -> str:
        """The file as messages and outputs name it."""
        return display_name(self.path)


@dataclass(frozen=True)
class Shard:
    """Bytes [start, end) of a source; `end` None: the whole source as a stream
    (compressed, or a pipe), from its start."""

    index: int
    source: int
    path: str
    layout: Layout
    start: int
    end: int | None
    first: bool
    last: bool

    @property
    def planned_bytes(self) -> int:
        return 0 if self.end is None else self.end - self.start


def find_cut(
    data: bytes | bytearray, at: int, layout: Layout, text_cut: re.Pattern[bytes] | None = FIXED_RULES_CUT
) -> int:
    """The first place >= `at` where `data` may be cut under `layout`, as the
    offset of the second part; -1 if `data` does not show one. A "document"
    is cut where `text_cut` matches, never when it is None.

    "a b\nc" cut for "document" at 0 => 1 (before the space); for "lines" => 4.
    """
    if layout == "document":
        if text_cut is None:
            return -1
        match = text_cut.search(data, at)
        return match.start() if match else -1
    newline = data.find(b"\n", max(at - 1, 0))
    return newline + 1 if newline >= 0 else -1


def _layout_of(path: str, lines: bool) -> Layout:
    name = path.lower().removesuffix(".gz")
    if name.endswith(JSONL_SUFFIXES):
        return "jsonl"
    return "lines" if lines else "document"


def _files_of(given: str) -> list[str]:
    """The file `given`, or the files of the folder `given`."""
    try:
        info = os.stat(given)
    except OSError as error:
        raise InputError.from_os(given, error) from None
    if not stat.S_ISDIR(info.st_mode):
        return [given]
    found = list(_walk(given))
    if not found:
        raise InputError.at(given, "the folder holds no file")
    return found


def _walk(directory: str) -> Iterator[str]:
    for root, folders, files in os.walk(directory):
        folders[:] = sorted(name for name in folders if not name.startswith("."))
        for name in sorted(files):
            if not name.startswith("."):
                yield os.path.join(root, name)


def find_sources(
    inputs: Iterable[str | os.PathLike[str]], *, lines: bool = False, layout: Layout | None = None
) -> list[Source]:
    """The files named by `inputs`, directories expanded, in order; "-" is
    standard input, read as a stream.

    The layout of each comes from its name (`lines`: text files hold one
    document a line), unless `layout` is given, which holds for every file.
    Raises InputError for a path that does not exist, a directory with no
    file in it, or "-" named twice.
    """
    sources: list[Source] = []
    for given in [os.fspath(path) for path in inputs]:
        if given == STDIN_NAME:
            if any(source.path == STDIN_NAME for source in sources):
                raise InputError.at(display_name(given), "standard input is named twice, and can be read once")
            sources.append(Source(len(sources), given, layout or _layout_of("", lines), None))
            continue
        for path in _files_of(given):
            try:
                info = os.stat(path)
            except OSError as error:  # a dangling link in a folder
                raise InputError.from_os(path, error) from None
            size = info.st_size if stat.S_ISREG(info.st_mode) else None
            sources.append(Source(len(sources), path, layout or _layout_of(path, lines), size))
    return sources


def _is_gzip(path: str) -> bool:
    try:
        with open(path, "rb") as file:
            return file.read(2) == GZIP_MAGIC
    except OSError as error:
        raise InputError.from_os(path, error) from None


def _next_cut(file: BinaryIO, at: int, size: int, layout: Layout, text_cut: re.Pattern[bytes] | None) -> int:
    """The first cut at or after byte `at` of an open file; `size` if none."""
    # Read from one byte early: a line cut looks at the byte before it.
    base = max(at - 1, 0)
    file.seek(base)
    window = b""
    while True:
        block = file.read(_SCAN_BYTES)
        window += block
        cut = find_cut(window, at - base, layout, text_cut)
        if cut >= 0:
            return base + cut
        if not block:
            return size
        # Keep only the tail that a cut may still need (one byte of context).
        keep = len(window) - 1
        base += keep
        at = max(at, base)
        window = window[keep:]


def plan_shards(
    sources: Sequence[Source],
    shard_bytes: int = DEFAULT_SHARD_BYTES,
    text_cut: re.Pattern[bytes] | None = FIXED_RULES_CUT,
) -> list[Shard]:
    """Every source cut into shards of about `shard_bytes`, in source order;
    documents where `text_cut` allows (the vocabulary's `text_cut`).

    A shard runs from one cut to the first cut at or after `shard_bytes` later,
    so it can be longer than `shard_bytes` when no cut comes sooner (one long
    line, or a document without whitespace).
    """
    if shard_bytes < 1:
        raise ValueError("shard_bytes must be positive")
    shards: list[Shard] = []

    def add(source: Source, start: int, end: int | None, first: bool, last: bool) -> None:
        shards.append(Shard(len(shards), source.index, source.path, source.layout, start, end, first, last))

    for source in sources:
        if source.size is None or _is_gzip(source.path):
            add(source, 0, None, True, True)
            continue
        if source.size <= shard_bytes or (source.layout == "document" and text_cut is None):
            add(source, 0, source.size, True, True)
            continue
        try:
            with open(source.path, "rb") as file:
                start = 0
                while start < source.size:
                    end = source.size
                    if source.size - start > shard_bytes:
                        end = _next_cut(file, start + shard_bytes, source.size, source.layout, text_cut)
                    add(source, start, end, start == 0, end == source.size)
                    start = end
        except OSError as error:
            raise InputError.from_os(source.path, error) from None
    return shards


def group_into_tasks(shards: Sequence[Shard], task_bytes: int) -> list[list[Shard]]:
    """Consecutive shards together, up to `task_bytes` a task: the unit that an
    engine hands to a worker, so that a folder of many small files costs one
    hand-over per few megabytes, not one per file. A stream (compressed file,
    pipe) is a task of its own."""
    tasks: list[list[Shard]] = []
    size = 0
    for shard in shards:
        neither_a_stream = bool(tasks) and shard.end is not None and tasks[-1][-1].end is not None
        if neither_a_stream and size + shard.planned_bytes <= task_bytes:
            tasks[-1].append(shard)
            size += shard.planned_bytes
        else:
            tasks.append([shard])
            size = shard.planned_bytes
    return tasks
