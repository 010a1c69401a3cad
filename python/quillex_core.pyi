"""Quillex C++ engine — production-grade BPE/WordPiece tokenizer with token compressor"""

from collections.abc import Iterable
from typing import SupportsIndex, final

_Text = str | bytes | bytearray
_Ids = Iterable[SupportsIndex]

@final
class Compressor:
    def __init__(self) -> None: ...
    def compress(self, arg0: _Text, /) -> str:
        """Compress text to reduce token count (abbreviation + whitespace pass)"""
    def decompress(self, arg0: _Text, /) -> str:
        """Re-expand abbreviations for human readability"""

@final
class BPETokenizer:
    def __init__(self) -> None: ...
    @staticmethod
    def from_hf_json(tokenizer_json_path: _Text) -> BPETokenizer:
        """Load from a HuggingFace tokenizer.json file"""
    @staticmethod
    def from_tiktoken_file(path: _Text) -> BPETokenizer:
        """Load from a tiktoken .tiktoken file"""
    def encode(self, arg0: _Text, /) -> list[int]: ...
    def decode(self, arg0: _Ids, /) -> str: ...
    def count(self, arg0: _Text, /) -> int: ...
    def is_loaded(self) -> bool: ...

@final
class WordPieceTokenizer:
    def __init__(self, vocab_txt_path: _Text) -> None: ...
    def encode(self, arg0: _Text, /) -> list[int]: ...
    def decode(self, arg0: _Ids, /) -> str: ...
    def count(self, arg0: _Text, /) -> int: ...
