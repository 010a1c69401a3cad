"""An `Encoding` behind the small interface of `quillex.vocab` and the command
(encode, count and decode one text), with one rule for special tokens written
in the text.

A text file that holds "<|endoftext|>" may mean the special token or only
those characters. tiktoken's `encode` refuses to guess, which suits a program
but not a command run over many files, so the rule is chosen once:

- "text": special-looking text is ordinary text (tiktoken's `encode_ordinary`,
  what a chat service does with what its users type);
- "special": each special token of the encoding is recognised (tiktoken's
  `encode(text, allowed_special="all")`, HuggingFace's `encode`).
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Literal, TypeAlias

from quillex.errors import InputError

if TYPE_CHECKING:
    from quillex.encoding import Encoding

SpecialTokenRule: TypeAlias = Literal["text", "special"]
SPECIAL_TOKEN_RULES: tuple[SpecialTokenRule, ...] = ("text", "special")


class EncodingEngine:
    """`encoding` read from `source` (a file as the user named it, or the
    encoding's name), with `special_tokens` its rule for special tokens in a text."""

    def __init__(self, encoding: Encoding, source: str, *, special_tokens: SpecialTokenRule) -> None:
        if special_tokens not in SPECIAL_TOKEN_RULES:
            raise ValueError(f"special_tokens must be one of {', '.join(SPECIAL_TOKEN_RULES)}, not {special_tokens!r}")
        self.encoding = encoding
        self.source = source
        self.special_tokens = special_tokens

    def encode(self, text: str | bytes, /) -> list[int]:
        if self.special_tokens == "special":
            return self.encoding.encode(_as_str(text), allowed_special="all")
        return self.encoding.encode_ordinary(_as_str(text))

    def count(self, text: str | bytes, /) -> int:
        if self.special_tokens == "special":
            return self.encoding.count(_as_str(text), allowed_special="all")
        return self.encoding.count_ordinary(_as_str(text))

    def decode(self, ids: list[int], /) -> str:
        """The text of `ids`, bytes that are no UTF-8 shown as U+FFFD, as
        tiktoken's and HuggingFace's decode show them."""
        try:
            return self.encoding.decode(ids)
        except KeyError as error:
            raise InputError.at(self.source, f"no token has the id {str(error.args[0]).rsplit(' ', 1)[-1]}") from None


def _as_str(text: str | bytes) -> str:
    return text.decode("utf-8") if isinstance(text, bytes) else text
