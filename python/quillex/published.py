"""The encodings OpenAI publishes, as facts: pattern, special tokens, rank file, checksum.

Each encoding is its publisher's pre-tokenizer pattern, its special tokens and
a `.tiktoken` rank file whose SHA-256 the publisher pins. The patterns are
spelled exactly as the publisher spells them: the native module recognises
them by their text and runs a hand-written scanner for each.

gpt2 reads r50k_base.tiktoken: its ranks are r50k_base's, only published in
another format (vocab.bpe and encoder.json), so one file serves both.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass
from types import MappingProxyType

PUBLISHER_BASE_URL = "https://openaipublic.blob.core.windows.net/encodings/"

ENDOFTEXT = "<|endoftext|>"
FIM_PREFIX = "<|fim_prefix|>"
FIM_MIDDLE = "<|fim_middle|>"
FIM_SUFFIX = "<|fim_suffix|>"
ENDOFPROMPT = "<|endofprompt|>"

# GPT-2's pattern with possessive quantifiers: the same pieces as the original
# r"""'s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+""".
R50K_PATTERN = r"""'(?:[sdmt]|ll|ve|re)| ?\p{L}++| ?\p{N}++| ?[^\s\p{L}\p{N}]++|\s++$|\s+(?!\S)|\s"""

CL100K_PATTERN = (
    r"""'(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+"""
    r"""|\s++$|\s*[\r\n]|\s+(?!\S)|\s"""
)

O200K_PATTERN = "|".join(
    [
        r"""[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?""",
        r"""[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?""",
        r"""\p{N}{1,3}""",
        r""" ?[^\s\p{L}\p{N}]+[\r\n/]*""",
        r"""\s*[\r\n]+""",
        r"""\s+(?!\S)""",
        r"""\s+""",
    ]
)


@dataclass(frozen=True)
class RankFile:
    """A published `.tiktoken` file: its name, where it is published, its SHA-256."""

    file_name: str
    sha256: str

    @property
    def url(self) -> str:
        return PUBLISHER_BASE_URL + self.file_name


R50K_RANKS = RankFile("r50k_base.tiktoken", "306cd27f03c1a714eca7108e03d66b7dc042abe8c258b44c199a7ed9838dd930")
P50K_RANKS = RankFile("p50k_base.tiktoken", "94b5ca7dff4d00767bc256fdd1b27e5b17361d7b8a5f968547f9f23eb70d2069")
CL100K_RANKS = RankFile("cl100k_base.tiktoken", "223921b76ee99bde995b7ff738513eef100fb51d18c93597a113bcffe865b2a7")
O200K_RANKS = RankFile("o200k_base.tiktoken", "446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d")


@dataclass(frozen=True)
class PublishedEncoding:
    """Everything needed to build one named encoding, but the ranks themselves."""

    name: str
    pat_str: str
    special_tokens: Mapping[str, int]
    ranks: RankFile
    # The publisher's own check of the vocabulary size, where it states one.
    explicit_n_vocab: int | None = None


def _harmony_special_tokens() -> dict[str, int]:
    # In the publisher's order: o200k_base's two, then the chat format's, then
    # reserved names for every id up to 201087. <|reserved_200018|> shares its
    # id with <|endofprompt|>, as the publisher defines it.
    named = {
        "<|startoftext|>": 199998,
        ENDOFTEXT: 199999,
        "<|reserved_200000|>": 200000,
        "<|reserved_200001|>": 200001,
        "<|return|>": 200002,
        "<|constrain|>": 200003,
        "<|reserved_200004|>": 200004,
        "<|channel|>": 200005,
        "<|start|>": 200006,
        "<|end|>": 200007,
        "<|message|>": 200008,
        "<|reserved_200009|>": 200009,
        "<|reserved_200010|>": 200010,
        "<|reserved_200011|>": 200011,
        "<|call|>": 200012,
    }
    reserved = {f"<|reserved_{i}|>": i for i in range(200013, 201088)}
    return {ENDOFTEXT: 199999, ENDOFPROMPT: 200018} | named | reserved


def _frozen(tokens: dict[str, int]) -> Mapping[str, int]:
    return MappingProxyType(tokens)


ENCODINGS: Mapping[str, PublishedEncoding] = MappingProxyType(
    {
        encoding.name: encoding
        for encoding in [
            PublishedEncoding("gpt2", R50K_PATTERN, _frozen({ENDOFTEXT: 50256}), R50K_RANKS, 50257),
            PublishedEncoding("r50k_base", R50K_PATTERN, _frozen({ENDOFTEXT: 50256}), R50K_RANKS, 50257),
            PublishedEncoding("p50k_base", R50K_PATTERN, _frozen({ENDOFTEXT: 50256}), P50K_RANKS, 50281),
            PublishedEncoding(
                "p50k_edit",
                R50K_PATTERN,
                _frozen({ENDOFTEXT: 50256, FIM_PREFIX: 50281, FIM_MIDDLE: 50282, FIM_SUFFIX: 50283}),
                P50K_RANKS,
            ),
            PublishedEncoding(
                "cl100k_base",
                CL100K_PATTERN,
                _frozen(
                    {ENDOFTEXT: 100257, FIM_PREFIX: 100258, FIM_MIDDLE: 100259, FIM_SUFFIX: 100260, ENDOFPROMPT: 100276}
                ),
                CL100K_RANKS,
            ),
            PublishedEncoding(
                "o200k_base", O200K_PATTERN, _frozen({ENDOFTEXT: 199999, ENDOFPROMPT: 200018}), O200K_RANKS
            ),
            PublishedEncoding("o200k_harmony", O200K_PATTERN, _frozen(_harmony_special_tokens()), O200K_RANKS),
        ]
    }
)


def encoding_for_checksum(sha256: str) -> PublishedEncoding | None:
    """The encoding a published rank file is named after (r50k_base, not gpt2;
    p50k_base, not p50k_edit), found by the file's SHA-256 in hex; None for
    any other file."""
    for encoding in ENCODINGS.values():
        if encoding.ranks.sha256 == sha256 and encoding.ranks.file_name == f"{encoding.name}.tiktoken":
            return encoding
    return None
