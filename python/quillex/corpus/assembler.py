"""The parent's side of a corpus run: put the workers' results back in input order.

Workers finish blocks in any order; the assembler keeps each until every
block before it has arrived, then applies it: sums the counts per source,
numbers the documents within their source, turns block-relative line numbers
into file line numbers, writes `--counts-out` and `--ids-out`, and stops the
run at the first bad document (in input order) unless bad ones are skipped.
It holds only results that arrived early; the engines bound how early.
"""

from __future__ import annotations

import dataclasses
import json
from collections.abc import Sequence
from dataclasses import dataclass, field

from quillex.corpus.ids import IdsWriter
from quillex.corpus.shards import Shard, Source
from quillex.corpus.worker import BAD, BlockResult
from quillex.errors import InputError, located
from quillex.outputs import OutputFile


@dataclass
class Skipped:
    source: str
    index: int
    line: int
    reason: str

    def __str__(self) -> str:
        return located(self.source, self.reason, self.line)


@dataclass
class _SourceState:
    tokens: int = 0
    documents: int = 0  # documents numbered so far, bad ones included
    written: int = 0  # documents in the outputs
    lines: int = 0  # newlines before the next block
    first_document: int = 0  # its first document's number in the ids output
    # The "document" layout: the one document is open across blocks.
    document_tokens: int = 0
    document_ids_mark: int = 0
    document_bad: bool = False


@dataclass
class Summary:
    """Counts per source (in source order), and what was skipped."""

    sources: list[Source]
    tokens: list[int]
    documents: int
    skipped: list[Skipped] = field(default_factory=list)
    skipped_count: int = 0

    @property
    def total(self) -> int:
        return sum(self.tokens)


class Assembler:
    """Applies BlockResults in input order; see the module docstring.

    Raises InputError from `add` at the first bad document when `skip_bad` is
    off, or at a result that carries an error.
    """

    # Skipped documents listed one by one in the summary; the rest are counted.
    KEEP_SKIPPED = 100

    def __init__(
        self,
        sources: Sequence[Source],
        shards: Sequence[Shard],
        *,
        skip_bad: bool = False,
        counts_out: str | None = None,
        ids_out: str | None = None,
    ) -> None:
        self.sources = list(sources)
        self.shards = list(shards)
        self.skip_bad = skip_bad
        self.states = [_SourceState() for _ in self.sources]
        self.skipped: list[Skipped] = []
        self.skipped_count = 0
        self.documents = 0
        self.next_shard = 0
        self._next_block = 0
        self._early: dict[tuple[int, int], BlockResult] = {}
        self._prefixes = ['{"source": ' + json.dumps(source.name) + ', "index": ' for source in self.sources]
        # The ids folder first: a counts file inside it would make it look in use.
        self._ids = IdsWriter(ids_out) if ids_out else None
        try:
            self._counts = OutputFile(counts_out) if counts_out else None
        except InputError:
            if self._ids:
                self._ids.discard()
            raise

    @property
    def done(self) -> bool:
        return self.next_shard >= len(self.shards)

    def add(self, result: BlockResult) -> None:
        self._early[result.shard, result.block] = result
        while (self.next_shard, self._next_block) in self._early:
            ready = self._early.pop((self.next_shard, self._next_block))
            self._apply(ready)
            if ready.last:
                self.next_shard += 1
                self._next_block = 0
            else:
                self._next_block += 1

    def _apply(self, result: BlockResult) -> None:
        if result.error is not None:
            raise InputError(result.error)
        shard = self.shards[result.shard]
        source = self.sources[shard.source]
        state = self.states[shard.source]
        if shard.first and result.block == 0:
            state.first_document = self.documents
        if shard.layout == "document":
            self._apply_document(shard, result, source, state)
        else:
            self._apply_lines(result, source, state)
        state.lines += result.newlines

    def _bad(self, source: Source, state: _SourceState, line: int, reason: str) -> None:
        skipped = Skipped(source.name, state.documents, state.lines + line, reason)
        if not self.skip_bad:
            raise InputError(str(skipped))
        self.skipped_count += 1
        if len(self.skipped) < self.KEEP_SKIPPED:
            self.skipped.append(skipped)

    def _apply_document(self, shard: Shard, result: BlockResult, source: Source, state: _SourceState) -> None:
        if shard.first and result.block == 0:
            state.document_tokens = 0
            state.document_bad = False
            state.document_ids_mark = self._ids.tokens if self._ids else 0
        if not state.document_bad:
            if result.counts[0] == BAD:
                state.document_bad = True
                self._bad(source, state, *result.bad[0])
                if self._ids:
                    self._ids.rollback(state.document_ids_mark)
            else:
                state.document_tokens += result.counts[0]
                if self._ids:
                    self._ids.append(result.ids)
        if shard.last and result.last:
            if not state.document_bad:
                self._write(source, state, [state.document_tokens])
            else:
                state.documents += 1

    def _apply_lines(self, result: BlockResult, source: Source, state: _SourceState) -> None:
        if self._ids:
            self._ids.append(result.ids)  # the good documents' ids, in order
        if BAD not in result.counts:
            self._write(source, state, result.counts)
            return
        good: list[int] = []
        bad = iter(result.bad)
        for count in result.counts:
            if count == BAD:
                self._write(source, state, good)
                good = []
                self._bad(source, state, *next(bad))
                state.documents += 1
            else:
                good.append(count)
        self._write(source, state, good)

    def _write(self, source: Source, state: _SourceState, counts: list[int]) -> None:
        """Good documents, numbered from state.documents on."""
        if not counts:
            return
        if self._counts:
            prefix = self._prefixes[source.index]
            self._counts.writelines(
                f'{prefix}{index}, "tokens": {count}}}\n'.encode()
                for index, count in enumerate(counts, start=state.documents)
            )
        if self._ids:
            self._ids.end_documents(counts)
        state.documents += len(counts)
        state.written += len(counts)
        state.tokens += sum(counts)
        self.documents += len(counts)

    def finish(self, vocabulary: str) -> Summary:
        """Moves the outputs into place; call once every shard has been added."""
        assert self.done, "finish() before every shard was added"
        if self._ids:
            self._ids.commit(self._ids_description(vocabulary))
        if self._counts:
            self._counts.commit()
        return Summary(self.sources, [state.tokens for state in self.states], self.documents,
                       self.skipped, self.skipped_count)

    def _ids_description(self, vocabulary: str) -> dict[str, object]:
        return {
            "vocabulary": vocabulary,
            "sources": [
                {"path": source.name, "first_document": state.first_document, "documents": state.written}
                for source, state in zip(self.sources, self.states)
            ],
            "skipped": [dataclasses.asdict(skipped) for skipped in self.skipped],
            "skipped_count": self.skipped_count,
        }

    def discard(self) -> None:
        """Removes the partial outputs of a run that did not finish."""
        if self._counts:
            self._counts.discard()
        if self._ids:
            self._ids.discard()
