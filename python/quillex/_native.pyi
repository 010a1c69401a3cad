"""quillex's native encodings: the publishers' patterns and special tokens over the quillex engine"""

from collections.abc import Mapping, Sequence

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

class CoreEncoding(metaclass=_pybind11_type):
    """A publisher's encoding: pattern, ranked tokens and special tokens, as tiktoken encodes them"""

    # Exactly one of mergeable_ranks, rank_file and pipeline: a tokenizer.json's
    # pipeline as quillex.hf_pipeline writes it, (description, vocab, merges).
    def __init__(
        self,
        pat_str: str,
        special_tokens: Mapping[str, int],
        *,
        mergeable_ranks: Mapping[bytes, int] | None = None,
        rank_file: bytes | None = None,
        pipeline: tuple[str, Sequence[tuple[str, int]], Sequence[Sequence[str]]] | None = None,
    ) -> None: ...
    def encode(self, text: str, *, allowed_special: object = ..., disallowed_special: object = ...) -> list[int]: ...
    def count(self, text: str, *, allowed_special: object = ..., disallowed_special: object = ...) -> int: ...
    def decode(self, tokens: Sequence[int], errors: str = "replace") -> str: ...
