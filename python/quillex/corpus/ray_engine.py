"""The "ray" engine: the same run on Ray Data, on one machine or a cluster.

It is the pattern Ray Data users write: a dataset of tasks (lists of shards:
paths and byte ranges, never text), `map_batches` with a callable class that
each actor builds once from `fn_constructor_kwargs` (the vocabulary path and
the options), one CPU per actor. Every node must see the vocabulary and the
inputs under the same paths (a shared file system) and have quillex_core
installed.

Each output row is one block's result, with its place (shard, block) carried
through; the driver puts rows back in input order with the same assembler as
the processes engine. Ray is asked to keep the order of its output, so rows
wait in its object store (which spills to disk) rather than in the driver.

`ray.init()` connects to the cluster named by RAY_ADDRESS when it is set, and
starts a local instance otherwise; an instance that this run started is shut
down at its end, one that was already running is left alone.
"""

from __future__ import annotations

import json
import logging
import os
from collections.abc import Callable, Iterator, Sequence
from dataclasses import asdict
from typing import Any

from quillex.corpus.assembler import Assembler
from quillex.corpus.shards import Shard, group_into_tasks
from quillex.corpus.worker import BlockResult, ShardTokenizer
from quillex.errors import InputError


# pyarrow and Ray have no types that mypy reads: their objects are Any here.
def _schema() -> Any:
    import pyarrow as pa

    return pa.schema([
        ("shard", pa.int64()), ("block", pa.int64()), ("last", pa.bool_()), ("size", pa.int64()),
        ("newlines", pa.int64()), ("counts", pa.list_(pa.int64())), ("bad_lines", pa.list_(pa.int64())),
        ("bad_reasons", pa.list_(pa.string())), ("ids", pa.large_binary()), ("stopped", pa.bool_()),
        ("error", pa.string()),
    ])


def _to_row(result: BlockResult) -> dict[str, Any]:
    row = asdict(result)
    bad = row.pop("bad")
    row["bad_lines"] = [line for line, _ in bad]
    row["bad_reasons"] = [reason for _, reason in bad]
    return row


def _from_row(row: dict[str, Any]) -> BlockResult:
    bad = list(zip(row.pop("bad_lines"), row.pop("bad_reasons")))
    return BlockResult(**row, bad=bad)


TASK_SHARDS = 8
TASKS_PER_WORKER = 4


class RayShardWorker:
    """The callable class of `map_batches`: one per actor, one tokenizer each."""

    def __init__(self, **options: Any) -> None:
        self.failure: str | None = None
        try:
            self.tokenizer: ShardTokenizer | None = ShardTokenizer(**options)
        except InputError as error:
            self.tokenizer, self.failure = None, str(error)
        self.schema = _schema()

    def __call__(self, batch: Any) -> Iterator[Any]:
        import pyarrow as pa

        for task in batch.column("task").to_pylist():
            for fields in json.loads(task):
                shard = Shard(**fields)
                results: Iterator[BlockResult]
                if self.tokenizer is None:
                    results = iter([BlockResult(shard.index, 0, True, 0, error=self.failure)])
                else:
                    results = self.tokenizer.run(shard)
                for result in results:
                    yield pa.Table.from_pylist([_to_row(result)], schema=self.schema)


def _quiet_ray_data() -> None:
    # Ray Data logs every execution to the console; the files keep it all.
    for handler in logging.getLogger("ray.data").handlers:
        if not isinstance(handler, logging.FileHandler) and "File" not in type(handler).__name__:
            handler.setLevel(logging.ERROR)


def _init(ray: Any) -> None:
    ray.init(address=os.environ.get("RAY_ADDRESS") or None, include_dashboard=False, log_to_driver=False,
             logging_level=logging.WARNING)


def _task_bytes(shards: Sequence[Shard], shard_bytes: int, workers: int) -> int:
    # Ray Data spends some 20 ms on each task it gives an actor, where a local
    # queue spends well under one: tasks of up to TASK_SHARDS shards, but
    # still TASKS_PER_WORKER a worker, so that none waits idle at the end.
    total = sum(shard.planned_bytes for shard in shards)
    return max(shard_bytes, min(TASK_SHARDS * shard_bytes, total // (TASKS_PER_WORKER * workers)))


def run(
    shards: Sequence[Shard],
    assembler: Assembler,
    options: dict[str, Any],
    workers: int | None,
    on_block: Callable[[BlockResult], None],
) -> None:
    """Runs every shard as a Ray Data job, feeding results to the assembler."""
    try:
        import ray
        import ray.data
    except ImportError:
        raise InputError("the ray engine needs Ray Data: pip install 'ray[data]'") from None
    started = not ray.is_initialized()
    if started:
        _init(ray)
    context = ray.data.DataContext.get_current()
    saved = context.enable_progress_bars, context.execution_options.preserve_order
    batches = None
    try:
        _quiet_ray_data()
        context.enable_progress_bars = False
        context.execution_options.preserve_order = True
        if workers is None:
            workers = max(1, int(ray.cluster_resources().get("CPU", 1)))
        tasks = group_into_tasks(shards, _task_bytes(shards, options["block_bytes"], workers))
        workers = max(1, min(workers, len(tasks)))
        items = [{"task": json.dumps([asdict(shard) for shard in task])} for task in tasks]
        dataset = ray.data.from_items(items, override_num_blocks=len(items)).map_batches(
            RayShardWorker,
            fn_constructor_kwargs=options,
            batch_size=1,
            batch_format="pyarrow",
            num_cpus=1,
            compute=ray.data.ActorPoolStrategy(size=workers),
        )
        batches = dataset.iter_batches(batch_size=None, batch_format="pyarrow")
        for batch in batches:
            for row in batch.to_pylist():
                result = _from_row(row)
                on_block(result)
                assembler.add(result)
    finally:
        if batches is not None and hasattr(batches, "close"):
            batches.close()
        context.enable_progress_bars, context.execution_options.preserve_order = saved
        if started:
            ray.shutdown()
