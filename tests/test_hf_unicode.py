"""The pipeline's Unicode tables against HuggingFace tokenizers 0.23, every code point.

Each step reads characters with the tables of the library it reproduces, in
that library's Unicode version (tools/make_pipeline_unicode_tables.py lists
them); one call per step over a text holding every code point checks them all.
"""

from __future__ import annotations

import json
from pathlib import Path

import pytest

from quillex.hf_pipeline import build_core, read_pipeline

tokenizers = pytest.importorskip("tokenizers")

# Every scalar value, each between two separators that no step joins to it.
CODE_POINTS = [chr(cp) for cp in range(1, 0x110000) if not 0xD800 <= cp < 0xE000]
# The pre-tokenizers' checks make a piece per character; beyond plane 3 the
# code points are unassigned or private use in long uniform runs, so one in
# 61 of them stands for the rest there.
ASSIGNED_PLANES = [c for c in CODE_POINTS if ord(c) < 0x40000] + [c for c in CODE_POINTS if ord(c) >= 0x40000][::61]


def encoding_with(tmp_path: Path, normalizer=None, pre_tokenizer=None):
    document = {
        "version": "1.0",
        "added_tokens": [],
        "normalizer": normalizer,
        "pre_tokenizer": pre_tokenizer,
        "decoder": None,
        "model": {"type": "BPE", "vocab": {"a": 0}, "merges": []},
    }
    path = tmp_path / "tokenizer.json"
    path.write_text(json.dumps(document), encoding="utf-8")
    return build_core(read_pipeline(path), path)


@pytest.mark.parametrize("form", ["NFC", "NFD", "NFKC", "NFKD", "Lowercase"])
def test_normalizers_on_every_code_point(form, tmp_path):
    # "\x00" between characters: a starter that composes with nothing and
    # that no character decomposes into, so each character is normalized alone.
    text = "\x00".join(CODE_POINTS)
    ours = encoding_with(tmp_path, normalizer={"type": form})
    theirs = getattr(tokenizers.normalizers, form)()
    assert ours._normalize_str(text) == theirs.normalize_str(text)


@pytest.mark.parametrize("form", ["NFC", "NFD", "NFKC", "NFKD"])
def test_normalization_of_combining_sequences(form, tmp_path):
    # Reordering and composition across characters: every combining mark
    # after letters, and Hangul jamo sequences.
    marks = [
        c for c in CODE_POINTS if 0x300 <= ord(c) < 0x370 or 0x1AB0 <= ord(c) < 0x1B00 or 0x20D0 <= ord(c) < 0x2100
    ]
    text = " ".join(f"a{m}\u0316{m}e\u0301{m}" for m in marks) + " \u1100\u1161\u11a8 \uac00\u11a8 \u0b47\u0b3e"
    ours = encoding_with(tmp_path, normalizer={"type": form})
    assert ours._normalize_str(text) == getattr(tokenizers.normalizers, form)().normalize_str(text)


PRE_TOKENIZERS = [
    {"type": "Digits", "individual_digits": False},
    {"type": "Punctuation", "behavior": "Isolated"},
    {"type": "Whitespace"},
    {"type": "WhitespaceSplit"},
    {
        "type": "Split",
        "pattern": {"Regex": r"\p{L}+|\p{N}+|\s+|\p{P}|\p{S}|\p{M}"},
        "behavior": "Removed",
        "invert": True,
    },
    {"type": "Split", "pattern": {"Regex": r"\w+|\d+|\h+"}, "behavior": "Isolated", "invert": False},
]


@pytest.mark.parametrize("step", PRE_TOKENIZERS, ids=lambda step: step["type"] + str(step.get("pattern", "")))
def test_pre_tokenizer_classes_on_every_code_point(step, tmp_path):
    text = "a".join(ASSIGNED_PLANES)
    ours = encoding_with(tmp_path, pre_tokenizer=step)
    theirs = tokenizers.Tokenizer.from_str(
        json.dumps({"version": "1.0", "pre_tokenizer": step, "model": {"type": "BPE", "vocab": {}, "merges": []}})
    ).pre_tokenizer
    assert [word.decode() for word in ours._pre_tokenize_str(text)] == [
        word for word, _ in theirs.pre_tokenize_str(text)
    ]


def test_byte_level_regex_on_every_code_point(tmp_path):
    step = {"type": "ByteLevel", "add_prefix_space": False, "use_regex": True}
    text = "a".join(ASSIGNED_PLANES) + " x" + " 1".join(CODE_POINTS[:5000])
    ours = encoding_with(tmp_path, pre_tokenizer=step)
    theirs = tokenizers.pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=True)
    # HuggingFace's words are in stand-ins; ours are the bytes they stand for.
    from hf_files import byte_level_spelling

    assert [byte_level_spelling(word) for word in ours._pre_tokenize_str(text)] == [
        word for word, _ in theirs.pre_tokenize_str(text)
    ]
