"""The "processes" engine: worker processes on this machine, one per core.

The engine holds the interpreter lock for every call, so threads would take
turns on one core; processes each have their own interpreter. Workers are
started with "spawn" (a fresh interpreter, no copy of the parent's threads or
locks), build their own `ShardTokenizer` from the vocabulary path once, and
then take tasks (lists of shards: byte ranges, never text) and send back one
BlockResult per block.

Each worker has a pipe of its own to the parent, and gets its next task only
when it has sent the last result of the one before: a worker never waits to
send while the parent waits to hand it a task, and no queue needs locks,
feeder threads or a resource tracker. The parent waits on the pipes and on
the processes at once, so a worker that dies (killed, out of memory) ends the
run at once with an error; a worker whose parent dies gets SIGTERM.

The parent hands out tasks only a bounded distance ahead of the oldest one
not yet assembled, so results that arrive early, and the memory they hold,
stay bounded even when one shard (a large compressed file) takes long.

Ctrl-C: workers ignore SIGINT (the terminal sends it to the whole process
group); the parent catches it, terminates them, waits for them and removes
the partial outputs.
"""

from __future__ import annotations

import ctypes
import multiprocessing
import os
import signal
import sys
import traceback
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from multiprocessing.connection import Connection, wait
from typing import Any, NoReturn, cast

from quillex.corpus.assembler import Assembler
from quillex.corpus.shards import Shard, group_into_tasks
from quillex.corpus.worker import BlockResult, ShardTokenizer
from quillex.errors import InputError

# Tasks handed out ahead of the oldest unassembled one, per worker.
TASKS_AHEAD_PER_WORKER = 4
_STOP_SECONDS = 5.0
_PR_SET_PDEATHSIG = 1


@dataclass
class _Failure:
    """A worker could not go on: `message` is for the user when `user_error`,
    otherwise a traceback (a fault of this program)."""

    message: str
    user_error: bool


def _die_with_parent() -> None:
    """On Linux, have the kernel send SIGTERM when the parent dies, even of
    SIGKILL: a worker reading a stream that never ends would otherwise
    outlive it. (Elsewhere the closed pipe ends a worker after its task.)"""
    parent = multiprocessing.parent_process()
    if sys.platform.startswith("linux"):
        try:
            ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
        except (OSError, AttributeError):
            pass
    if parent is not None and os.getppid() != parent.pid:
        sys.exit(0)  # it died before that


def _worker_main(options: dict[str, Any], pipe: Connection) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _die_with_parent()
    try:
        tokenizer = ShardTokenizer(**options)
    except InputError as error:
        pipe.send(_Failure(str(error), user_error=True))
        return
    try:
        while (task := pipe.recv()) is not None:
            for shard in task:
                for result in tokenizer.run(shard):
                    pipe.send(result)
    except (EOFError, BrokenPipeError, ConnectionResetError):
        return  # the parent is gone
    except Exception:
        pipe.send(_Failure(traceback.format_exc(), user_error=False))


@dataclass
class _Worker:
    process: Any
    pipe: Connection
    last_shard: int | None = None  # the last shard of the task it works on; None: idle


def run(
    shards: Sequence[Shard],
    assembler: Assembler,
    options: dict[str, Any],
    workers: int,
    on_block: Callable[[BlockResult], None],
) -> None:
    """Runs every shard on `workers` processes, feeding results to the assembler."""
    tasks = group_into_tasks(shards, options["block_bytes"])
    context = multiprocessing.get_context("spawn")
    # Block SIGINT while the workers start, so that none gets one before it
    # ignores the signal; the parent gets it once they are up.
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    pool: list[_Worker] = []
    try:
        for _ in range(min(workers, len(tasks))):
            parent_end, worker_end = context.Pipe()
            process = context.Process(target=_worker_main, args=(options, worker_end), daemon=True)
            process.start()
            worker_end.close()
            pool.append(_Worker(process, parent_end))
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
    finished = False
    try:
        _feed(tasks, assembler, pool, on_block)
        finished = True
    finally:
        _stop(pool, finished)


def _feed(tasks: Sequence[Sequence[Shard]], assembler: Assembler, pool: list[_Worker],
          on_block: Callable[[BlockResult], None]) -> None:
    task_of_shard = [number for number, task in enumerate(tasks) for _ in task]
    ahead = TASKS_AHEAD_PER_WORKER * len(pool)
    handed_out = 0
    stopping = False
    by_pipe = {worker.pipe: worker for worker in pool}
    by_sentinel = {worker.process.sentinel: worker for worker in pool}
    while not assembler.done:
        oldest = task_of_shard[assembler.next_shard]
        for worker in pool:
            if worker.last_shard is None and not stopping and handed_out < min(len(tasks), oldest + ahead):
                worker.pipe.send(list(tasks[handed_out]))
                worker.last_shard = tasks[handed_out][-1].index
                handed_out += 1
        ready = wait([*by_pipe, *by_sentinel])
        for end in ready:
            if end in by_sentinel:
                worker = by_sentinel[end]
                if not worker.pipe.poll():  # it died; what it sent before comes first
                    _died(worker.process)
                continue
            worker = by_pipe[cast(Connection, end)]  # what is not a sentinel is a pipe
            try:
                item = worker.pipe.recv()
            except EOFError:
                _died(worker.process)
            if isinstance(item, _Failure):
                if item.user_error:
                    raise InputError(item.message)
                raise RuntimeError(f"a worker process failed:\n{item.message}")
            if item.last and item.shard == worker.last_shard:
                worker.last_shard = None
            on_block(item)
            # A bad document (unless skipped) or an error ends the run once
            # everything before it is in: hand out nothing more, and let the
            # assembler raise in input order.
            stopping = stopping or item.error is not None or (item.stopped and not assembler.skip_bad)
            assembler.add(item)


def _died(process: Any) -> NoReturn:
    process.join()
    code = process.exitcode
    how = f"killed by signal {-code}" if code is not None and code < 0 else f"exit code {code}"
    raise InputError(f"a worker process ended unexpectedly ({how}); out of memory? fewer workers need less")


def _stop(pool: list[_Worker], finished: bool) -> None:
    for worker in pool:
        if finished:
            try:
                worker.pipe.send(None)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif worker.process.is_alive():
            worker.process.terminate()
    for worker in pool:
        worker.process.join(_STOP_SECONDS)
        if worker.process.is_alive():
            worker.process.kill()
            worker.process.join()
        worker.pipe.close()
