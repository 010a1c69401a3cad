"""The whole benchmark suite: runs every bench_* module, prints one Markdown table and the
performance targets it measures (met or not, bench/aims.py), and writes them, with a plot of
the throughputs, to docs/.

Run through `./run bench` (it installs tiktoken, tokenizers and matplotlib into the
project's virtual environment first), or directly:
    python bench/run_all.py [DATA_DIR]
A missing peer or data file skips its rows with a line saying so. docs/ is rewritten only
after a complete run: with any row skipped, the table is printed, what is missing is listed,
docs/ is left as it was and the exit status is 1.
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

from aims import report  # noqa: E402
from bench_common import REPO, data_dir, markdown_table  # noqa: E402

SUITES = ("bench_bpe", "bench_encodings", "bench_wordpiece", "bench_compressor", "bench_scaling", "bench_bridges",
          "bench_corpus", "bench_hf_pipeline", "bench_load")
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
    # One group per measured case: quillex_core's bar and its peer's, side by side.
    cases: dict[str, dict[str, float]] = {}
    for row in rows:
        rate = row.get("MB/s")
        if not isinstance(rate, float) or row.get("section", "").startswith("scaling"):
            continue
        label = f"{row['section']}: {row['case']}"
        cases.setdefault(label, {})[row["tool"]] = rate
    if not cases:
        return False
    tools = sorted({tool for by_tool in cases.values() for tool in by_tool}, key=lambda t: (t != "quillex_core", t))
    palette = ["#1f77b4", "#d62728", "#9467bd", "#ff7f0e", "#2ca02c", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22",
               "#17becf"]
    # More tools than colours share them round the palette rather than fail the plot.
    colours = {tool: palette[i % len(palette)] for i, tool in enumerate(tools)}
    labels = list(cases)
    fig, ax = plt.subplots(figsize=(11, 0.32 * len(labels) + 1.2))
    seen = set()
    for y, label in enumerate(labels):
        present = [tool for tool in tools if tool in cases[label]]
        width = 0.8 / len(present)
        for i, tool in enumerate(present):
            ax.barh(y - 0.4 + width * (i + 0.5), cases[label][tool], height=width, color=colours[tool],
                    label=None if tool in seen else tool)
            seen.add(tool)
    ax.set_yticks(range(len(labels)))
    ax.set_yticklabels(labels, fontsize=7)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.set_xlabel("throughput, MB/s (log scale; one thread, whole Python call, unless the case says cores)")
    ax.legend(loc="upper right", fontsize=8)
    ax.set_title("quillex_core against its peers, same text, same vocabulary, same ids")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    return True


def write_docs(header: str, table: str, aims: str, rows: list[dict]) -> bool:
    """docs/benchmarks.md and the plot, each written beside its place and renamed into it."""
    docs = REPO / "docs"
    docs.mkdir(exist_ok=True)
    markdown = docs / "benchmarks.md.part"
    markdown.write_text("# Benchmarks\n\n" + header + "\n" + table + "\n\n" + aims
                        + "\n![throughput](benchmarks.png)\n",
                        encoding="utf-8")
    plotted = plot(rows, docs / "benchmarks.part.png")
    if plotted:
        os.replace(docs / "benchmarks.part.png", docs / "benchmarks.png")
    os.replace(markdown, docs / "benchmarks.md")
    return plotted


def main() -> int:
    data = data_dir(sys.argv)
    if not data.is_dir():
        print(f"bench: no data folder at {data}: give the folder of vocabularies and corpora as the argument; "
              "docs/ left as it was")
        return 1
    sys.path.insert(0, os.path.dirname(__file__))
    rows: list[dict] = []
    missing: list[str] = []
    started = time.time()
    for name in SUITES:
        try:
            suite = importlib.import_module(name)
        except ImportError as error:
            print(f"skipped: {name}: {error}")
            missing.append(f"{name}: {error}")
            continue
        rows += [normalise(row) for row in suite.measure(data)]
    missing += [f"{row['section']}: {row.get('note', '')}" for row in rows if row.get("case") == "skipped"]
    table = markdown_table(rows, COLUMNS)

    header = (
        f"Measured {datetime.date.today()} on {platform.machine()} with {os.cpu_count()} cores, "
        f"Python {platform.python_version()}; quillex_core {version('quillex_core')}, "
        f"tiktoken {version('tiktoken')}, tokenizers {version('tokenizers')}. "
        f"Each figure is the median of several runs after a warm-up, one thread, counting the whole "
        f"Python call; `ratio` is the peer's time over quillex_core's in the same run "
        f"(above 1: quillex_core is faster). Suite time {time.time() - started:.0f} s.\n"
    )
    aims = report(rows)
    print(header)
    print(table)
    print("\n" + aims)
    if missing:
        print("\nincomplete run, docs/ left as it was; missing:\n" + "\n".join(f"  {line}" for line in missing))
        return 1
    plotted = write_docs(header, table, aims, rows)
    docs = REPO / "docs"
    print(f"\nwrote {docs / 'benchmarks.md'}" + (f" and {docs / 'benchmarks.png'}" if plotted else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
