"""Small vocabularies for the tests, and a pure-Python model of the BPE encoder.

- `write_tiktoken` and `write_tokenizer_json` write the two vocabulary file
  formats from plain Python data, so every test builds exactly the vocabulary
  it needs in its own tmp_path.
- `pieces`, `merge_piece` and `encode_reference` are the encoder written as
  plainly as possible: a regular expression for the cut into pieces and the
  one-merge-per-pass loop. They are slow, obviously right, and the oracle of
  the randomized tests.
- `train_byte_pairs` makes a trained rank table from a text, the kind of
  vocabulary that tiktoken and the engine must agree on.
- `generate_text` makes varied deterministic text to train on and to encode.
"""

from __future__ import annotations

import base64
import itertools
import json
import random
import re
from collections import Counter
from collections.abc import Callable, Mapping
from pathlib import Path

INT32_MAX = 2**31 - 1

# The engine's cut into pieces with every class spelled out in ASCII: the
# underscore is an "other" byte, and so is every byte from 0x80 up.
PIECE_PATTERN = (
    r"""'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]+| ?[^\t\n\x0b\x0c\r A-Za-z0-9]+"""
    r"""|[\t\n\x0b\x0c\r ]+(?![^\t\n\x0b\x0c\r ])|[\t\n\x0b\x0c\r ]+"""
)
_PIECE_RE = re.compile(PIECE_PATTERN.encode())


# --- vocabulary files -------------------------------------------------------


def write_tiktoken(path: Path, ranks: Mapping[bytes, int], line_end: bytes = b"\n") -> Path:
    """A .tiktoken rank file: one "<base64 token> <rank>" line per entry, in order."""
    lines = [base64.b64encode(token) + b" " + str(rank).encode() for token, rank in ranks.items()]
    path.write_bytes(b"".join(line + line_end for line in lines))
    return path


def write_tokenizer_json(path: Path, vocab: object, merges: object = None) -> Path:
    """A tokenizer.json whose model holds `vocab` and, unless None, `merges`.

    vocab and merges are written as given, so a test can also hand in the odd
    shapes (an array vocabulary, a merge list of arrays, ...).
    """
    body: dict[str, object] = {"type": "BPE", "vocab": vocab}
    if merges is not None:
        body["merges"] = merges
    document = {"version": "1.0", "added_tokens": [], "normalizer": None, "model": body}
    path.write_text(json.dumps(document, ensure_ascii=False), encoding="utf-8")
    return path


# --- the reference encoder ---------------------------------------------------


def pieces(text: bytes) -> list[bytes]:
    return _PIECE_RE.findall(text)


def merge_piece(piece: bytes, merge_ranks: Mapping[tuple[bytes, bytes], int]) -> list[bytes]:
    """The plain merge loop: each pass joins the adjacent pair of lowest rank,
    the leftmost of equal ones, until no pair ranks below INT32_MAX."""
    symbols = [piece[i : i + 1] for i in range(len(piece))]
    while len(symbols) > 1:
        best_rank, best = INT32_MAX, -1
        for i in range(len(symbols) - 1):
            rank = merge_ranks.get((symbols[i], symbols[i + 1]))
            if rank is not None and rank < best_rank:
                best_rank, best = rank, i
        if best < 0:
            break
        symbols[best : best + 2] = [symbols[best] + symbols[best + 1]]
    return symbols


def encode_reference(
    text: bytes, token_to_id: Mapping[bytes, int], merge_ranks: Mapping[tuple[bytes, bytes], int]
) -> list[int]:
    return [token_to_id.get(s, 0) for p in pieces(text) for s in merge_piece(p, merge_ranks)]


def rank_file_merge_ranks(token_to_id: Mapping[bytes, int]) -> dict[tuple[bytes, bytes], int]:
    """The merge rules a rank file implies: every split of a token t of two or
    more bytes into halves a + b, each a token or a single byte, ranks as t."""
    ranks = {}
    for token, rank in token_to_id.items():
        for cut in range(1, len(token)):
            halves = token[:cut], token[cut:]
            if all(len(half) == 1 or half in token_to_id for half in halves):
                ranks[halves] = rank
    return ranks


def hf_merge_ranks(merges: list[str]) -> dict[tuple[bytes, bytes], int]:
    """merge_ranks as the tokenizer.json loader fills it: split at the first
    space, rank = position in the list, a later duplicate wins."""
    ranks = {}
    for position, merge in enumerate(merges):
        if " " in merge:
            left, right = merge.split(" ", 1)
            ranks[left.encode(), right.encode()] = position
    return ranks


# --- a tiny byte-pair trainer -----------------------------------------------


def train_byte_pairs(text: str, merges: int, split: Callable[[bytes], list[bytes]] = pieces) -> dict[bytes, int]:
    """Ranks 0-255 for the single bytes, then one rank per learnt token.

    `split` cuts the text into the pieces that merges stay within: by default
    the engine's own cut, or any publisher's pattern.

    Each round joins the most frequent adjacent pair of symbols (ties: the
    smallest pair) across the pieces of `text`. A candidate token is kept only
    if its own bytes merge back into exactly that token under the ranks so far;
    otherwise the pair is set aside. With that rule the rank table is
    self-consistent: a piece that is a token encodes to that token whether an
    encoder looks it up directly (as tiktoken does) or merges it byte by byte.
    """
    ranks = {bytes([b]): b for b in range(256)}
    words = Counter(tuple(p[i : i + 1] for i in range(len(p))) for p in split(text.encode()))
    refused: set[tuple[bytes, bytes]] = set()
    while len(ranks) < 256 + merges:
        pairs: Counter[tuple[bytes, bytes]] = Counter()
        for word, freq in words.items():
            for pair in itertools.pairwise(word):
                if pair not in refused:
                    pairs[pair] += freq
        if not pairs:
            break
        best = min(pairs, key=lambda pair: (-pairs[pair], pair))
        token = best[0] + best[1]
        ranks[token] = len(ranks)
        merge_ranks = rank_file_merge_ranks(ranks)
        if merge_piece(token, merge_ranks) != [token]:
            del ranks[token]
            refused.add(best)
            continue
        # Only a word in which two adjacent symbols spell the new token can
        # change: the new rank is the highest, so it applies last.
        for word in [w for w in words if any(a + b == token for a, b in itertools.pairwise(w))]:
            freq = words.pop(word)
            again = tuple(merge_piece(b"".join(word), merge_ranks))
            words[again] += freq
    return ranks


# --- generated text ------------------------------------------------------------

_SYLLABLES = ["th", "e", "an", "re", "in", "on", "at", "er", "ou", "st", "ing", "ed", "s", "al", "qu", "x", "y", "o"]
_NON_ASCII = ["café", "naïve", "résumé", "über", "日本語", "привет", "мир"]
_NON_ASCII += ["\u2014", "\u201cquoted\u201d", "\u2026", "\U0001f600", "\xa0", "\u3000"]
_CONTRACTIONS = ["don't", "it's", "we'll", "they're", "I'm", "you've", "she'd", "DON'T", "rock'n'roll"]


def generate_text(seed: int, size: int) -> str:
    """Deterministic text of about `size` characters: prose with contractions,
    code, numbers, mixed whitespace and non-ASCII words."""
    rng = random.Random(seed)
    words = ["".join(rng.choice(_SYLLABLES) for _ in range(rng.randint(1, 4))) for _ in range(200)]
    weights = [1 / (rank + 1) for rank in range(len(words))]

    def word() -> str:
        return rng.choices(words, weights)[0]

    def prose() -> str:
        out = []
        for _ in range(rng.randint(3, 14)):
            w = rng.choice(_CONTRACTIONS) if rng.random() < 0.08 else word()
            out.append(w.capitalize() if not out else w)
            if rng.random() < 0.1:
                out[-1] += rng.choice([",", ";", ":", " -", "!!"])
        return " ".join(out) + rng.choice([".", "?", "!", "..."]) + rng.choice([" ", "  ", "\n", "\n\n"])

    def code() -> str:
        name = f"{word()}_{word()}"
        return (
            f"def {name}(x, y_{rng.randint(0, 9)}):\n"
            f"    return x * {rng.randint(0, 9999)} + y_{rng.randint(0, 9)}  # {word()}\n"
            f"\tif ({name} != None) {{ {word()}[{rng.randint(0, 99)}] += 0x{rng.randint(0, 65535):x}; }}\n\n"
        )

    def numbers() -> str:
        r = rng.randint
        return f"{r(0, 10**9)} {rng.random() * 1000:.3f} {r(1, 99)},{r(100, 999)} $ {r(0, 500)}%\n"

    def spaces() -> str:
        runs = [" ", "  ", "\t", "\n", "\r\n", " \n ", "\x0b", "\x0c"]
        return "".join(rng.choices(runs, k=rng.randint(1, 6)))

    def foreign() -> str:
        words = [rng.choice(_NON_ASCII) + rng.choice(["", "s", "!", " ok"]) for _ in range(rng.randint(1, 5))]
        return " ".join(words) + " "

    makers = [prose] * 5 + [code] * 2 + [numbers, spaces, foreign]
    out: list[str] = []
    length = 0
    while length < size:
        chunk = rng.choice(makers)()
        out.append(chunk)
        length += len(chunk)
    return "".join(out)
