"""Timing, memory and table helpers shared by the benchmark scripts."""

from __future__ import annotations

import gc
import os
import pathlib
import statistics
import time
from collections.abc import Callable, Iterable, Sequence

REPO = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_DATA = REPO.parent / "shared" / "data"

# The engine's pre-tokenization, spelled with explicit ASCII classes so that a
# Unicode-aware regex engine (tiktoken's, HuggingFace's) cuts exactly the same
# pieces: letters [A-Za-z], digits [0-9], the six whitespace bytes, and every
# other character "other".
PATTERN = (
    r"""'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]+| ?[^\t\n\x0b\x0c\r A-Za-z0-9]+"""
    r"""|[\t\n\x0b\x0c\r ]+(?![^\t\n\x0b\x0c\r ])|[\t\n\x0b\x0c\r ]+"""
)


def data_dir(argv: Sequence[str]) -> pathlib.Path:
    return pathlib.Path(argv[1]) if len(argv) > 1 else DEFAULT_DATA


def median_seconds(run: Callable[[], object], repeats: int = 5, warmup: int = 1) -> float:
    """Median wall time of `run` over `repeats` calls after `warmup` calls."""
    for _ in range(warmup):
        run()
    times = []
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter_ns()
        run()
        times.append(time.perf_counter_ns() - start)
    return statistics.median(times) / 1e9


def rss_mb() -> float:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


def mb_per_s(size_bytes: int, seconds: float) -> float:
    return size_bytes / 1e6 / seconds if seconds > 0 else float("inf")


def markdown_table(rows: Iterable[dict], columns: Sequence[str]) -> str:
    rows = list(rows)
    lines = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    for row in rows:
        cells = []
        for column in columns:
            value = row.get(column, "")
            cells.append(f"{value:,.1f}" if isinstance(value, float) else str(value))
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def skip_row(section: str, reason: str) -> dict:
    print(f"skipped: {section}: {reason}")
    return {"section": section, "case": "skipped", "note": reason}
