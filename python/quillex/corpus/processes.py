"""The "processes" engine: worker processes on this machine, one per core.

The engine holds the interpreter lock for every call, so threads would take
turns on one core; processes each have their own interpreter. Workers are
started with "spawn" (a fresh interpreter, no copy of the parent's threads or
locks), build their own `ShardTokenizer` from the vocabulary path once, and
then take tasks (lists of shards: byte ranges, never text) from a queue and
send back one BlockResult per block.

The parent hands out tasks only a bounded distance ahead of the oldest one
not yet assembled, so results that arrive early, and the memory they hold,
stay bounded even when one shard (a large compressed file) takes long.

Ctrl-C: workers ignore SIGINT (the terminal sends it to the whole process
group); the parent catches it, terminates them, waits for them and removes
the partial outputs. A worker that dies (killed, out of memory) ends the run
with an error instead of a hang.
"""

from __future__ import annotations

import multiprocessing
import queue
import signal
import traceback
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

from quillex.corpus.assembler import Assembler
from quillex.corpus.shards import Shard, group_into_tasks
from quillex.corpus.worker import BlockResult, ShardTokenizer
from quillex.errors import InputError

# Tasks handed out ahead of the oldest unassembled one, per worker.
TASKS_AHEAD_PER_WORKER = 4
_POLL_SECONDS = 0.5
_STOP_SECONDS = 5.0


@dataclass
class _Failure:
    """A worker could not go on: `message` is for the user when `user_error`,
    otherwise a traceback (a fault of this program)."""

    message: str
    user_error: bool


def _worker_main(options: dict[str, Any], tasks: Any, results: Any) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    parent = multiprocessing.parent_process()
    try:
        tokenizer = ShardTokenizer(**options)
    except InputError as error:
        results.put(_Failure(str(error), user_error=True))
        return
    try:
        while True:
            try:
                task = tasks.get(timeout=_POLL_SECONDS)
            except queue.Empty:
                if parent is not None and not parent.is_alive():
                    results.cancel_join_thread()
                    return
                continue
            if task is None:
                return
            for shard in task:
                for result in tokenizer.run(shard):
                    results.put(result)
    except Exception:
        results.put(_Failure(traceback.format_exc(), user_error=False))


def run(
    shards: Sequence[Shard],
    assembler: Assembler,
    options: dict[str, Any],
    workers: int,
    on_block: Callable[[BlockResult], None],
) -> None:
    """Runs every shard on `workers` processes, feeding results to the assembler."""
    tasks = group_into_tasks(shards, options["block_bytes"])
    workers = min(workers, len(tasks))
    context = multiprocessing.get_context("spawn")
    task_queue = context.Queue()
    results = context.Queue()
    # Block SIGINT while the workers start, so that none inherits a pending one
    # before it ignores the signal; the parent gets it once they are up.
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    processes = []
    try:
        for _ in range(workers):
            process = context.Process(target=_worker_main, args=(options, task_queue, results), daemon=True)
            process.start()
            processes.append(process)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
    finished = False
    try:
        _feed(tasks, assembler, task_queue, results, processes, on_block)
        finished = True
    finally:
        _stop(processes, task_queue, results, finished)


def _feed(tasks, assembler, task_queue, results, processes, on_block) -> None:  # type: ignore[no-untyped-def]
    task_of_shard = [number for number, task in enumerate(tasks) for _ in task]
    ahead = TASKS_AHEAD_PER_WORKER * len(processes)
    handed_out = 0
    stopping = False
    while not assembler.done:
        oldest = task_of_shard[assembler.next_shard]
        while not stopping and handed_out < len(tasks) and handed_out < oldest + ahead:
            task_queue.put(list(tasks[handed_out]))
            handed_out += 1
        try:
            item = results.get(timeout=_POLL_SECONDS)
        except queue.Empty:
            _check_alive(processes)
            continue
        if isinstance(item, _Failure):
            if item.user_error:
                raise InputError(item.message)
            raise RuntimeError(f"a worker process failed:\n{item.message}")
        on_block(item)
        # A bad document (unless skipped) or an error ends the run once
        # everything before it is in: hand out nothing more, and let the
        # assembler raise in input order.
        stopping = stopping or item.error is not None or (item.stopped and not assembler.skip_bad)
        assembler.add(item)


def _check_alive(processes) -> None:  # type: ignore[no-untyped-def]
    for process in processes:
        if process.exitcode is not None:
            how = f"killed by signal {-process.exitcode}" if process.exitcode < 0 else f"exit code {process.exitcode}"
            raise InputError(f"a worker process ended unexpectedly ({how}); out of memory? fewer workers need less")


def _stop(processes, task_queue, results, finished: bool) -> None:  # type: ignore[no-untyped-def]
    if finished:
        for _ in processes:
            task_queue.put(None)
    else:
        for process in processes:
            if process.is_alive():
                process.terminate()
    for process in processes:
        process.join(_STOP_SECONDS)
        if process.is_alive():
            process.kill()
            process.join()
    # Nothing more will be read or written: do not wait at exit for queue
    # buffers that no process will drain.
    for channel in (task_queue, results):
        channel.cancel_join_thread()
        channel.close()
