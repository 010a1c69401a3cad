"""quillex's native encodings: the publishers' patterns and special tokens over the quillex engine"""

from collections.abc import Collection, Mapping, Sequence
from collections.abc import Set as AbstractSet
from typing import Literal

# pybind11 makes each class it registers with a metaclass of its own
# (pybind11_builtins.pybind11_type). Callers never see it; stubtest compares it.
class _pybind11_type(type): ...

class PieceSplitter(metaclass=_pybind11_type):
    """The pieces of a pre-tokenizer pattern (Rust regex syntax), cut as tiktoken cuts them"""

    def __init__(self, pattern: str) -> None:
        """Raises ValueError with the offset when the pattern does not compile"""

    def split(self, text: str) -> list[str]:
        """The pieces of text, in order"""

    @property
    def kind(self) -> str:
        """The scanner that cuts: 'r50k', 'cl100k', 'o200k', or 'regex' for the general engine"""

# ---- CoreEncoding -------------------------------------------------------------
# A publisher's encoding as tiktoken encodes it; quillex.Encoding subclasses it.
# Every method that encodes or decodes releases the interpreter lock while it
# works (on inputs large enough to matter), and the object never changes after
# __init__, so threads may share it.

_Allowed = Literal["all"] | AbstractSet[str]
_Disallowed = Literal["all"] | Collection[str]

class CoreEncoding(metaclass=_pybind11_type):
    # Exactly one of mergeable_ranks, rank_file (the raw content of a
    # .tiktoken file, parsed natively) and pipeline (a tokenizer.json's, as
    # quillex.hf_pipeline writes it: description, vocab, merges; pat_str and
    # special_tokens are then unused). The pattern picks a hand-written scanner
    # when it is one of the publishers', a regular-expression engine otherwise.
    def __init__(
        self,
        pat_str: str,
        special_tokens: Mapping[str, int],
        *,
        mergeable_ranks: Mapping[bytes, int] | None = None,
        rank_file: bytes | None = None,
        pipeline: tuple[str, Sequence[tuple[str, int]], Sequence[Sequence[str]]] | None = None,
    ) -> None: ...
    @property
    def pattern_kind(self) -> str: ...
    @property
    def max_token_value(self) -> int: ...
    @property
    def mergeable_token_count(self) -> int: ...
    def encode_ordinary(self, text: str) -> list[int]: ...
    def encode(
        self, text: str, *, allowed_special: _Allowed = ..., disallowed_special: _Disallowed = "all"
    ) -> list[int]: ...
    def count(self, text: str, *, allowed_special: _Allowed = ..., disallowed_special: _Disallowed = "all") -> int: ...
    def count_ordinary(self, text: str) -> int: ...
    def encode_to_bytes(
        self, text: str, *, allowed_special: _Allowed = ..., disallowed_special: _Disallowed = "all"
    ) -> bytes: ...
    def encode_ordinary_batch(self, text: Sequence[str], *, num_threads: int = 8) -> list[list[int]]: ...
    def encode_batch(
        self,
        text: Sequence[str],
        *,
        num_threads: int = 8,
        allowed_special: _Allowed = ...,
        disallowed_special: _Disallowed = "all",
    ) -> list[list[int]]: ...
    def encode_batch_to_bytes(
        self,
        text: Sequence[str],
        *,
        num_threads: int = 8,
        allowed_special: _Allowed = ...,
        disallowed_special: _Disallowed = "all",
    ) -> tuple[bytes, bytes]: ...
    def count_batch(
        self,
        text: Sequence[str],
        *,
        num_threads: int = 8,
        allowed_special: _Allowed = ...,
        disallowed_special: _Disallowed = "all",
    ) -> list[int]: ...
    def encode_with_last_piece(self, text: str, allowed_special: _Allowed) -> tuple[list[int], int]: ...
    def encode_single_token(self, text_or_bytes: str | bytes) -> int: ...
    def encode_single_piece(self, text_or_bytes: str | bytes) -> list[int]: ...
    def encode_bytes(self, data: bytes) -> list[int]: ...
    def decode_bytes(self, tokens: Sequence[int]) -> bytes: ...
    def decode(self, tokens: Sequence[int], errors: str = "replace") -> str: ...
    def decode_single_token_bytes(self, token: int) -> bytes: ...
    def decode_tokens_bytes(self, tokens: Sequence[int]) -> list[bytes]: ...
    def decode_batch(
        self, batch: Sequence[Sequence[int]], *, errors: str = "replace", num_threads: int = 8
    ) -> list[str]: ...
    def decode_bytes_batch(self, batch: Sequence[Sequence[int]], *, num_threads: int = 8) -> list[bytes]: ...
    def token_byte_values(self) -> list[bytes]: ...
    def special_token_items(self) -> list[tuple[str, int]]: ...
    def mergeable_rank_items(self) -> list[tuple[bytes, int]]: ...
    # A tokenizer.json encoding's own steps, for checking each against HuggingFace's.
    def _normalize_str(self, text: str) -> str: ...
    def _pre_tokenize_str(self, text: str) -> list[bytes]: ...
