"""WordPiece load, encode and count: quillex_core against HuggingFace tokenizers.

Both tools read the same vocab.txt (BERT base, uncased) and see the same text: the English
corpus lower-cased, as that vocabulary expects. The HuggingFace side is set up to follow the
same rules: a WordPiece model with unknown token "[UNK]" and a word-length limit too large to
ever apply, no normaliser, a whitespace-split pre-tokenizer, no special tokens. Every row first
checks that both give the same ids; a row whose ids differ says so and gets no ratio.

Times are medians after a warm-up, one thread, counting the whole Python call (the ids come
back as a list in both cases). `ratio` is HuggingFace's time over quillex_core's.

Run: PYTHONPATH=<build dir> python bench/bench_wordpiece.py [DATA_DIR]
"""

from __future__ import annotations

import os
import pathlib
import random
import sys

os.environ.setdefault("RAYON_NUM_THREADS", "1")
os.environ.setdefault("TOKENIZERS_PARALLELISM", "false")

import quillex_core  # noqa: E402
from bench_common import data_dir, markdown_table, mb_per_s, median_seconds, skip_row  # noqa: E402

SECTION = "WordPiece bert-base-uncased"
COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")
PEER = "tokenizers"


def huggingface_wordpiece(tokenizers, vocab: pathlib.Path):
    model = tokenizers.models.WordPiece.from_file(str(vocab), unk_token="[UNK]", max_input_chars_per_word=1 << 40)
    tokenizer = tokenizers.Tokenizer(model)
    tokenizer.pre_tokenizer = tokenizers.pre_tokenizers.WhitespaceSplit()
    return tokenizer


def pair(case, size, ours, peer, repeats):
    """Our row and, when there is a peer, its row; `ours` and `peer` give ids."""
    if peer is None:
        seconds = median_seconds(ours, repeats)
        return [{"section": SECTION, "case": case, "tool": "quillex_core", "MB/s": mb_per_s(size, seconds),
                 "ratio": "n/a", "same ids": "n/a", "note": f"{PEER} not installed"}]
    same = ours() == peer()
    ours_s = median_seconds(ours, repeats)
    peer_s = median_seconds(peer, max(1, repeats // 2))
    verdict = "yes" if same else "NO: row failed"
    return [
        {"section": SECTION, "case": case, "tool": "quillex_core", "MB/s": mb_per_s(size, ours_s),
         "ratio": peer_s / ours_s if same else "n/a", "same ids": verdict},
        {"section": SECTION, "case": case, "tool": PEER, "MB/s": mb_per_s(size, peer_s), "ratio": 1.0,
         "same ids": verdict},
    ]


def load_rows(vocab: pathlib.Path, tokenizers) -> list[dict]:
    ours_s = median_seconds(lambda: quillex_core.WordPieceTokenizer(str(vocab)), repeats=15)
    rows = [{"section": SECTION, "case": f"load {vocab.name}", "tool": "quillex_core", "MB/s": "",
             "ratio": "n/a", "same ids": "", "note": f"{ours_s * 1e3:.1f} ms"}]
    if tokenizers is not None:
        peer_s = median_seconds(lambda: huggingface_wordpiece(tokenizers, vocab).encode("warm"), repeats=9)
        rows[0]["ratio"] = peer_s / ours_s
        rows.append({"section": SECTION, "case": f"load {vocab.name}", "tool": PEER, "MB/s": "", "ratio": 1.0,
                     "same ids": "", "note": f"{peer_s * 1e3:.1f} ms"})
    return rows


def long_word_row(ours, megabytes=10) -> dict:
    """One word without whitespace: the split's worst case grows with its length only."""
    rng = random.Random(5)
    word = "".join(rng.choices("abcdefghijklmnopqrstuvwxyz", k=megabytes * 1_000_000))
    encode_s = median_seconds(lambda: ours.encode(word), repeats=3)
    count_s = median_seconds(lambda: ours.count(word), repeats=3)
    return {"section": SECTION, "case": f"encode one {megabytes} MB word, random letters", "tool": "quillex_core",
            "MB/s": mb_per_s(len(word), encode_s), "ratio": "n/a", "same ids": "n/a",
            "note": f"{encode_s:.2f} s, of which the split alone (count) {count_s:.2f} s and the rest "
                    f"{ours.count(word) / 1e6:.1f} M Python ints; no peer: the plain method is quadratic"}


def measure(data: os.PathLike) -> list[dict]:
    data = pathlib.Path(data)
    vocab = data / "bert-base-uncased.vocab.txt"
    corpus = data / "corpus" / "english.txt"
    missing = [path for path in (vocab, corpus) if not path.exists()]
    if missing:
        return [skip_row(SECTION, f"{path} missing") for path in missing]
    try:
        import tokenizers
    except ImportError:
        tokenizers = None
        skip_row(SECTION, f"{PEER} not installed: quillex_core rows only, no ratios")

    text = corpus.read_text(encoding="utf-8").lower()
    size = len(text.encode("utf-8"))
    lines = [line for line in text.split("\n") if line.strip()]
    ours = quillex_core.WordPieceTokenizer(str(vocab))
    peer = huggingface_wordpiece(tokenizers, vocab) if tokenizers else None

    def peer_ids(one_text):
        return peer.encode(one_text, add_special_tokens=False).ids

    rows = load_rows(vocab, tokenizers)
    rows += pair(f"encode {corpus.name} lower-cased, one call", size,
                 lambda: ours.encode(text), peer and (lambda: peer_ids(text)), repeats=9)
    rows += pair(f"encode {corpus.name} lower-cased, one call a line ({len(lines):,})",
                 sum(len(line.encode("utf-8")) for line in lines),
                 lambda: [ours.encode(line) for line in lines],
                 peer and (lambda: [peer_ids(line) for line in lines]), repeats=5)
    rows += pair(f"count {corpus.name} lower-cased (peer: len of encode)", size,
                 lambda: ours.count(text), peer and (lambda: len(peer_ids(text))), repeats=9)
    rows.append(long_word_row(ours))
    return rows


def main() -> None:
    rows = measure(data_dir(sys.argv))
    print(markdown_table(rows, COLUMNS))


if __name__ == "__main__":
    main()
