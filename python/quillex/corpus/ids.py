"""The ids output of a corpus run: one folder that training pipelines read directly.

- `tokens.bin`: the ids of every document, one after another in input order,
  as little-endian uint32;
- `offsets.bin`: little-endian uint64, one more than there are documents:
  document i is tokens[offsets[i]:offsets[i + 1]];
- `index.json`: the counts of both, the vocabulary, and which documents came
  from which source (and which were skipped as bad).

With numpy:

    tokens = numpy.memmap("out/tokens.bin", dtype="<u4", mode="r")
    offsets = numpy.fromfile("out/offsets.bin", dtype="<u8")

Flat little-endian arrays need no library to write (the workers and the
parent use the standard `array` module), map into memory as they are, and are
what token-stream loaders read. A Parquet list column would need pyarrow in
every worker for the same content.

The folder must be new or empty. The files are written under hidden
temporary names and renamed into place only when the run succeeds,
`index.json` last, so a failed or interrupted run leaves no output that looks
complete; it leaves no folder that it made either.
"""

from __future__ import annotations

import json
import mmap
import os
import sys
from array import array
from collections.abc import Iterator, Sequence
from typing import Any, overload

from quillex.errors import InputError
from quillex.outputs import OutputFile, OutputFolder

TOKENS = "tokens.bin"
OFFSETS = "offsets.bin"
INDEX = "index.json"
FORMAT = "quillex-ids-1"


class IdsWriter:
    """Appends documents' ids to a new ids folder (see `quillex.outputs.OutputFolder`
    for what may be at its path)."""

    def __init__(self, directory: str) -> None:
        self.directory = directory
        self._folder = OutputFolder(directory)
        self._files: list[OutputFile] = []
        try:
            self._tokens = self._file(TOKENS)
            self._offsets = self._file(OFFSETS)
        except InputError:
            self.discard()
            raise
        self.tokens = 0  # ids appended
        self._ended = 0  # ids of the documents that ended
        self.documents = 0
        self._pending_offsets = array("Q", [0])

    def _file(self, name: str) -> OutputFile:
        self._files.append(self._folder.file(name))
        return self._files[-1]

    def append(self, ids: bytes) -> None:
        """Ids of documents (uint32 little-endian bytes), in order; a document's
        ids may come in several parts. `end_documents` says where they end."""
        self._tokens.write(ids)
        self.tokens += len(ids) // 4

    def end_documents(self, counts: Sequence[int]) -> None:
        """The next documents, by their numbers of ids."""
        for count in counts:
            self._ended += count
            self._pending_offsets.append(self._ended)
        self.documents += len(counts)
        if len(self._pending_offsets) >= 65536:
            self._flush_offsets()

    def rollback(self, tokens: int) -> None:
        """Forgets the ids appended since the count of ids was `tokens`: the
        document they belong to turned out bad."""
        self._tokens.file.truncate(tokens * 4)
        self._tokens.file.seek(tokens * 4)
        self.tokens = tokens

    def _flush_offsets(self) -> None:
        if sys.byteorder == "big":
            self._pending_offsets.byteswap()
        self._offsets.write(self._pending_offsets.tobytes())
        self._pending_offsets = array("Q")

    def commit(self, description: dict[str, Any]) -> None:
        """Completes the files, `description` in index.json, and moves them into place, index.json last."""
        if self._ended != self.tokens:
            raise AssertionError(f"ids of {self.tokens} tokens but documents of {self._ended}")
        self._flush_offsets()
        index = {"format": FORMAT, "tokens": self.tokens, "documents": self.documents,
                 "token_file": TOKENS, "token_dtype": "<u4", "offset_file": OFFSETS, "offset_dtype": "<u8"}
        index.update(description)
        index_file = self._file(INDEX)
        index_file.write(json.dumps(index, indent=1).encode() + b"\n")
        for output in self._files:
            output.commit()
        self._folder.commit()

    def discard(self) -> None:
        for output in self._files:
            output.discard()
        self._folder.discard()


class IdsFolder(Sequence[list[int]]):
    """The documents of an ids folder, read through a memory map.

    >>> folder = IdsFolder("out")          # doctest: +SKIP
    >>> len(folder), folder[0][:5]         # doctest: +SKIP
    (1200, [791, 4062, 374, 264, 1296])
    """

    def __init__(self, directory: str | os.PathLike[str]) -> None:
        directory = os.fspath(directory)
        with open(os.path.join(directory, INDEX), encoding="utf-8") as file:
            self.description: dict[str, Any] = json.load(file)  # index.json
        with open(os.path.join(directory, OFFSETS), "rb") as file:
            self.offsets = array("Q", file.read())
        with open(os.path.join(directory, TOKENS), "rb") as file:
            size = os.fstat(file.fileno()).st_size
            self._map = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) if size else None
        if sys.byteorder == "big":
            self.offsets.byteswap()
        self._tokens = memoryview(self._map).cast("I") if self._map is not None else memoryview(b"").cast("I")

    def __len__(self) -> int:
        return len(self.offsets) - 1

    @overload
    def __getitem__(self, i: int) -> list[int]: ...
    @overload
    def __getitem__(self, i: slice) -> list[list[int]]: ...
    def __getitem__(self, i: int | slice) -> list[int] | list[list[int]]:
        if isinstance(i, slice):
            return [self[j] for j in range(*i.indices(len(self)))]
        if not -len(self) <= i < len(self):
            raise IndexError("document index out of range")
        i %= len(self)
        ids = self._tokens[self.offsets[i] : self.offsets[i + 1]].tolist()
        if sys.byteorder == "big":
            ids = [int.from_bytes(value.to_bytes(4, "big"), "little") for value in ids]
        return ids

    def __iter__(self) -> Iterator[list[int]]:
        return (self[i] for i in range(len(self)))
