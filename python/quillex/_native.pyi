# Type information for quillex._native, the package's own native module.

from collections.abc import Mapping, Sequence

class CoreEncoding:
    # Exactly one of mergeable_ranks, rank_file and pipeline: a tokenizer.json's
    # pipeline as quillex.hf_pipeline writes it, (description, vocab, merges).
    def __init__(
        self,
        pat_str: str,
        special_tokens: Mapping[str, int],
        *,
        mergeable_ranks: Mapping[bytes, int] | None = None,
        rank_file: bytes | None = None,
        pipeline: tuple[str, Sequence[tuple[str, int]], Sequence[tuple[str, str]]] | None = None,
    ) -> None: ...
    def encode(self, text: str, *, allowed_special: object = ..., disallowed_special: object = ...) -> list[int]: ...
    def count(self, text: str, *, allowed_special: object = ..., disallowed_special: object = ...) -> int: ...
    def decode(self, tokens: Sequence[int], errors: str = "replace") -> str: ...
