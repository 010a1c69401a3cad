"""quillex and tiktoken encodings built alike, and a way to compare what a call does on each.

`trained_pair(kind)` trains ranks on generated text with one publisher's
pattern (or a pattern of no publisher, which the native module hands to its
regular-expression engine), and builds both tools' Encoding from the same
ranks, pattern and special tokens. `outcome` records what a call returns or
raises, so two outcomes compare as values.
"""

from __future__ import annotations

import functools
from collections.abc import Callable
from typing import Any

import regex
import tiktoken

import quillex
from quillex.published import CL100K_PATTERN, O200K_PATTERN, R50K_PATTERN
from vocab_files import generate_text, train_byte_pairs

# cl100k's pattern with digits in pairs: no publisher's, so no hand-written scanner.
OTHER_PATTERN = CL100K_PATTERN.replace(r"\p{N}{1,3}+", r"\p{N}{1,2}+")
PATTERNS = {"r50k": R50K_PATTERN, "cl100k": CL100K_PATTERN, "o200k": O200K_PATTERN, "other": OTHER_PATTERN}
SPECIAL_TEXTS = ["<|endoftext|>", "<|fim_prefix|>", "<|endofprompt|>"]
TRAINING_TEXT = generate_text(seed=11, size=8000)


@functools.cache
def trained_ranks(kind: str) -> dict[bytes, int]:
    pattern = regex.compile(PATTERNS[kind])
    return train_byte_pairs(TRAINING_TEXT, 200, split=lambda data: [p.encode() for p in pattern.findall(data.decode())])


@functools.cache
def trained_pair(kind: str) -> tuple[quillex.Encoding, tiktoken.Encoding]:
    ranks = trained_ranks(kind)
    special_tokens = {text: len(ranks) + i for i, text in enumerate(SPECIAL_TEXTS)}
    arguments: dict[str, Any] = {"pat_str": PATTERNS[kind], "mergeable_ranks": ranks, "special_tokens": special_tokens}
    return quillex.Encoding(f"trained_{kind}", **arguments), tiktoken.Encoding(f"trained_{kind}", **arguments)


def outcome(call: Callable[[Any], object], encoding: object, message: bool = True) -> tuple[object, ...]:
    """("returns", value) or ("raises", type, message): what `call(encoding)`
    does; with message=False only the type of an exception counts."""
    try:
        value = call(encoding)
    except Exception as error:
        return ("raises", type(error), str(error) if message else "")
    if hasattr(value, "tolist") and hasattr(value, "dtype"):  # a numpy array
        return ("returns", value.tolist(), str(value.dtype), bool(value.flags.writeable))
    return ("returns", value)


def assert_same_outcome(ours: object, theirs: object, call: Callable[[Any], object], message: bool = True) -> None:
    assert outcome(call, ours, message) == outcome(call, theirs, message)


def encode_in_worker(encoding: quillex.Encoding, text: str) -> tuple[str, list[int]]:
    """What a worker process makes of an encoding it was sent."""
    return encoding.name, encoding.encode(text, allowed_special="all")
