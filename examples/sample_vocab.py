"""Small sample vocabularies for the quickstart, trained on a paragraph of prose.

Real vocabularies hold 30,000 to 200,000 tokens; these hold a few hundred, so
that the quickstart runs anywhere in a blink and its output stays readable.
"""

from __future__ import annotations

import base64
import itertools
import json
import re
from collections import Counter
from pathlib import Path

SAMPLE_TEXT = """\
Tokenizers turn text into token ids and back. A byte-pair encoding starts from
single bytes and merges the most frequent adjacent pair, again and again, until
the vocabulary is large enough. The tokens of a trained vocabulary are words
and parts of words: the common words become single tokens, the rare words are
spelled from smaller pieces. Counting tokens tells how much a text costs before
it is sent to a language model, and shorter prose costs fewer tokens.
"""

# The same cut into pieces as the engine's pre-tokenizer, so the trained merges
# never cross a piece boundary.
PIECE = re.compile(
    r"'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]+| ?[^\s A-Za-z0-9]+|\s+(?!\S)|\s+", re.ASCII
)


def train(
    text: str, merges: int, keep_leading_space: bool = True
) -> tuple[dict[bytes, int], list[tuple[bytes, bytes]]]:
    """Byte-pair training: ranks 0-255 are the bytes, then one rank per merge.

    Returns the rank table and the merged pairs in the order they were learnt.
    Without the leading space, no learnt pair has a space in its left half.
    """
    ranks = {bytes([b]): b for b in range(256)}
    learnt: list[tuple[bytes, bytes]] = []
    pieces = PIECE.findall(text)
    if not keep_leading_space:
        pieces = [p[1:] if p.startswith(" ") and len(p) > 1 else p for p in pieces]
    words = Counter(tuple(bytes([b]) for b in p.encode()) for p in pieces)
    for _ in range(merges):
        pairs: Counter[tuple[bytes, bytes]] = Counter()
        for word, freq in words.items():
            for pair in itertools.pairwise(word):
                pairs[pair] += freq
        if not pairs:
            break
        (left, right), _ = pairs.most_common(1)[0]
        ranks[left + right] = len(ranks)
        learnt.append((left, right))
        merged: Counter[tuple[bytes, ...]] = Counter()
        for word, freq in words.items():
            out, i = [], 0
            while i < len(word):
                if i + 1 < len(word) and word[i] == left and word[i + 1] == right:
                    out.append(left + right)
                    i += 2
                else:
                    out.append(word[i])
                    i += 1
            merged[tuple(out)] += freq
        words = merged
    return ranks, learnt


def write_tiktoken(path: Path, ranks: dict[bytes, int]) -> None:
    lines = (f"{base64.b64encode(token).decode()} {rank}\n" for token, rank in ranks.items())
    path.write_text("".join(lines), encoding="ascii")


def write_tokenizer_json(path: Path, ranks: dict[bytes, int], merge_list: list[str]) -> None:
    # JSON strings hold text, so only the ASCII tokens go into this vocabulary.
    vocab = {token.decode(): rank for token, rank in ranks.items() if token.isascii()}
    path.write_text(json.dumps({"model": {"type": "BPE", "vocab": vocab, "merges": merge_list}}), encoding="utf-8")


def write_wordpiece_vocab(path: Path, text: str) -> None:
    words = sorted(set(re.findall(r"[a-z]+", text.lower())))
    pieces = ["[PAD]", "[UNK]"] + [chr(c) for c in range(ord("a"), ord("z") + 1)]
    pieces += [f"##{chr(c)}" for c in range(ord("a"), ord("z") + 1)]
    pieces += [w for w in words if len(w) <= 6] + ["##s", "##ing", "##er", "##izer", "##ens"]
    path.write_text("\n".join(pieces) + "\n", encoding="utf-8")


def write_samples(folder: Path) -> dict[str, Path]:
    ranks, _ = train(SAMPLE_TEXT, merges=200)
    # A merge string splits at its first space, so a pair whose left half holds
    # a space (" t" + "he") cannot be written in a tokenizer.json: that sample
    # learns its merges from words without their leading space.
    json_ranks, learnt = train(SAMPLE_TEXT, merges=200, keep_leading_space=False)
    merge_list = [f"{left.decode()} {right.decode()}" for left, right in learnt if b" " not in left]
    paths = {
        "tiktoken": folder / "sample.tiktoken",
        "tokenizer_json": folder / "sample.tokenizer.json",
        "vocab_txt": folder / "sample_vocab.txt",
    }
    write_tiktoken(paths["tiktoken"], ranks)
    write_tokenizer_json(paths["tokenizer_json"], json_ranks, merge_list)
    write_wordpiece_vocab(paths["vocab_txt"], SAMPLE_TEXT)
    return paths
