"""Calls every operation of quillex_core a million times each and checks that
resident memory stays flat: a leak of even a few bytes a call shows up as
megabytes. Failing calls (every loader error, a result that is not UTF-8, an
argument that does not convert) are looped too, since an exception path is
where a native object is most easily lost.

    .venv/bin/python fuzz/memory_loop.py [--calls N] [--only NAME]

Prints one line per operation and exits 1 if any grew by more than --limit-kb
after its warm-up (the first tenth of its calls, which fills allocator pools
and caches).
"""

from __future__ import annotations

import argparse
import base64
import json
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import quillex_core as qc

PAGE = 4096


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def write_files(directory: Path) -> dict[str, str]:
    ranks = {bytes([b]): b for b in range(256)}
    for token in [b"he", b"ll", b"llo", b"hello", b" w", b" wor", b"ld", b" world", b"ab", b"abab"]:
        ranks[token] = len(ranks)
    files = {
        "ranks": b"".join(base64.b64encode(t) + b" %d\n" % r for t, r in ranks.items()),
        "json": json.dumps({"model": {"vocab": {"a": 0, "b": 1, "ab": 2, "c": 3}, "merges": ["a b", "ab c"]}}).encode(),
        "vocab": b"[PAD]\nun\n##aff\n##able\naff\n\nable\nhello\nworld\n##s\n",
        "bad_rank": b"IQ== 0\nIg== x\n",
        "type_error": b'{"model": {"vocab": {"a": "zero"}}}',
        "parse_error": b'{"model": {"vocab": {"a": 0}',
        "empty": b"\n\n",
    }
    paths = {}
    for name, content in files.items():
        path = directory / name
        path.write_bytes(content)
        paths[name] = str(path)
    paths["missing"] = str(directory / "missing")
    return paths


def operations(paths: dict[str, str]) -> dict[str, Callable[[], object]]:
    bpe = qc.BPETokenizer.from_tiktoken_file(paths["ranks"])
    unloaded = qc.BPETokenizer()
    wordpiece = qc.WordPieceTokenizer(paths["vocab"])
    compressor = qc.Compressor()
    # Short and long pieces, non-ASCII, a contraction: every path of encode.
    text = "hello world, it's caf\u00e9 " + "ab" * 40 + " 12345\n"
    ids = bpe.encode(text)
    prose = "Thank you for the information, we need it as soon as possible  in order to ship.\n"

    def raises(error: type[BaseException], call: Callable[[], object]) -> Callable[[], object]:
        def run() -> None:
            try:
                call()
            except error:
                return
            raise AssertionError(f"expected {error.__name__}")

        return run

    return {
        "BPETokenizer.from_tiktoken_file": lambda: qc.BPETokenizer.from_tiktoken_file(paths["ranks"]),
        "BPETokenizer.from_hf_json": lambda: qc.BPETokenizer.from_hf_json(paths["json"]),
        "BPETokenizer.encode": lambda: bpe.encode(text),
        "BPETokenizer.count": lambda: bpe.count(text),
        "BPETokenizer.decode": lambda: bpe.decode(ids),
        "BPETokenizer().encode": lambda: unloaded.encode(text),
        "WordPieceTokenizer()": lambda: qc.WordPieceTokenizer(paths["vocab"]),
        "WordPieceTokenizer.encode": lambda: wordpiece.encode("unaffable hello worlds x"),
        "WordPieceTokenizer.count": lambda: wordpiece.count("unaffable hello worlds x"),
        "WordPieceTokenizer.decode": lambda: wordpiece.decode([1, 2, 3, 4, 5, 100, -1, 7, 9]),
        "Compressor()": qc.Compressor,
        "Compressor.compress": lambda: compressor.compress(prose),
        "Compressor.decompress": lambda: compressor.decompress("ship it ASAP and FYI the lib now "),
        "error: missing file": raises(RuntimeError, lambda: qc.BPETokenizer.from_hf_json(paths["missing"])),
        "error: JSON parse": raises(RuntimeError, lambda: qc.BPETokenizer.from_hf_json(paths["parse_error"])),
        "error: JSON type": raises(RuntimeError, lambda: qc.BPETokenizer.from_hf_json(paths["type_error"])),
        "error: bad rank": raises(ValueError, lambda: qc.BPETokenizer.from_tiktoken_file(paths["bad_rank"])),
        "error: empty vocab.txt": raises(RuntimeError, lambda: qc.WordPieceTokenizer(paths["empty"])),
        "error: result not UTF-8": raises(UnicodeDecodeError, lambda: bpe.decode([0xC3])),
        "error: argument mismatch": raises(TypeError, lambda: bpe.encode(None)),
        "error: id out of range": raises(TypeError, lambda: bpe.decode([1, 2**31])),
    }


def measure(call: Callable[[], object], calls: int) -> tuple[float, int, int]:
    warm_up = max(calls // 10, 1)
    for _ in range(warm_up):
        call()
    before = resident_bytes()
    start = time.perf_counter()
    for _ in range(calls - warm_up):
        call()
    return time.perf_counter() - start, before, resident_bytes()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=1_000_000, help="calls per operation (default 1,000,000)")
    parser.add_argument("--limit-kb", type=int, default=1024, help="growth allowed after warm-up (default 1024 KiB)")
    parser.add_argument("--only", help="run only the operations whose name contains this text")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        table = operations(write_files(Path(directory)))
        grown = []
        print(f"{'operation':34} {'calls':>9} {'seconds':>8} {'RSS before':>11} {'RSS after':>10} {'growth':>9}")
        for name, call in table.items():
            if options.only and options.only not in name:
                continue
            seconds, before, after = measure(call, options.calls)
            growth_kb = (after - before) // 1024
            print(
                f"{name:34} {options.calls:>9,} {seconds:>8.1f} {before / 2**20:>9.1f}MB {after / 2**20:>8.1f}MB"
                f" {growth_kb:>7}KB",
                flush=True,
            )
            if growth_kb > options.limit_kb:
                grown.append(name)
    if grown:
        print("resident memory grew for: " + ", ".join(grown), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
