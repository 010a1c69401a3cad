"""Recognise a vocabulary file by its content and open it with the right engine class.

Users name one file and expect the tool to know what it is; file names are no
guide (a rank file is often saved as .txt, a tokenizer.json under any name).
So the first bytes decide:

- a JSON object: a HuggingFace tokenizer.json, read as `BPETokenizer.from_hf_json` reads it;
- lines of "<base64> <rank>": a tiktoken rank file, read as `BPETokenizer.from_tiktoken_file`;
- lines of single tokens with no blank inside: a BERT-style vocab.txt, read as
  `WordPieceTokenizer` reads it.

Anything else is refused with an `InputError` naming the file.

The engine is quillex_core's, with its fixed rules, through the package's own
native module (`quillex._native`), whose copies of quillex_core's classes
load through the compiled-vocabulary cache (`quillex.compiled`): the first
load of a file builds its tables, later ones map them.
"""

from __future__ import annotations

import hashlib
import os
import re
from collections.abc import Callable, Iterable
from typing import Literal, Protocol, TypeAlias

from quillex import compiled
from quillex._native import BpeTables, BPETokenizer, WordPieceTokenizer
from quillex.errors import InputError

VocabKind = Literal["tiktoken", "tokenizer.json", "vocab.txt"]
# Text for a tokenizer: a str, or its UTF-8 bytes.
Text: TypeAlias = str | bytes

# Enough lines to tell the formats apart without reading a large file whole.
_SAMPLE_BYTES = 64 * 1024
_RANK_LINE = re.compile(rb"[A-Za-z0-9+/]+={0,2} [0-9]+")
_BOM = b"\xef\xbb\xbf"


class _Engine(Protocol):
    def encode(self, text: Text, /) -> list[int]: ...
    def count(self, text: Text, /) -> int: ...
    def decode(self, ids: list[int], /) -> str: ...


def _sample_lines(sample: bytes, whole_file: bool) -> list[bytes]:
    lines = sample.split(b"\n")
    if not whole_file:
        lines.pop()  # the sample may have cut the last line short
    return [line.removesuffix(b"\r") for line in lines if line.strip()]


def _is_rank_file(lines: list[bytes]) -> bool:
    return bool(lines) and all(_RANK_LINE.fullmatch(line) for line in lines)


def _is_vocab_txt(lines: list[bytes]) -> bool:
    if not lines:
        return False
    try:
        text = b"\n".join(lines).decode("utf-8")
    except UnicodeDecodeError:
        return False
    return not any(ch in text for ch in " \t\x00")


def detect_kind(path: str | os.PathLike[str]) -> VocabKind:
    """The kind of vocabulary file at `path`, judged by its content.

    Raises InputError when the file cannot be read or is none of the three kinds.
    """
    name = os.fspath(path)
    try:
        with open(name, "rb") as file:
            sample = file.read(_SAMPLE_BYTES + 1)
    except OSError as error:
        raise InputError.from_os(name, error) from None
    whole_file = len(sample) <= _SAMPLE_BYTES
    sample = sample[:_SAMPLE_BYTES].removeprefix(_BOM)
    if not sample.strip():
        raise InputError.at(name, "the vocabulary file is empty")
    if sample.lstrip().startswith(b"{"):
        return "tokenizer.json"
    lines = _sample_lines(sample, whole_file)
    if _is_rank_file(lines):
        return "tiktoken"
    if _is_vocab_txt(lines):
        return "vocab.txt"
    raise InputError.at(name, "not a vocabulary: expected a .tiktoken rank file, a tokenizer.json or a vocab.txt")


class Vocabulary:
    """An engine tokenizer opened from a file, with the file's kind beside it.

    Text is a str, or its UTF-8 bytes (which must be valid UTF-8: the engine
    reads them unchanged, with no str made and encoded back). With
    `bert=True` (vocab.txt only) text goes through BERT's basic tokenization
    (`quillex.bert.normalize`) before WordPiece, so the ids are those of a
    HuggingFace BERT pipeline without [CLS] and [SEP].
    """

    def __init__(self, path: str, kind: VocabKind, engine: _Engine, *, bert: bool = False) -> None:
        self.path = path
        self.kind = kind
        self.engine = engine
        self.bert = bert
        self._normalize = _bert_normalizer() if bert else None

    def prepare(self, text: Text) -> Text:
        """The text as the engine will see it."""
        if self._normalize is None:
            return text
        return self._normalize(text.decode("utf-8") if isinstance(text, bytes) else text)

    def encode(self, text: Text) -> list[int]:
        return self.engine.encode(self.prepare(text))

    def count(self, text: Text) -> int:
        return self.engine.count(self.prepare(text))

    def count_each(self, texts: Iterable[Text]) -> list[int]:
        """The count of each text: `count` over many short texts, at the engine's own pace."""
        if self._normalize is None:
            return list(map(self.engine.count, texts))
        return [self.count(text) for text in texts]

    def decode(self, ids: Iterable[int]) -> str:
        return self.engine.decode(ids if isinstance(ids, list) else list(ids))


def _bert_normalizer() -> Callable[[str], str]:
    from quillex.bert import normalize  # imported here: only --bert pays for its tables

    return normalize


def _engine_for_kind(name: str, kind: VocabKind) -> _Engine:
    try:
        with open(name, "rb") as file:
            content = file.read()
    except OSError as error:
        raise InputError.from_os(name, error) from None
    key = hashlib.sha256(content).digest()
    if kind == "vocab.txt":
        return compiled.wordpiece_tokenizer(key, lambda: WordPieceTokenizer.from_vocab_txt(content, name))
    build = BpeTables.from_hf_json if kind == "tokenizer.json" else BpeTables.from_rank_file
    return BPETokenizer(compiled.bpe_tables(key, kind, lambda: build(content)))


def _first_line_not_a_rank(name: str) -> tuple[int, bytes] | None:
    with open(name, "rb") as file:
        for number, line in enumerate(file, start=1):
            line = line.rstrip(b"\r\n")
            if line.strip() and not _RANK_LINE.fullmatch(line):
                return number, line
    return None


def _what_it_looks_like(name: str, kind: VocabKind) -> str:
    """The file's content in a few words, for a file the engine refused as `kind`."""
    try:
        looks = detect_kind(name)
    except InputError:
        looks = None
    if kind == "tiktoken":
        # The engine's own words for a rank that is not a number ("invalid
        # stoi argument") name neither the file nor the line: find the line.
        try:
            found = _first_line_not_a_rank(name)
        except OSError:
            found = None
        if found is not None:
            line, content = found
            shown = content[:60].decode("utf-8", "backslashreplace") + ("..." if len(content) > 60 else "")
            where = f'line {line} is not "<base64> <rank>" but {shown!r}'
            return where + (f" (the file looks like a {looks})" if looks not in (None, kind) else "")
    if looks not in (None, kind):
        return f"the file looks like a {looks}"
    return ""


def open_vocabulary(path: str | os.PathLike[str], *, bert: bool = False, fixed_rules: bool = False) -> Vocabulary:
    """Detect the kind of vocabulary file at `path` and load it into the engine.

    A tokenizer.json with a normalizer, pre-tokenizer or decoder runs its own
    pipeline (`quillex.hf_pipeline`), giving HuggingFace's ids, unless
    `fixed_rules` asks for the module's own reading (its fixed pre-tokenizer,
    tokens as spelled); one it cannot reproduce exactly is refused.

    Raises InputError naming the file when it is not a vocabulary the engine can
    load (saying what it looks like), or when `bert` is asked for with a file
    that is not a vocab.txt.
    """
    name = os.fspath(path)
    kind = detect_kind(name)
    if bert and kind != "vocab.txt":
        raise InputError.at(name, f"BERT normalisation needs a WordPiece vocab.txt, and this is a {kind} file")
    if kind == "tokenizer.json" and not fixed_rules:
        from quillex import hf_pipeline

        if hf_pipeline.has_own_pipeline(name):
            return Vocabulary(name, kind, hf_pipeline.PipelineEngine(name))
    return Vocabulary(name, kind, load_engine(name, kind), bert=bert)


def load_engine(name: str, kind: VocabKind) -> _Engine:
    """The engine tokenizer of the file at `name`, read as `kind`; InputError
    naming the file, and what it looks like, when the engine refuses it."""
    try:
        return _engine_for_kind(name, kind)
    except (RuntimeError, ValueError, IndexError, MemoryError) as error:
        # The engine's messages end with the path on some errors; say it once.
        reason = str(error).removesuffix(f": {name}")
        looks = _what_it_looks_like(name, kind)
        if looks and isinstance(error, ValueError):
            reason = looks
        elif looks:
            reason += f"; {looks}"
        raise InputError.at(name, f"cannot load as {kind}: {reason}") from None
