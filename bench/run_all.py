"""The whole benchmark suite: runs every bench_* module, prints one Markdown table and
writes it, with a plot of the throughputs, to docs/.

Run through `./run bench` (it installs tiktoken, tokenizers and matplotlib into the
project's virtual environment first), or directly:
    python bench/run_all.py [DATA_DIR]
A missing peer or data file skips its rows with a line saying so; it never fails the run.
"""

from __future__ import annotations

import datetime
import importlib
import importlib.metadata
import os
import platform
import sys
import time

os.environ.setdefault("RAYON_NUM_THREADS", "1")
os.environ.setdefault("TOKENIZERS_PARALLELISM", "false")

from bench_common import REPO, data_dir, markdown_table  # noqa: E402

SUITES = ("bench_bpe", "bench_wordpiece", "bench_compressor", "bench_scaling")
COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")


def version(package: str) -> str:
    try:
        return importlib.metadata.version(package)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def normalise(row: dict) -> dict:
    """Suites may name the agreement column differently; the table has one."""
    row = dict(row)
    for alias in ("same output", "same"):
        if alias in row and "same ids" not in row:
            row["same ids"] = row.pop(alias)
    return row


def plot(rows: list[dict], path) -> bool:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("skipped: plot: matplotlib not installed")
        return False
    cases: dict[str, dict[str, float]] = {}
    for row in rows:
        rate = row.get("MB/s")
        if not isinstance(rate, float) or row.get("section", "").startswith("scaling"):
            continue
        label = f"{row['section']}\n{row['case']}"
        cases.setdefault(label, {})[row["tool"]] = rate
    if not cases:
        return False
    tools = sorted({tool for by_tool in cases.values() for tool in by_tool}, key=lambda t: (t != "quillex_core", t))
    labels = list(cases)
    height = 0.8 / len(tools)
    fig, ax = plt.subplots(figsize=(11, 0.42 * len(labels) * len(tools) + 1.5))
    for i, tool in enumerate(tools):
        ys = [j + i * height for j in range(len(labels))]
        ax.barh(ys, [cases[label].get(tool, 0) for label in labels], height=height, label=tool)
    ax.set_yticks([j + 0.4 - height / 2 for j in range(len(labels))])
    ax.set_yticklabels(labels, fontsize=7)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.set_xlabel("throughput, MB/s (log scale; single thread, whole Python call)")
    ax.legend(loc="lower right")
    ax.set_title("quillex_core against its peers")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    return True


def main() -> None:
    data = data_dir(sys.argv)
    sys.path.insert(0, os.path.dirname(__file__))
    rows: list[dict] = []
    started = time.time()
    for name in SUITES:
        try:
            suite = importlib.import_module(name)
        except ImportError as error:
            print(f"skipped: {name}: {error}")
            continue
        rows += [normalise(row) for row in suite.measure(data)]
    table = markdown_table(rows, COLUMNS)

    header = (
        f"Measured {datetime.date.today()} on {platform.machine()} with {os.cpu_count()} cores, "
        f"Python {platform.python_version()}; quillex_core {version('quillex_core')}, "
        f"tiktoken {version('tiktoken')}, tokenizers {version('tokenizers')}. "
        f"Each figure is the median of several runs after a warm-up, one thread, counting the whole "
        f"Python call; `ratio` is the peer's time over quillex_core's in the same run "
        f"(above 1: quillex_core is faster). Suite time {time.time() - started:.0f} s.\n"
    )
    docs = REPO / "docs"
    docs.mkdir(exist_ok=True)
    (docs / "benchmarks.md").write_text("# Benchmarks\n\n" + header + "\n" + table + "\n\n![throughput](benchmarks.png)\n",
                                        encoding="utf-8")
    plotted = plot(rows, docs / "benchmarks.png")
    print(header)
    print(table)
    print(f"\nwrote {docs / 'benchmarks.md'}" + (f" and {docs / 'benchmarks.png'}" if plotted else ""))


if __name__ == "__main__":
    main()
