"""Recognise a vocabulary file by its content and open it with the right engine class.

Users name one file and expect the tool to know what it is; file names are no
guide (a rank file is often saved as .txt, a tokenizer.json under any name).
So the first bytes decide:

- a JSON object: a HuggingFace tokenizer.json, read as `BPETokenizer.from_hf_json` reads it;
- lines of "<base64> <rank>": a tiktoken rank file, read as `BPETokenizer.from_tiktoken_file`;
- lines of single tokens with no blank inside: a BERT-style vocab.txt, read as
  `WordPieceTokenizer` reads it.

Anything else is refused with an `InputError` naming the file.

A published rank file, and a tokenizer.json with a pipeline of its own, run
their publisher's rules (`open_vocabulary`). Other files, and any file with
`fixed_rules`, use quillex_core's engine with its fixed rules, through the package's own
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
from quillex.encoding_engine import SpecialTokenRule
from quillex.errors import InputError

VocabKind = Literal["tiktoken", "tokenizer.json", "vocab.txt"]
# Text for a tokenizer: a str, or its UTF-8 bytes.
Text: TypeAlias = str | bytes

# Enough lines to tell the formats apart without reading a large file whole.
_SAMPLE_BYTES = 64 * 1024
_RANK_LINE = re.compile(rb"[A-Za-z0-9+/]+={0,2} [0-9]+")
_BOM = b"\xef\xbb\xbf"


# Where a text may be cut so that the tokens of the two parts are those of the
# whole: no piece of the pre-tokenizer spans the place, and none before it
# looks past it. For quillex_core's fixed pre-tokenizer (and WordPiece and
# BERT's basic tokenization, which split there too): just before a whitespace
# byte (LF, CR, tab or space) followed by one that is not whitespace. (VT and
# FF are whitespace to the pre-tokenizer but control characters to BERT, which
# deletes them and joins the words around them, so they are never a cut.)
FIXED_RULES_CUT = re.compile(rb"[\n\r\t ](?=[^\t\n\x0b\x0c\r ])")
# For the publishers' patterns (GPT-2's, cl100k's, o200k's): only a space
# between two printable ASCII characters. Every piece those patterns make
# that holds such a space starts with it, and the piece before ends with a
# character that cannot take a space. A newline is no cut ("!\n" and "\n\n"
# are single pieces), nor is a space beside other whitespace (a run of it
# gives its last space to what follows, and whitespace ending a text is one
# piece).
PUBLISHED_PATTERN_CUT = re.compile(rb"(?<=[!-~]) (?=[!-~])")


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

    def __init__(
        self,
        path: str,
        kind: VocabKind,
        engine: _Engine,
        *,
        bert: bool = False,
        text_cut: re.Pattern[bytes] | None = FIXED_RULES_CUT,
    ) -> None:
        self.path = path
        self.kind = kind
        self.engine = engine
        self.bert = bert
        # Where a text may be cut without changing its tokens (see
        # FIXED_RULES_CUT); None when it may not be cut at all.
        self.text_cut = text_cut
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


def _read_vocabulary(name: str) -> bytes:
    try:
        with open(name, "rb") as file:
            return file.read()
    except OSError as error:
        raise InputError.from_os(name, error) from None


def _engine_for_kind(name: str, kind: VocabKind, content: bytes) -> _Engine:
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


def open_vocabulary(
    path: str | os.PathLike[str],
    *,
    bert: bool = False,
    fixed_rules: bool = False,
    special_tokens: SpecialTokenRule | None = None,
) -> Vocabulary:
    """Detect the kind of vocabulary file at `path` and load it into the engine.

    Two kinds of file run their publisher's own rules, unless `fixed_rules`
    asks for the module's reading (its fixed pre-tokenizer, tokens as spelled,
    no special tokens):
    - a published rank file (r50k_base, p50k_base, cl100k_base, o200k_base,
      known by its SHA-256) runs its publisher's pattern and special tokens,
      giving tiktoken's ids;
    - a tokenizer.json with a normalizer, pre-tokenizer or decoder runs its
      own pipeline (`quillex.hf_pipeline`), giving HuggingFace's ids; one it
      cannot reproduce exactly is refused.
    `special_tokens` is their rule for special tokens written in a text
    (`quillex.encoding_engine`); None means each publisher's usual one:
    "text" for a rank file (tiktoken's encode_ordinary), "special" for a
    tokenizer.json (HuggingFace's encode).

    Raises InputError naming the file when it is not a vocabulary the engine can
    load (saying what it looks like), or when `bert` is asked for with a file
    that is not a vocab.txt.
    """
    name = os.fspath(path)
    kind = detect_kind(name)
    if bert and kind != "vocab.txt":
        raise InputError.at(name, f"BERT normalisation needs a WordPiece vocab.txt, and this is a {kind} file")
    content = _read_vocabulary(name)
    if not fixed_rules:
        engine = _publishers_engine(name, kind, content, special_tokens)
        if engine is not None:
            # A tokenizer.json's normalizers and added tokens may read across any place.
            text_cut = PUBLISHED_PATTERN_CUT if kind == "tiktoken" else None
            return Vocabulary(name, kind, engine, text_cut=text_cut)
    return Vocabulary(name, kind, load_engine(name, kind, content), bert=bert)


def open_encoding(name: str, *, special_tokens: SpecialTokenRule | None = None) -> Vocabulary:
    """The published encoding `name` (`quillex.get_encoding`), as a Vocabulary;
    `special_tokens` as for `open_vocabulary` ("text" when None). InputError
    for an unknown name, or a rank file that cannot be found or is not the
    publisher's."""
    from quillex.encoding_engine import EncodingEngine
    from quillex.registry import get_encoding, list_encoding_names

    names = list_encoding_names()
    if name not in names:
        raise InputError.at(name, f"no such encoding (the encodings are {', '.join(names)})")
    engine = EncodingEngine(get_encoding(name), name, special_tokens=special_tokens or "text")
    return Vocabulary(name, "tiktoken", engine, text_cut=PUBLISHED_PATTERN_CUT)


def _publishers_engine(
    name: str, kind: VocabKind, content: bytes, special_tokens: SpecialTokenRule | None
) -> _Engine | None:
    """The engine that follows the publisher's own rules for the file, None
    when the file has none beyond its vocabulary."""
    from quillex.encoding import Encoding
    from quillex.encoding_engine import EncodingEngine

    if kind == "tokenizer.json":
        from quillex import hf_pipeline

        if not hf_pipeline.has_own_pipeline(name):
            return None
        return EncodingEngine(Encoding.from_hf_json(name), name, special_tokens=special_tokens or "special")
    if kind != "tiktoken":
        return None
    from quillex.published import encoding_for_checksum

    key = hashlib.sha256(content).digest()
    published = encoding_for_checksum(key.hex())
    if published is None:
        return None
    encoding = Encoding._from_rank_file_content(
        published.name,
        content,
        pat_str=published.pat_str,
        special_tokens=published.special_tokens,
        explicit_n_vocab=published.explicit_n_vocab,
        sha256=key,
    )
    return EncodingEngine(encoding, name, special_tokens=special_tokens or "text")


def load_engine(name: str, kind: VocabKind, content: bytes | None = None) -> _Engine:
    """The engine tokenizer of the file at `name` (whose bytes are `content`,
    read here when None), read as `kind` with the module's fixed rules;
    InputError naming the file, and what it looks like, when the engine
    refuses it."""
    try:
        return _engine_for_kind(name, kind, _read_vocabulary(name) if content is None else content)
    except (RuntimeError, ValueError, IndexError, MemoryError) as error:
        # The engine's messages end with the path on some errors; say it once.
        reason = str(error).removesuffix(f": {name}")
        looks = _what_it_looks_like(name, kind)
        if looks and isinstance(error, ValueError):
            reason = looks
        elif looks:
            reason += f"; {looks}"
        raise InputError.at(name, f"cannot load as {kind}: {reason}") from None
