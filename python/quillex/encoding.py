"""`Encoding`: tiktoken's Encoding, with the same arguments, results and errors.

>>> import quillex
>>> enc = quillex.get_encoding("cl100k_base")             # doctest: +SKIP
>>> enc.encode("hello world")                             # doctest: +SKIP
[15339, 1917]
>>> enc.decode([15339, 1917])                             # doctest: +SKIP
'hello world'
>>> enc.count("hello world")                              # doctest: +SKIP
2

The class is a Python subclass of the native `CoreEncoding`: every method that
encodes or decodes text (encode, encode_ordinary, count, the batches, decode,
...) is the native one, reached with no Python frame in between, and runs
without the interpreter lock on inputs large enough for it to matter. What is
here is what tiktoken computes in Python, and pickling. An Encoding never
changes once built, so threads may share one.

Where two allowed special tokens start at one place and one is a prefix of
the other, the longest is taken; tiktoken's choice there follows the order of
its hash map.
"""

from __future__ import annotations

import functools
import hashlib
import importlib.util
import os
import re
from bisect import bisect_left
from collections.abc import Collection, Mapping, Sequence
from collections.abc import Set as AbstractSet
from typing import TYPE_CHECKING, Any, Literal, NoReturn, Self

from quillex import compiled
from quillex._native import BpeTables, CoreEncoding

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

    from quillex import hf_pipeline

AllowedSpecial = Literal["all"] | AbstractSet[str]
DisallowedSpecial = Literal["all"] | Collection[str]

# Characters with Unicode's White_Space property, as Rust's char::is_whitespace
# knows them: tiktoken's encode_with_unstable tests the last character with it.
_WHITE_SPACE = frozenset("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
                         "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")


class Encoding(CoreEncoding):
    """A named encoding: a pre-tokenizer pattern, ranked mergeable tokens and
    special tokens, as in tiktoken. See `quillex.get_encoding` for the
    published ones."""

    name: str
    # The tokenizer.json pipeline an encoding of from_hf_json runs, None for
    # the others.
    _pipeline_parts: hf_pipeline.PipelineParts | None = None
    _pat_str: str
    _special_tokens: dict[str, int]

    def __init__(
        self,
        name: str,
        *,
        pat_str: str,
        mergeable_ranks: Mapping[bytes, int],
        special_tokens: Mapping[str, int],
        explicit_n_vocab: int | None = None,
    ) -> None:
        """Builds an encoding from its ranks, as tiktoken's constructor does.

        `explicit_n_vocab`, when given, must be the number of mergeable and
        special tokens, and one more than the largest id (AssertionError
        otherwise).
        """
        highest_rank = max(mergeable_ranks.values())  # tiktoken's ValueError when there are none
        max_token_value = max([highest_rank, *special_tokens.values()])
        if explicit_n_vocab:
            assert len(mergeable_ranks) + len(special_tokens) == explicit_n_vocab
            assert max_token_value == explicit_n_vocab - 1
        super().__init__(pat_str, dict(special_tokens), mergeable_ranks=mergeable_ranks)
        self._name_it(name, pat_str, special_tokens)

    @classmethod
    def from_rank_file(
        cls,
        name: str,
        path: str | os.PathLike[str],
        *,
        pat_str: str,
        special_tokens: Mapping[str, int],
        explicit_n_vocab: int | None = None,
    ) -> Self:
        """Builds an encoding from a `.tiktoken` rank file, read natively: no
        dict of ranks is made on the way, which is faster for large files."""
        with open(path, "rb") as file:
            content = file.read()
        return cls._from_rank_file_content(
            name, content, pat_str=pat_str, special_tokens=special_tokens, explicit_n_vocab=explicit_n_vocab
        )

    @classmethod
    def _from_rank_file_content(
        cls,
        name: str,
        content: bytes,
        *,
        pat_str: str,
        special_tokens: Mapping[str, int],
        explicit_n_vocab: int | None,
        sha256: bytes | None = None,
    ) -> Self:
        """The encoding of a rank file's content, whose SHA-256 is `sha256`
        when the caller knows it already. Its tables come from the compiled
        vocabulary of the file when there is one (see `quillex.compiled`)."""
        key = sha256 if sha256 is not None else hashlib.sha256(content).digest()
        tables = compiled.bpe_tables(key, "tiktoken", lambda: BpeTables.from_rank_file(content))
        # Past the public constructor, whose arguments are tiktoken's.
        encoding = cls.__new__(cls)
        CoreEncoding.__init__(encoding, pat_str, dict(special_tokens), tables=tables)
        if explicit_n_vocab:
            assert encoding.mergeable_token_count + len(special_tokens) == explicit_n_vocab
            assert encoding.max_token_value == explicit_n_vocab - 1
        encoding._name_it(name, pat_str, special_tokens)
        return encoding

    @classmethod
    def from_hf_json(cls, path: str | os.PathLike[str]) -> Self:
        """An encoding that runs a HuggingFace tokenizer.json's own pipeline
        (normalizer, pre-tokenizer, added tokens, BPE model, decoder) natively,
        and gives HuggingFace tokenizers' ids for it (add_special_tokens=False,
        with `allowed_special="all"`; see `quillex.hf_pipeline` for what is
        read, and the rules for special tokens). What cannot be reproduced
        exactly raises `quillex.hf_pipeline.TokenizerJsonError` naming the file
        and the component.

        >>> enc = Encoding.from_hf_json("llama3/tokenizer.json")         # doctest: +SKIP
        >>> enc.encode("Hello world<|eot_id|>", allowed_special="all")    # doctest: +SKIP
        [9906, 1917, 128009]
        """
        from quillex import hf_pipeline

        return cls._from_pipeline(os.path.basename(os.fspath(path)), hf_pipeline.read_pipeline(path), path)

    @classmethod
    def _from_pipeline(
        cls, name: str, parts: hf_pipeline.PipelineParts, path: str | os.PathLike[str] | None = None
    ) -> Self:
        from quillex import hf_pipeline

        encoding = cls.__new__(cls)
        hf_pipeline.init_core(encoding, parts, path if path is not None else name)
        encoding._name_it(name, "", dict(encoding.special_token_items()))
        encoding._pipeline_parts = parts
        return encoding

    def _name_it(self, name: str, pat_str: str, special_tokens: Mapping[str, int]) -> None:
        self.name = name
        self._pat_str = pat_str
        self._special_tokens = dict(special_tokens)
        self._special_token_values = frozenset(self._special_tokens.values())

    def __repr__(self) -> str:
        return f"<Encoding {self.name!r}>"

    # --- encoding, beyond the native methods ------------------------------------

    def encode_to_numpy(
        self,
        text: str,
        *,
        allowed_special: AllowedSpecial = frozenset(),
        disallowed_special: DisallowedSpecial = "all",
    ) -> npt.NDArray[np.uint32]:
        """The ids of `encode` as a numpy array of uint32, read-only, made
        without a list in between. Needs numpy."""
        _require_numpy("encode_to_numpy")
        import numpy

        data = self.encode_to_bytes(text, allowed_special=allowed_special, disallowed_special=disallowed_special)
        if not text.isascii():  # isascii is a flag lookup; the check below is a pass over the text
            text.encode("utf-8")  # tiktoken refuses lone surrogates here, where encode replaces them
        return numpy.frombuffer(data, dtype="<u4")

    def encode_batch_to_numpy(
        self,
        text: Sequence[str],
        *,
        num_threads: int = 8,
        allowed_special: AllowedSpecial = frozenset(),
        disallowed_special: DisallowedSpecial = "all",
    ) -> tuple[npt.NDArray[np.uint32], npt.NDArray[np.uint64]]:
        """The ids of every string in two arrays, `(ids, offsets)`: string i's
        are ids[offsets[i]:offsets[i + 1]]. Encodes in parallel, as
        encode_batch does, and makes no int objects. Needs numpy.

        >>> ids, offsets = enc.encode_batch_to_numpy(["hello", "hello world"])  # doctest: +SKIP
        >>> ids[offsets[1]:offsets[2]].tolist()                                 # doctest: +SKIP
        [15339, 1917]
        """
        _require_numpy("encode_batch_to_numpy")
        import numpy

        ids, offsets = self.encode_batch_to_bytes(
            text, num_threads=num_threads, allowed_special=allowed_special, disallowed_special=disallowed_special
        )
        return numpy.frombuffer(ids, dtype="<u4"), numpy.frombuffer(offsets, dtype="<u8")

    def encode_with_unstable(
        self,
        text: str,
        *,
        allowed_special: AllowedSpecial = frozenset(),
        disallowed_special: DisallowedSpecial = "all",
    ) -> tuple[list[int], list[list[int]]]:
        """The tokens of `text` that more text cannot change, and every way
        the rest may be tokenized once more text follows.

        Each completion is a list of ids that starts with the unstable bytes;
        the completions come in sorted order (tiktoken's is that of a hash set).
        This API should itself be considered unstable, as tiktoken says.

        >>> stable, completions = enc.encode_with_unstable("hello fanta")   # doctest: +SKIP
        >>> stable                                                          # doctest: +SKIP
        [15339]
        """
        if self._pipeline_parts is not None:
            raise ValueError("encode_with_unstable is for encodings of a pattern and ranks, not a tokenizer.json's")
        if allowed_special == "all":
            allowed_special = self.special_tokens_set
        if disallowed_special == "all":
            disallowed_special = self.special_tokens_set - allowed_special
        if disallowed_special:
            _refuse_disallowed(text, frozenset(disallowed_special))
        text.encode("utf-8")  # tiktoken refuses lone surrogates here, where encode replaces them
        tokens, last_piece_length = self.encode_with_last_piece(text, allowed_special)
        if last_piece_length == 0:  # ends with a special token: nothing can change
            return tokens, []
        last_piece_length = self._widened_over_spaces(tokens, last_piece_length)
        cut = len(tokens) - last_piece_length
        unstable = self.decode_bytes(tokens[cut:])
        del tokens[cut:]
        if not unstable:
            return tokens, []
        completions = self._completions(unstable)
        return tokens, [list(completion) for completion in sorted(completions)]

    def _widened_over_spaces(self, tokens: list[int], last_piece_length: int) -> int:
        # A split between pieces of blanks can vanish when more text comes
        # ("\n" + " " may become "\n \n"), so runs of blank tokens before the
        # last piece are unstable too.
        def all_blank(token: int) -> bool:
            return token not in self._special_token_values and all(
                byte in b" \n\t" for byte in self.decode_single_token_bytes(token)
            )

        if all_blank(tokens[-last_piece_length]):
            while last_piece_length < len(tokens) and all_blank(tokens[-last_piece_length - 1]):
                last_piece_length += 1
        return last_piece_length

    def _completions(self, unstable: bytes) -> set[tuple[int, ...]]:
        completions: set[tuple[int, ...]] = {
            (self.encode_single_token(token),) for token in self._tokens_starting_with(unstable)
        }
        # The token that straddles the end may start anywhere in the unstable
        # bytes: try each start with every token that continues from there.
        for start in range(1, len(unstable)):
            prefix, suffix = unstable[:start], unstable[start:]
            for token in self._tokens_starting_with(suffix):
                completions.add(self._first_tokens_covering(prefix + token, len(unstable)))
        # A trailing blank may become a piece of its own once text follows it.
        last = _last_character(unstable)
        if len(unstable) > 1 and last is not None and last[0] in _WHITE_SPACE and len(last[1]) < len(unstable):
            head = unstable[: -len(last[1])]
            completions.add(tuple(self.encode_single_piece(head) + self.encode_single_piece(last[1])))
        return completions

    def _tokens_starting_with(self, prefix: bytes) -> list[bytes]:
        tokens = self._sorted_token_bytes
        found = []
        at = bisect_left(tokens, prefix)
        while at < len(tokens) and tokens[at].startswith(prefix):
            found.append(tokens[at])
            at += 1
        return found

    def _first_tokens_covering(self, possibility: bytes, length: int) -> tuple[int, ...]:
        try:
            # The whole text, split as usual: the joined bytes may split
            # differently from the bytes alone.
            ids = self.encode_ordinary(possibility.decode("utf-8"))
        except UnicodeDecodeError:
            ids = self.encode_single_piece(possibility)
        covering: list[int] = []
        covered = 0
        for token in ids:
            covering.append(token)
            covered += len(self.decode_single_token_bytes(token))
            if covered >= length:
                break
        return tuple(covering)

    @functools.cached_property
    def _sorted_token_bytes(self) -> list[bytes]:
        return self.token_byte_values()

    def _encode_single_piece(self, text_or_bytes: str | bytes) -> list[int]:
        """The tokens of `text_or_bytes` as one piece, without the pattern's split."""
        return self.encode_single_piece(text_or_bytes)

    def _encode_bytes(self, text: bytes) -> list[int]:
        return self.encode_bytes(text)

    # --- decoding, beyond the native methods ------------------------------------

    def decode_with_offsets(self, tokens: Sequence[int]) -> tuple[str, list[int]]:
        """The text of `tokens` and, for each token, the index in that text of
        the first character holding one of its bytes.

        Raises UnicodeDecodeError when the bytes are not valid UTF-8, as tiktoken does.

        >>> enc.decode_with_offsets([31373, 995])                 # doctest: +SKIP
        ('hello world', [0, 5])
        """
        token_bytes = self.decode_tokens_bytes(tokens)
        characters = 0
        offsets = []
        for token in token_bytes:
            # A token that starts with a continuation byte starts inside the
            # character before it.
            offsets.append(max(0, characters - (0x80 <= token[0] < 0xC0)))
            characters += sum(1 for byte in token if not 0x80 <= byte < 0xC0)
        text = b"".join(token_bytes).decode("utf-8", errors="strict")
        return text, offsets

    # --- what the encoding is -----------------------------------------------------

    @property
    def n_vocab(self) -> int:
        """One more than the largest id (tiktoken keeps it for backwards compatibility)."""
        return self.max_token_value + 1

    @property
    def eot_token(self) -> int:
        """The id of <|endoftext|>; KeyError when the encoding has none."""
        return self._special_tokens["<|endoftext|>"]

    @functools.cached_property
    def special_tokens_set(self) -> set[str]:
        return set(self._special_tokens)

    def is_special_token(self, token: int) -> bool:
        assert isinstance(token, int)
        return token in self._special_token_values

    @functools.cached_property
    def _mergeable_ranks(self) -> dict[bytes, int]:
        # Made on demand: the fast path never holds the ranks as a dict.
        return dict(self.mergeable_rank_items())

    # --- pickling -------------------------------------------------------------------

    def __reduce__(self) -> tuple[Any, ...]:
        """An encoding of the registry travels by name (the receiver loads its
        own), any other by its ranks."""
        from quillex import registry

        if registry.is_registered(self):
            return registry.get_encoding, (self.name,)
        if self._pipeline_parts is not None:  # a tokenizer.json's: by its pipeline
            return _rebuild_pipeline, (type(self), self.name, self._pipeline_parts)
        return _rebuild, (type(self), self.name, self._pat_str, self._mergeable_ranks, self._special_tokens)


def _rebuild(
    cls: type[Encoding], name: str, pat_str: str, mergeable_ranks: dict[bytes, int], special_tokens: dict[str, int]
) -> Encoding:
    return cls(name, pat_str=pat_str, mergeable_ranks=mergeable_ranks, special_tokens=special_tokens)


def _rebuild_pipeline(cls: type[Encoding], name: str, parts: hf_pipeline.PipelineParts) -> Encoding:
    return cls._from_pipeline(name, parts)


def _last_character(data: bytes) -> tuple[str, bytes] | None:
    """The last character of `data` and its bytes, if they end with a whole one."""
    for size in range(1, min(4, len(data)) + 1):
        try:
            return data[-size:].decode("utf-8"), data[-size:]
        except UnicodeDecodeError:
            continue
    return None


@functools.lru_cache(maxsize=128)
def _special_token_search(tokens: frozenset[str]) -> re.Pattern[str]:
    return re.compile("|".join(re.escape(token) for token in tokens))


def _refuse_disallowed(text: str, disallowed: frozenset[str]) -> None:
    found = _special_token_search(disallowed).search(text)
    if found:
        _raise_disallowed_special_token(found.group())


def _raise_disallowed_special_token(token: str) -> NoReturn:
    raise ValueError(
        f"Encountered text corresponding to disallowed special token {token!r}.\n"
        "If you want this text to be encoded as a special token, "
        f"pass it to `allowed_special`, e.g. `allowed_special={{{token!r}, ...}}`.\n"
        f"If you want this text to be encoded as normal text, disable the check for this token "
        f"by passing `disallowed_special=(enc.special_tokens_set - {{{token!r}}})`.\n"
        "To disable this check for all special tokens, pass `disallowed_special=()`.\n"
    )


def _require_numpy(method: str) -> None:
    """numpy is imported only by the methods that return arrays, which say so
    when it is missing."""
    if importlib.util.find_spec("numpy") is None:
        raise ImportError(f"{method} needs numpy: pip install numpy")
