"""The worker's side of a corpus run: read a shard, tokenize its documents.

A `ShardTokenizer` is built once per worker process (or Ray actor) from the
vocabulary path, and then reads every shard it is given straight from the
file, so no text travels between processes. It reports each block of a shard
as a `BlockResult`: token counts per document, the ids when they are wanted,
and what it found wrong, with line numbers counted from the block's start
(only the parent, which sees the blocks in order, knows the absolute line).
"""

from __future__ import annotations

import gzip
import io
import json
import sys
import zlib
from array import array
from collections.abc import Iterator
from dataclasses import dataclass, field
from io import BufferedReader
from typing import Protocol

from quillex.corpus.shards import DEFAULT_SHARD_BYTES, GZIP_MAGIC, Layout, Shard, find_cut
from quillex.errors import InputError, located
from quillex.textio import STDIN_NAME, display_name
from quillex.vocab import Text, open_vocabulary

# Ids travel and are stored as little-endian uint32.
IDS_TYPECODE = "I"
assert array(IDS_TYPECODE).itemsize == 4
BAD = -1  # the count of a document that was not tokenized

# In the "document" layout with ids, a block is encoded in pieces of about this
# size, so the engine's list of ids (about 36 bytes per id) stays small.
_ENCODE_PIECE_BYTES = 1024 * 1024
_JSON_TYPES = {
    type(None): "null", bool: "a boolean", int: "a number", float: "a number", list: "an array", dict: "an object"
}


@dataclass
class BlockResult:
    """What a worker found in one block of a shard.

    `counts` has one entry per document of the block, BAD for a bad one; in
    the "document" layout it has one entry: this block's part of the file's
    count. `bad` has a (line within the block, reason) pair per BAD entry.
    `ids` holds the ids of the good documents, in order, as uint32 bytes.
    `stopped`: the worker stopped at a bad document (the shard ends here).
    `error`: a failure that no skipping helps; the run ends with it.
    """

    shard: int
    block: int
    last: bool
    size: int
    newlines: int = 0
    counts: list[int] = field(default_factory=list)
    bad: list[tuple[int, str]] = field(default_factory=list)
    ids: bytes = b""
    stopped: bool = False
    error: str | None = None


def _invalid_utf8(data: bytes, error: UnicodeDecodeError) -> tuple[int, str]:
    return data.count(b"\n", 0, error.start) + 1, f"invalid UTF-8 (byte 0x{data[error.start]:02x})"


def _json_type(value: object) -> str:
    return _JSON_TYPES.get(type(value), type(value).__name__)


class _NegativeIdError(Exception):
    pass


class _BadDocumentError(Exception):
    """A document that cannot be tokenized; the message says why."""


class _Readable(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...


class _CountingReader:
    """A file's reads, counted: the progress of a stream, compressed or not,
    without tell(), which a pipe does not have."""

    def __init__(self, file: _Readable) -> None:
        self.file = file
        self.count = 0
        self.mode = "rb"

    def read(self, size: int = -1, /) -> bytes:
        data = self.file.read(size)
        self.count += len(data)
        return data

    def seek(self, offset: int, /) -> int:
        # GzipFile seeks only to go back, which reading straight through never does.
        raise io.UnsupportedOperation("a stream is read straight through")


def _open_stream(path: str) -> BufferedReader:
    """The file at `path`, or standard input for "-": the descriptor 0 that
    the worker shares with its parent (the parent never reads it)."""
    if path == STDIN_NAME:
        return open(0, "rb", closefd=False)
    return open(path, "rb")


class ShardTokenizer:
    """Tokenizes shards with one vocabulary, loaded once.

    Raises InputError from the constructor when the vocabulary cannot be used.
    """

    def __init__(
        self,
        vocab_path: str,
        *,
        bert: bool = False,
        fixed_rules: bool = False,
        with_ids: bool = False,
        skip_bad: bool = False,
        field: str = "text",
        block_bytes: int = DEFAULT_SHARD_BYTES,
    ) -> None:
        self.vocabulary = open_vocabulary(vocab_path, bert=bert, fixed_rules=fixed_rules)
        self.with_ids = with_ids
        self.skip_bad = skip_bad
        self.field = field
        self.block_bytes = block_bytes

    # --- reading ----------------------------------------------------------------

    def run(self, shard: Shard) -> Iterator[BlockResult]:
        """The results of the shard's blocks, in order; the last has `last` set."""
        number = 0
        try:
            for data, size, last in self._blocks(shard):
                result = self._tokenize(shard, number, data, size, last)
                yield result
                if result.last:
                    return
                number += 1
        except (EOFError, zlib.error, gzip.BadGzipFile) as error:  # BadGzipFile is an OSError: first
            reason = f"gzip data is corrupt or cut short ({error})"
            yield BlockResult(shard.index, number, True, 0, error=located(display_name(shard.path), reason))
        except OSError as error:
            failure = InputError.from_os(display_name(shard.path), error)
            yield BlockResult(shard.index, number, True, 0, error=str(failure))

    def _blocks(self, shard: Shard) -> Iterator[tuple[bytes, int, bool]]:
        if shard.end is not None:
            with open(shard.path, "rb") as file:
                file.seek(shard.start)
                yield file.read(shard.end - shard.start), shard.end - shard.start, True
            return
        with _open_stream(shard.path) as file:
            raw = _CountingReader(file)
            compressed = file.peek(2)[:2] == GZIP_MAGIC
            stream = gzip.GzipFile(fileobj=raw, mode="rb") if compressed else raw
            yield from self._stream_blocks(stream, raw, shard.layout)

    def _stream_blocks(
        self, stream: _Readable, raw: _CountingReader, layout: Layout
    ) -> Iterator[tuple[bytes, int, bool]]:
        """Blocks of about block_bytes, each ending at a cut, with the number of
        bytes of the file (compressed, if it is) read for each."""
        pending = bytearray()
        scanned = 0  # no cut at or after block_bytes lies before this offset of `pending`
        reported = 0
        held: tuple[bytes, int] | None = None  # kept back until it is known whether it is the last
        while True:
            chunk = stream.read(self.block_bytes)
            pending += chunk
            while pending and (not chunk or len(pending) >= self.block_bytes):
                at = max(self.block_bytes, scanned)
                cut = len(pending) if not chunk else find_cut(pending, at, layout, self.vocabulary.text_cut)
                if cut < 0:
                    scanned = len(pending) - 1
                    break
                if held is not None:
                    yield held[0], held[1], False
                held, reported = (bytes(pending[:cut]), raw.count - reported), raw.count
                del pending[:cut]
                scanned = 0
            if not chunk:
                break
        yield held[0] if held else b"", held[1] if held else raw.count, True

    # --- tokenizing -------------------------------------------------------------

    def _tokenize(self, shard: Shard, number: int, data: bytes, size: int, last: bool) -> BlockResult:
        result = BlockResult(shard.index, number, last, size, newlines=data.count(b"\n"))
        ids = array(IDS_TYPECODE)
        try:
            if shard.layout == "document":
                self._document(data, result, ids)
            else:
                self._lines(data, result, ids, shard.layout, strip_bom=shard.first and number == 0)
        except _NegativeIdError as error:
            result.error = str(error)
        if result.stopped or result.error:
            result.last = True
        if ids:
            if sys.byteorder == "big":
                ids.byteswap()
            result.ids = ids.tobytes()
        return result

    def _document(self, data: bytes, result: BlockResult, ids: array[int]) -> None:
        try:
            data.decode("utf-8")
        except UnicodeDecodeError as error:
            result.counts.append(BAD)
            result.bad.append(_invalid_utf8(data, error))
            result.stopped = True  # the rest of the shard belongs to the same bad document
            return
        if not self.with_ids:
            result.counts.append(self.vocabulary.count(data))
            return
        start = 0
        while start < len(data):
            end = find_cut(data, start + _ENCODE_PIECE_BYTES, "document", self.vocabulary.text_cut)
            end = len(data) if end < 0 else end
            self._extend(ids, self.vocabulary.encode(data[start:end]))
            start = end
        result.counts.append(len(ids))

    def _lines(self, data: bytes, result: BlockResult, ids: array[int], layout: Layout, strip_bom: bool) -> None:
        lines = data.split(b"\n")
        if lines[-1] == b"":
            lines.pop()  # what follows the last newline is no line
        try:
            data.decode("utf-8")
            valid = True
        except UnicodeDecodeError:
            valid = False
        if valid and layout == "lines" and not self.with_ids:
            result.counts = self.vocabulary.count_each([line.removesuffix(b"\r") for line in lines])
            return
        for number, line in enumerate(lines, start=1):
            if not valid:
                try:
                    line.decode("utf-8")
                except UnicodeDecodeError as error:
                    self._bad(result, number, _invalid_utf8(line, error)[1])
                    if result.stopped:
                        return
                    continue
            if layout == "lines":
                result.counts.append(self._tokens(line.removesuffix(b"\r"), ids))
                continue
            if strip_bom and number == 1:
                line = line.removeprefix(b"\xef\xbb\xbf")
            if not line.strip():
                continue  # a blank line in JSON Lines is no document
            try:
                result.counts.append(self._tokens(self._json_text(line), ids))
                continue
            except _BadDocumentError as error:
                reason = str(error)
            except TypeError:
                # The engine refuses a str without a UTF-8 form: JSON can
                # spell a lone surrogate ("\ud800"), UTF-8 cannot.
                reason = f'"{self.field}" holds a lone surrogate, which has no UTF-8 form'
            self._bad(result, number, reason)
            if result.stopped:
                return

    def _json_text(self, line: bytes) -> str:
        """The text of a JSON Lines record; _BadDocumentError saying why there is none."""
        try:
            record = json.loads(line)
        except json.JSONDecodeError as error:
            raise _BadDocumentError(f"not valid JSON: {error.msg} (column {error.colno})") from None
        except RecursionError:
            raise _BadDocumentError("not valid JSON: nested too deeply") from None
        if not isinstance(record, dict):
            raise _BadDocumentError(f"not a JSON object but {_json_type(record)}")
        if self.field not in record:
            raise _BadDocumentError(f'no "{self.field}" field')
        value = record[self.field]
        if not isinstance(value, str):
            raise _BadDocumentError(f'"{self.field}" is {_json_type(value)}, not a string')
        return value

    def _tokens(self, text: Text, ids: array[int]) -> int:
        if not self.with_ids:
            return self.vocabulary.count(text)
        encoded = self.vocabulary.encode(text)
        self._extend(ids, encoded)
        return len(encoded)

    def _extend(self, ids: array[int], encoded: list[int]) -> None:
        try:
            ids.extend(encoded)
        except OverflowError:
            reason = f"token id {min(encoded)} is negative, and the ids output holds uint32 ids"
            raise _NegativeIdError(located(self.vocabulary.path, reason)) from None

    def _bad(self, result: BlockResult, line: int, reason: str) -> None:
        result.counts.append(BAD)
        result.bad.append((line, reason))
        if not self.skip_bad:
            result.stopped = True
