"""Token counts and ids of a whole corpus, on every core or on a Ray cluster.

>>> from quillex.corpus import CorpusJob, run_corpus
>>> summary = run_corpus(CorpusJob("cl100k_base.tiktoken", ["books/"], ids_out="ids"))  # doctest: +SKIP
>>> summary.total                                                                       # doctest: +SKIP
123456789

The pieces, one module each:

- `shards`: the inputs (files, folders, gzip, JSON Lines) and their cut into
  shards of bounded size at places where a cut changes no result;
- `worker`: what a worker does with a shard (read it, tokenize its documents);
- `assembler`: the results back in input order, the counts and the outputs;
- `ids`: the `--ids-out` folder (uint32 ids and uint64 offsets) and its reader;
- `processes` and `ray_engine`: the two ways to run the workers.
"""

from __future__ import annotations

import os
import sys
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, Literal

from quillex.corpus.assembler import Assembler, Skipped, Summary
from quillex.corpus.ids import IdsFolder
from quillex.corpus.shards import DEFAULT_SHARD_BYTES, Layout, Shard, Source, find_sources, plan_shards
from quillex.corpus.worker import BlockResult
from quillex.errors import InputError
from quillex.textio import STDIN_NAME
from quillex.vocab import open_vocabulary

Engine = Literal["processes", "ray"]
# How to read every input, whatever its name: as one document, one document a
# line, or JSON Lines.
InputFormat = Literal["text", "lines", "jsonl"]
_LAYOUTS: dict[InputFormat, Layout] = {"text": "document", "lines": "lines", "jsonl": "jsonl"}
DEFAULT_FIELD = "text"

__all__ = ["CorpusJob", "IdsFolder", "Skipped", "Summary", "run_corpus"]


@dataclass(frozen=True)
class CorpusJob:
    """What to tokenize and how; the command line's `quillex corpus` options.

    `workers` None: one per core (processes), one per CPU of the cluster (ray).
    `format` None: each input is read as its name says (*.jsonl, *.ndjson:
    JSON Lines; others text, one document a line with `lines`).
    `field` None: "text"; given, every input must be read as JSON Lines.
    `progress` None: a progress bar when standard error is a terminal.
    `fixed_rules`: quillex_core's reading of the vocabulary, even where it
    has a publisher's rules (`quillex.vocab.open_vocabulary`).
    An input "-" is standard input (processes engine only).
    """

    vocab: str | os.PathLike[str]
    inputs: Sequence[str | os.PathLike[str]]
    bert: bool = False
    engine: Engine = "processes"
    workers: int | None = None
    lines: bool = False
    format: InputFormat | None = None
    field: str | None = None
    counts_out: str | os.PathLike[str] | None = None
    ids_out: str | os.PathLike[str] | None = None
    skip_bad: bool = False
    shard_bytes: int = DEFAULT_SHARD_BYTES
    progress: bool | None = None
    fixed_rules: bool = False

    def worker_options(self) -> dict[str, Any]:
        return {"vocab_path": os.fspath(self.vocab), "bert": self.bert, "fixed_rules": self.fixed_rules,
                "with_ids": self.ids_out is not None,
                "skip_bad": self.skip_bad, "field": self.field or DEFAULT_FIELD, "block_bytes": self.shard_bytes}

    def sources(self) -> list[Source]:
        """The inputs as sources; InputError for one that the job cannot read."""
        sources = find_sources(self.inputs, lines=self.lines, layout=_LAYOUTS[self.format] if self.format else None)
        for source in sources:
            if self.field is not None and source.layout != "jsonl":
                raise InputError.at(
                    source.name, "--field is for JSON Lines, and this input is read as text: name it *.jsonl or "
                    "*.ndjson, or give --format jsonl"
                )
            if self.engine == "ray" and source.path == STDIN_NAME:
                raise InputError.at(source.name, "Ray's workers cannot read standard input: name a file")
        return sources


def _path_or_none(path: str | os.PathLike[str] | None) -> str | None:
    return None if path is None else os.fspath(path)


def cpu_count() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


class _Progress:
    """Bytes done of the total, and the rate: tqdm on standard error."""

    def __init__(self, shards: Sequence[Shard], total: int | None, enabled: bool) -> None:
        self.shards = shards
        self.reported = [0] * len(shards)
        self.bar = None
        if enabled:
            from tqdm import tqdm

            self.bar = tqdm(total=total, unit="B", unit_scale=True, unit_divisor=1024, desc="quillex corpus",
                            file=sys.stderr, dynamic_ncols=True, smoothing=0.1)

    def block(self, result: BlockResult) -> None:
        if self.bar is None:
            return
        step = result.size
        if result.last:
            # A shard that stopped early, or a stream whose blocks were
            # counted roughly, still ends at its full size.
            step = max(step, self.shards[result.shard].planned_bytes - self.reported[result.shard])
        self.reported[result.shard] += step
        self.bar.update(step)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _run_engine(job: CorpusJob, shards: Sequence[Shard], assembler: Assembler,
                on_block: Callable[[BlockResult], None]) -> None:
    if job.engine == "ray":
        from quillex.corpus import ray_engine

        ray_engine.run(shards, assembler, job.worker_options(), job.workers, on_block)
    else:
        from quillex.corpus import processes

        processes.run(shards, assembler, job.worker_options(), job.workers or cpu_count(), on_block)


def run_corpus(job: CorpusJob) -> Summary:
    """Tokenizes every document of the job's inputs; see `CorpusJob`.

    Raises InputError for bad input: a vocabulary or input that cannot be
    read, and (unless `skip_bad`) the first bad document in input order, named
    by file and line. Outputs appear only when the run succeeds.

    The processes engine starts its workers with "spawn": called from a
    script, call it under `if __name__ == "__main__":`, as multiprocessing asks.
    """
    if job.engine not in ("processes", "ray"):
        raise ValueError(f"unknown engine {job.engine!r}")
    if job.workers is not None and job.workers < 1:
        raise InputError("--workers must be at least 1")
    # What can fail before the run fails here, before any worker starts: the
    # vocabulary, the inputs, and the outputs (made last: they leave files).
    # Loading the vocabulary here also compiles it, so that every worker maps
    # the same tables instead of building its own.
    vocabulary = open_vocabulary(job.vocab, bert=job.bert, fixed_rules=job.fixed_rules)
    sources = job.sources()
    shards = plan_shards(sources, job.shard_bytes, vocabulary.text_cut)
    sizes = [source.size for source in sources]
    total = None if None in sizes else sum(size or 0 for size in sizes)
    assembler = Assembler(sources, shards, skip_bad=job.skip_bad,
                          counts_out=_path_or_none(job.counts_out), ids_out=_path_or_none(job.ids_out))
    progress = None
    try:
        progress = _Progress(shards, total, sys.stderr.isatty() if job.progress is None else job.progress)
        _run_engine(job, shards, assembler, progress.block)
        summary = assembler.finish(os.fspath(job.vocab))
    except BaseException:
        assembler.discard()
        raise
    finally:
        if progress is not None:
            progress.close()
    return summary
