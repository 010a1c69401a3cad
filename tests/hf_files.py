"""tokenizer.json files for the pipeline tests and benchmarks, made with HuggingFace tokenizers.

- `llama3_style`: cl100k_base's ranks as a byte-level BPE (stand-in spelling,
  merges derived from the ranks), Split on Llama 3's pattern, then ByteLevel
  without its regex, special tokens above the ranks, ignore_merges: the shape
  of Meta's Llama 3 file. Needs the rank file.
- `qwen_style`: a small byte-level BPE trained here, with an NFC normalizer and
  Qwen2's pattern (digits one by one).
- `metaspace_fallback`: a small SentencePiece-style BPE trained here: Metaspace
  (prepend_scheme "first", no split), byte fallback tokens <0x00>..<0xFF>,
  <unk> fused, the Llama 2 decoder.
Each writes its file into a folder the caller gives and returns its path.
"""

from __future__ import annotations

import json
from pathlib import Path

from vocab_files import generate_text

LLAMA3_PATTERN = (
    r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+"
    r"|\s+(?!\S)|\s+"
)
QWEN2_PATTERN = (
    r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+"
    r"|\s+(?!\S)|\s+"
)
LLAMA3_SPECIALS = ["<|begin_of_text|>", "<|end_of_text|>", "<|start_header_id|>", "<|end_header_id|>", "<|eot_id|>"]

# Text with many scripts, for training and for the tests' examples.
MULTILINGUAL = (
    "Добро пожаловать в Москву. Ελληνικά κείμενα εδώ. 日本語のテキストと漢字、カタカナ。"
    "中文文本测试，标点符号！한국어 텍스트입니다. नमस्ते दुनिया। مرحبا بالعالم. שלום עולם. "
    "Café, naïve, façade, Ångström, Øresund, Straße, ĳ, ﬁle, ① ② ½ ², e\u0301 a\u0308 "
    "emoji 😀🎉👍🏽 ‘quotes’ “double” — dashes – and … ellipsis\u00a0nbsp\u3000ideographic\n"
)


def training_text(size: int = 120_000) -> str:
    return generate_text(11, size) + MULTILINGUAL * 40


def stand_ins() -> dict[int, str]:
    """GPT-2's printable stand-in of each byte."""
    printable = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
    others = [b for b in range(256) if b not in printable]
    return {b: chr(b) for b in printable} | {b: chr(0x100 + i) for i, b in enumerate(others)}


_STAND_INS = stand_ins()


def byte_level_spelling(token: bytes) -> str:
    return "".join(_STAND_INS[b] for b in token)


def merge_of(token: bytes, ranks: dict[bytes, int]) -> tuple[bytes, bytes]:
    """The two parts that the merges ranked below `token` leave of its bytes."""
    limit = ranks[token]
    parts = [token[i : i + 1] for i in range(len(token))]
    while len(parts) > 2:
        best = None
        for i in range(len(parts) - 1):
            rank = ranks.get(parts[i] + parts[i + 1])
            if rank is not None and rank < limit and (best is None or rank < best[0]):
                best = (rank, i)
        assert best is not None, token
        i = best[1]
        parts[i : i + 2] = [parts[i] + parts[i + 1]]
    return parts[0], parts[1]


def read_ranks(rank_file: Path) -> dict[bytes, int]:
    import base64

    ranks = {}
    for line in rank_file.read_bytes().splitlines():
        if line:
            token, rank = line.split()
            ranks[base64.b64decode(token)] = int(rank)
    return ranks


def llama3_style(folder: Path, rank_file: Path) -> Path:
    ranks = read_ranks(rank_file)
    by_rank = sorted(ranks, key=ranks.__getitem__)
    merges = [merge_of(token, ranks) for token in by_rank if len(token) > 1]
    first_special = len(ranks)
    document = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {
                "id": first_special + i,
                "content": content,
                "single_word": False,
                "lstrip": False,
                "rstrip": False,
                "normalized": False,
                "special": True,
            }
            for i, content in enumerate(LLAMA3_SPECIALS)
        ],
        "normalizer": None,
        "pre_tokenizer": {
            "type": "Sequence",
            "pretokenizers": [
                {"type": "Split", "pattern": {"Regex": LLAMA3_PATTERN}, "behavior": "Isolated", "invert": False},
                {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False},
            ],
        },
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {
            "type": "BPE",
            "dropout": None,
            "unk_token": None,
            "continuing_subword_prefix": None,
            "end_of_word_suffix": None,
            "fuse_unk": False,
            "byte_fallback": False,
            "ignore_merges": True,
            "vocab": {byte_level_spelling(token): ranks[token] for token in by_rank},
            "merges": [[byte_level_spelling(a), byte_level_spelling(b)] for a, b in merges],
        },
    }
    path = folder / "llama3-style.tokenizer.json"
    path.write_text(json.dumps(document, ensure_ascii=False), encoding="utf-8")
    return path


def qwen_style(folder: Path, vocab_size: int = 3000) -> Path:
    from tokenizers import Regex, Tokenizer, decoders, models, normalizers, pre_tokenizers, trainers

    tokenizer = Tokenizer(models.BPE())
    tokenizer.normalizer = normalizers.NFC()
    tokenizer.pre_tokenizer = pre_tokenizers.Sequence(
        [
            pre_tokenizers.Split(Regex(QWEN2_PATTERN), behavior="isolated", invert=False),
            pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=False),
        ]
    )
    tokenizer.decoder = decoders.ByteLevel()
    trainer = trainers.BpeTrainer(
        vocab_size=vocab_size,
        special_tokens=["<|endoftext|>", "<|im_start|>", "<|im_end|>"],
        initial_alphabet=pre_tokenizers.ByteLevel.alphabet(),
        show_progress=False,
    )
    tokenizer.train_from_iterator([training_text()], trainer)
    path = folder / "qwen-style.tokenizer.json"
    tokenizer.save(str(path))
    return path


def metaspace_fallback(folder: Path, vocab_size: int = 1500) -> Path:
    """SentencePiece-style BPE: the model trained on ▁-words with a small
    alphabet (so byte fallback and <unk> both happen), then given Llama's
    layout: <unk> <s> </s>, the 256 byte tokens, the trained tokens."""
    from tokenizers import Tokenizer, models, pre_tokenizers, trainers

    trainer_tokenizer = Tokenizer(models.BPE(unk_token="<unk>"))
    trainer_tokenizer.pre_tokenizer = pre_tokenizers.Metaspace(replacement="▁", prepend_scheme="always", split=True)
    trainer = trainers.BpeTrainer(
        vocab_size=vocab_size, special_tokens=["<unk>", "<s>", "</s>"], limit_alphabet=150, show_progress=False
    )
    trainer_tokenizer.train_from_iterator([training_text()], trainer)
    trained = json.loads(trainer_tokenizer.to_str())["model"]
    specials = ["<unk>", "<s>", "</s>"]
    vocab = {token: i for i, token in enumerate(specials)}
    for byte in range(256):
        vocab[f"<0x{byte:02X}>"] = len(vocab)
    for token, _ in sorted(trained["vocab"].items(), key=lambda item: item[1]):
        if token not in vocab:
            vocab[token] = len(vocab)
    document = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {
                "id": i,
                "content": content,
                "single_word": False,
                "lstrip": False,
                "rstrip": False,
                "normalized": False,
                "special": True,
            }
            for i, content in enumerate(specials)
        ],
        "normalizer": None,
        "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "first", "split": False},
        "post_processor": None,
        "decoder": {
            "type": "Sequence",
            "decoders": [
                {"type": "Replace", "pattern": {"String": "▁"}, "content": " "},
                {"type": "ByteFallback"},
                {"type": "Fuse"},
                {"type": "Strip", "content": " ", "start": 1, "stop": 0},
            ],
        },
        "model": {
            "type": "BPE",
            "dropout": None,
            "unk_token": "<unk>",
            "continuing_subword_prefix": None,
            "end_of_word_suffix": None,
            "fuse_unk": True,
            "byte_fallback": True,
            "ignore_merges": False,
            "vocab": vocab,
            "merges": trained["merges"],
        },
    }
    path = folder / "metaspace-fallback.tokenizer.json"
    path.write_text(json.dumps(document, ensure_ascii=False), encoding="utf-8")
    return path
