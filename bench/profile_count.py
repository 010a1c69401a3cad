"""Instructions and cache misses per byte of `BPETokenizer.count`, by corpus, under callgrind.

Where hardware counters are out of reach (virtual machines), callgrind's simulated counts
are the repeatable measure: they do not move with what else the machine runs. Only the
engine's count itself is collected (--toggle-collect), so neither loading the rank file
nor the Python call around it weigh on the figures. Each text is the start of its corpus,
cut at a line end near SIZE bytes, counted twice (the first call warms the caches, as in
a long run); figures are per byte over both calls.

Function names in the hot-spot list need a module built with symbols, for example:
    cmake -S . -B build/profile -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DCMAKE_STRIP=/bin/true ...
    PYTHONPATH=build/profile python bench/profile_count.py [DATA_DIR] [--top N]

Run: python bench/profile_count.py [DATA_DIR]   (needs valgrind; about a minute a corpus)
"""

from __future__ import annotations

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import corpora
from bench_common import DEFAULT_DATA

SIZE = 200_000
TOGGLE = "quillex::BPETokenizer::count*"
# "7,286,900 (37.13%)  109,330 ( 0.77%)  src/common/piece_trie.h:quillex::BPETokenizer::count(...) const [lib.so]";
# a column with no events shows "." or "0" with no share.
SPOT = re.compile(r"\s*[\d,]+ \(\s*([\d.]+)%\)\s+(?:[\d,]+ \(\s*([\d.]+)%\)|[.0])\s+(\S.*)")


def sample(text: str, size: int = SIZE) -> str:
    """The start of `text`, at most `size` UTF-8 bytes, ending at a line end where there is one."""
    head = text.encode("utf-8")[:size].decode("utf-8", errors="ignore")
    end = head.rfind("\n")
    return head[: end + 1] if end > 0 else head


def inner(data: pathlib.Path, name: str, vocab: str) -> None:
    import quillex_core

    text = sample(corpora.load(data)[0][name])
    tokenizer = quillex_core.BPETokenizer.from_tiktoken_file(str(data / f"{vocab}.tiktoken"))
    for _ in range(2):
        tokenizer.count(text)
    print(len(text.encode("utf-8")))


def totals(path: pathlib.Path) -> dict[str, int]:
    events: list[str] = []
    for line in path.read_text().splitlines():
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("totals:") or line.startswith("summary:"):
            return dict(zip(events, map(int, line.split()[1:])))
    raise ValueError(f"no totals in {path}")


def profile(data: pathlib.Path, name: str, vocab: str, top: int) -> str:
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "callgrind.out"
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", "--cache-sim=yes", f"--toggle-collect={TOGGLE}",
             f"--callgrind-out-file={out}", sys.executable, __file__, str(data), "--inner", name, "--vocab", vocab],
            capture_output=True, text=True, check=True)
        size = 2 * int(run.stdout.split()[-1])
        counts = totals(out)
        d1 = counts.get("D1mr", 0) + counts.get("D1mw", 0)
        ll = counts.get("DLmr", 0) + counts.get("DLmw", 0)
        lines = [f"{vocab} count {name}: {counts['Ir'] / size:.1f} instructions, {d1 / size:.3f} D1 misses, "
                 f"{ll / size:.4f} LL misses per byte ({size:,} bytes counted)"]
        lines += hot_spots(out, top)
    return "\n".join(lines)


def hot_spots(out: pathlib.Path, top: int) -> list[str]:
    """The `top` costliest source files within functions, self cost: inlined code keeps its own file."""
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=no", "--show=Ir,D1mr", str(out)],
                               capture_output=True, text=True, check=True).stdout.splitlines()
    start = next(i for i, line in enumerate(annotated) if line.rstrip().endswith("file:function")) + 2
    spots = []
    for line in annotated[start:]:
        if not line.strip():
            break
        # "7,286,900 (37.13%)  109,330 (60.77%)  src/common/piece_trie.h:quillex::BPETokenizer::count(...) const [...]"
        match = SPOT.match(line)
        if match is None:
            continue
        ir_share, d1_share, where = match.groups()
        file, function = where.split(" [")[0].split(":", 1)
        spots.append(f"    {ir_share}% of instructions, {d1_share or 0}% of D1 misses: "
                     f"{function.split('(')[0]} ({pathlib.Path(file).name})")
        if len(spots) == top:
            break
    return spots


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data", nargs="?", type=pathlib.Path, default=DEFAULT_DATA)
    parser.add_argument("--vocab", default="cl100k_base")
    parser.add_argument("--top", type=int, default=5, help="hot functions to list (self cost)")
    parser.add_argument("--corpus", action="append", help="corpus to profile (default: english, code, multilingual, cjk)")
    parser.add_argument("--inner", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inner:
        inner(args.data, args.inner, args.vocab)
        return
    os.environ.setdefault("PYTHONHASHSEED", "0")
    for name in args.corpus or ("english", "code", "multilingual", "cjk"):
        print(profile(args.data, name, args.vocab, args.top), flush=True)


if __name__ == "__main__":
    main()
