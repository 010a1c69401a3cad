"""Quillex C++ engine — production-grade BPE/WordPiece tokenizer with token compressor"""

from _collections_abc import dict_keys, dict_values
from collections.abc import Generator, Sequence, Set
from typing import Any, SupportsIndex, TypeAlias

# A text argument: a str arrives as its UTF-8 bytes (a str holding a lone
# surrogate has none, and is refused with TypeError); bytes and bytearray pass
# unchanged. Path objects and memoryview are refused.
_Text: TypeAlias = str | bytes | bytearray

# The ids that decode converts: a sequence (list, tuple, range, array.array,
# bytearray, ...), a generator, a set or frozenset, a dict's keys or values, or
# a map object, each id an int, a bool or an object with __index__ in the
# signed 32-bit range. Any other iterator is refused, and so are str and bytes,
# although a type checker takes bytes for a Sequence[int].
_Ids: TypeAlias = (
    Sequence[SupportsIndex]
    | Generator[SupportsIndex, Any, Any]
    | Set[SupportsIndex]
    | dict_keys[SupportsIndex, Any]
    | dict_values[Any, SupportsIndex]
    | map[int]
)

# pybind11 makes each class it registers with a metaclass of its own
# (pybind11_builtins.pybind11_type). Callers never see it; stubtest compares it.
class _pybind11_type(type): ...

class Compressor(metaclass=_pybind11_type):
    """Shortens English prose before tokenizing: whitespace and a fixed phrase table."""

    def __init__(self) -> None:
        """Make a compressor with its fixed phrase table."""

    def compress(self, text: _Text, /) -> str:
        """Normalise whitespace and abbreviate wordy phrases; raises TypeError for a non-text argument, UnicodeDecodeError if bytes given are not UTF-8."""

    def decompress(self, text: _Text, /) -> str:
        """Expand every short form back into its phrase; raises TypeError for a non-text argument, UnicodeDecodeError if bytes given are not UTF-8."""

class BPETokenizer(metaclass=_pybind11_type):
    """Byte-pair-encoding tokenizer over a tokenizer.json or tiktoken vocabulary."""

    def __init__(self) -> None:
        """Make an empty tokenizer, whose encode numbers the whitespace-separated words."""

    @staticmethod
    def from_hf_json(tokenizer_json_path: _Text) -> BPETokenizer:
        """Load from a HuggingFace tokenizer.json file; raises RuntimeError if it cannot be read or parsed or has no vocabulary."""

    @staticmethod
    def from_tiktoken_file(path: _Text) -> BPETokenizer:
        """Load from a tiktoken .tiktoken file; raises RuntimeError if it cannot be read or is empty, ValueError or IndexError for a bad rank."""

    def encode(self, text: _Text, /) -> list[int]:
        """Token ids of the text's UTF-8 bytes, 0 for bytes outside the vocabulary; raises TypeError for a non-text argument."""

    def decode(self, ids: _Ids, /) -> str:
        """Text of the ids, skipping ids without a token; raises TypeError for an id that is no 32-bit int, UnicodeDecodeError if the bytes are not UTF-8."""

    def count(self, text: _Text, /) -> int:
        """Number of ids that encode gives for the text; raises TypeError for a non-text argument."""

    def is_loaded(self) -> bool:
        """Whether the tokenizer has a vocabulary: False only for BPETokenizer()."""

class WordPieceTokenizer(metaclass=_pybind11_type):
    """WordPiece tokenizer over a BERT vocab.txt: greedy longest match within each word."""

    def __init__(self, vocab_txt_path: _Text) -> None:
        """Load a vocab.txt file, one token a line; raises RuntimeError if it cannot be read or holds no token."""

    def encode(self, text: _Text, /) -> list[int]:
        """Token ids of the whitespace-separated words, 100 for a word that cannot be split; raises TypeError for a non-text argument."""

    def decode(self, ids: _Ids, /) -> str:
        """Text of the tokens joined by spaces, continuation pieces glued on, ids without a token skipped; raises TypeError for an id that is no 32-bit int, UnicodeDecodeError if the bytes are not UTF-8."""

    def count(self, text: _Text, /) -> int:
        """Number of ids that encode gives for the text; raises TypeError for a non-text argument."""
