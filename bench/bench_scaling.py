"""Scaling: time against input size, for whole texts and for single long pieces.

- 1, 10 and 100 MB of English prose (the corpus repeated): MB/s must stay about flat.
- One piece without whitespace of 1 MB and 10 MB (one letter repeated, random letters,
  digits, punctuation, compact JSON, random non-ASCII characters): cost per byte at most
  3 times that of prose, and at 1 MB never slower than tiktoken on the same piece.

Run: PYTHONPATH=<build dir> python bench/bench_scaling.py [DATA_DIR]
"""

from __future__ import annotations

import json
import pathlib
import random
import sys

import quillex_core
from bench_common import PATTERN, data_dir, markdown_table, mb_per_s, median_seconds, skip_row

COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")


def long_pieces(size: int, seed: int = 11) -> dict[str, str]:
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    record = {"id": 1, "name": "quillex", "tags": ["a", "b"], "ok": True, "score": 0.5}
    compact_json = json.dumps([record] * (size // 60 + 1), separators=(",", ":")).replace(" ", "")
    non_ascii = "éüßøñçπλжщ日本語中文한국어"
    pieces = {
        "one letter repeated": "a" * size,
        "random letters": "".join(rng.choice(letters) for _ in range(size)),
        "digits": "".join(rng.choice("0123456789") for _ in range(size)),
        "punctuation": "".join(rng.choice("!#$%&()*+,-./:;<=>?@[]^`{|}~") for _ in range(size)),
        "compact JSON": compact_json[:size],
    }
    chars, total = [], 0
    while total < size:
        c = rng.choice(non_ascii)
        chars.append(c)
        total += len(c.encode())
    pieces["random non-ASCII characters"] = "".join(chars)
    return pieces


def measure(data: pathlib.Path) -> list[dict]:
    rows: list[dict] = []
    rank_file = pathlib.Path(data) / "cl100k_base.tiktoken"
    corpus = pathlib.Path(data) / "corpus" / "english.txt"
    if not rank_file.exists() or not corpus.exists():
        return [skip_row("scaling", f"{rank_file} or {corpus} missing")]
    ours = quillex_core.BPETokenizer.from_tiktoken_file(str(rank_file))
    english = corpus.read_text(encoding="utf-8")

    # The prose baseline is the fastest of the three sizes, so that the cost
    # ratios of the long pieces below err on the unfavourable side.
    prose_rate = 0.0
    for megabytes in (1, 10, 100):
        text = (english * (megabytes * 1_000_000 // len(english) + 1))[: megabytes * 1_000_000]
        seconds = median_seconds(lambda: ours.encode(text), repeats=5 if megabytes < 100 else 3)
        rate = mb_per_s(len(text.encode()), seconds)
        prose_rate = max(prose_rate, rate)
        rows.append({"section": "scaling cl100k_base", "case": f"encode {megabytes} MB English", "tool": "quillex_core",
                     "MB/s": rate, "note": f"{seconds:.2f} s"})

    try:
        import tiktoken
        from bench_bpe import tiktoken_encoding

        peer = tiktoken_encoding(tiktoken, rank_file)
    except ImportError:
        peer = None
        rows.append(skip_row("scaling", "tiktoken not installed: long pieces timed without peer"))

    for megabytes in (1, 10):
        for name, piece in long_pieces(megabytes * 1_000_000).items():
            size = len(piece.encode())
            seconds = median_seconds(lambda: ours.encode(piece), repeats=3)
            rate = mb_per_s(size, seconds)
            row = {"section": "scaling cl100k_base", "case": f"one {megabytes} MB piece: {name}", "tool": "quillex_core",
                   "MB/s": rate, "note": f"{prose_rate / rate:.2f}x the cost per byte of prose"}
            rows.append(row)
            if peer is not None and megabytes == 1:
                same = ours.encode(piece) == peer.encode_ordinary(piece)
                peer_seconds = median_seconds(lambda: peer.encode_ordinary(piece), repeats=1, warmup=0)
                row["ratio"] = peer_seconds / seconds
                row["same ids"] = "yes" if same else "NO: row failed"
                rows.append({"section": "scaling cl100k_base", "case": row["case"], "tool": "tiktoken",
                             "MB/s": mb_per_s(size, peer_seconds), "ratio": 1.0, "same ids": row["same ids"]})
    return rows


def main() -> None:
    print(markdown_table(measure(data_dir(sys.argv)), COLUMNS))


if __name__ == "__main__":
    main()
