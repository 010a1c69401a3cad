"""Scaling: time against input size, for whole texts and for single long pieces.

- 1, 10 and 100 MB of English prose (the corpus repeated), `encode` and `count`: MB/s must
  stay about flat.
- One piece without whitespace of 1 MB and 10 MB, of each kind: one letter repeated, random
  letters, digits (the ten digits repeated in order), random digits, punctuation, compact
  JSON, random non-ASCII characters. Each is timed with `encode` and with `count`, and its
  cost per byte set against prose's with the same call (the fastest of the three prose
  sizes, so that the figure errs on the unfavourable side). Aim: at most 2 times the cost
  per byte of prose, and linear: the 10 MB piece's cost per byte (its row's note) close to
  the 1 MB piece's. At 1 MB the pieces are also timed with tiktoken, ids checked first.

Run: PYTHONPATH=<build dir> python bench/bench_scaling.py [DATA_DIR]
"""

from __future__ import annotations

import json
import pathlib
import random
import sys

import quillex_core
from bench_common import data_dir, markdown_table, mb_per_s, median_seconds, skip_row

COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")
SECTION = "scaling cl100k_base"


def long_pieces(size: int, seed: int = 11) -> dict[str, str]:
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    record = {"id": 1, "name": "quillex", "tags": ["a", "b"], "ok": True, "score": 0.5}
    compact_json = json.dumps([record] * (size // 60 + 1), separators=(",", ":")).replace(" ", "")
    non_ascii = "éüßøñçπλжщ日本語中文한국어"
    pieces = {
        "one letter repeated": "a" * size,
        "random letters": "".join(rng.choices(letters, k=size)),
        "digits": ("0123456789" * (size // 10 + 1))[:size],
        "random digits": "".join(rng.choices("0123456789", k=size)),
        "punctuation": "".join(rng.choices("!#$%&()*+,-./:;<=>?@[]^`{|}~", k=size)),
        "compact JSON": compact_json[:size],
    }
    chars, total = [], 0
    while total < size:
        c = rng.choice(non_ascii)
        chars.append(c)
        total += len(c.encode())
    pieces["random non-ASCII characters"] = "".join(chars)
    return pieces


def prose_rows(ours, english: str) -> tuple[list[dict], dict[str, float]]:
    """Rows for prose at three sizes, and the fastest rate of each call."""
    rows, best = [], {"encode": 0.0, "count": 0.0}
    for megabytes in (1, 10, 100):
        text = (english * (megabytes * 1_000_000 // len(english) + 1))[: megabytes * 1_000_000]
        for call in ("encode", "count"):
            method = getattr(ours, call)
            seconds = median_seconds(lambda: method(text), repeats=5 if megabytes < 100 else 3)
            rate = mb_per_s(len(text.encode()), seconds)
            best[call] = max(best[call], rate)
            rows.append({"section": SECTION, "case": f"{call} {megabytes} MB English", "tool": "quillex_core",
                         "MB/s": rate, "note": f"{seconds:.2f} s"})
    return rows, best


def piece_rows(ours, peer, prose_rate: dict[str, float]) -> list[dict]:
    rows: list[dict] = []
    rate_at_1mb: dict[tuple[str, str], float] = {}
    for megabytes in (1, 10):
        for name, piece in long_pieces(megabytes * 1_000_000).items():
            size = len(piece.encode())
            peer_seconds = peer_ids = None
            if peer is not None and megabytes == 1:
                peer_ids = peer.encode_ordinary(piece)
                peer_seconds = median_seconds(lambda: peer.encode_ordinary(piece), repeats=1, warmup=0)
            for call in ("encode", "count"):
                method = getattr(ours, call)
                seconds = median_seconds(lambda: method(piece), repeats=3)
                rate = mb_per_s(size, seconds)
                cost = prose_rate[call] / rate
                row = {"section": SECTION, "case": f"one {megabytes} MB piece: {name}, {call}", "tool": "quillex_core",
                       "MB/s": rate, "note": f"{cost:.2f}x the cost per byte of prose ({call})",
                       "cost vs prose": cost, "piece": name, "call": call}
                if megabytes == 1:
                    rate_at_1mb[name, call] = rate
                else:
                    row["linearity"] = rate_at_1mb[name, call] / rate
                    row["note"] += f"; {row['linearity']:.2f}x its cost per byte at 1 MB"
                rows.append(row)
                if peer_seconds is not None:
                    result = method(piece)
                    same = result == (peer_ids if call == "encode" else len(peer_ids))
                    row["ratio"] = peer_seconds / seconds if same else "n/a"
                    row["same ids"] = "yes" if same else "NO: row failed"
                    rows.append({"section": SECTION, "case": row["case"],
                                 "tool": "tiktoken" if call == "encode" else "tiktoken (len of encode)",
                                 "MB/s": mb_per_s(size, peer_seconds), "ratio": 1.0, "same ids": row["same ids"]})
    return rows


def measure(data: pathlib.Path) -> list[dict]:
    rank_file = pathlib.Path(data) / "cl100k_base.tiktoken"
    corpus = pathlib.Path(data) / "corpus" / "english.txt"
    if not rank_file.exists() or not corpus.exists():
        return [skip_row("scaling", f"{rank_file} or {corpus} missing")]
    ours = quillex_core.BPETokenizer.from_tiktoken_file(str(rank_file))
    rows, prose_rate = prose_rows(ours, corpus.read_text(encoding="utf-8"))
    try:
        import tiktoken
        from bench_bpe import tiktoken_encoding

        peer = tiktoken_encoding(tiktoken, rank_file)
    except ImportError:
        peer = None
        rows.append(skip_row("scaling", "tiktoken not installed: long pieces timed without peer"))
    return rows + piece_rows(ours, peer, prose_rate)


def main() -> None:
    print(markdown_table(measure(data_dir(sys.argv)), COLUMNS))


if __name__ == "__main__":
    main()
