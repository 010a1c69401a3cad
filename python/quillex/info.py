"""What a vocabulary file is, and what the engine will do with it: `quillex info`.

>>> info = describe("cl100k_base.tiktoken")     # doctest: +SKIP
>>> info.kind, info.tokens, info.published        # doctest: +SKIP
('tiktoken', 100256, 'cl100k_base')

Each fact is a field of `VocabInfo`, and `rows` lists them for people, so
that a new fact is one more field and one more row.
"""

from __future__ import annotations

import hashlib
import json
import os
import shlex
from dataclasses import dataclass, field

from quillex.encoding_engine import EncodingEngine
from quillex.errors import InputError
from quillex.vocab import VocabKind, open_vocabulary

# The pre-tokenizer of BPETokenizer, as a regular expression whose classes are
# ASCII only (\s: space, tab, LF, VT, FF, CR).
BPE_PATTERN = r"'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]+| ?[^\sA-Za-z0-9]+|\s+(?!\S)|\s+"
WORDPIECE_SPLIT = "words between whitespace, each split greedily into the longest pieces the vocabulary has"
BERT_SPLIT = (
    "BERT's basic tokenization (clean, lower-case, strip accents, split punctuation and CJK ideographs), "
    "then " + WORDPIECE_SPLIT
)
UNKNOWN_ID = 100  # WordPieceTokenizer's id for a word it cannot split, whatever line 100 holds

_KIND_NAMES: dict[VocabKind, str] = {
    "tiktoken": "tiktoken rank file",
    "tokenizer.json": "HuggingFace tokenizer.json (BPE model)",
    "vocab.txt": "WordPiece vocab.txt",
}


@dataclass(frozen=True)
class Published:
    """A file its publisher releases, known by its SHA-256."""

    name: str
    note: str = ""


# Shown when a published rank file is read with --fixed-rules.
_GPT2_PATTERN_NOTE = (
    "with --fixed-rules: its publisher cuts text with GPT-2's pattern with Unicode letter and digit classes, "
    "so the ids are the publisher's on ASCII text only"
)
_OTHER_PATTERN_NOTE = (
    "with --fixed-rules: its publisher cuts text with a pattern of its own, so counts run higher than the "
    'publisher\'s (see the README, "How results compare")'
)

# The SHA-256 values that tiktoken pins for OpenAI's rank files, and the one
# published for bert-base-uncased/vocab.txt.
PUBLISHED: dict[str, Published] = {
    "306cd27f03c1a714eca7108e03d66b7dc042abe8c258b44c199a7ed9838dd930": Published("r50k_base", _GPT2_PATTERN_NOTE),
    "94b5ca7dff4d00767bc256fdd1b27e5b17361d7b8a5f968547f9f23eb70d2069": Published("p50k_base", _GPT2_PATTERN_NOTE),
    "223921b76ee99bde995b7ff738513eef100fb51d18c93597a113bcffe865b2a7": Published("cl100k_base", _OTHER_PATTERN_NOTE),
    "446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d": Published("o200k_base", _OTHER_PATTERN_NOTE),
    "07eced375cec144d27c900241f3e339478dec958f92fddbc551f295c992038a3": Published(
        "bert-base-uncased", "with --bert the ids are HuggingFace's bert-base-uncased ids, without [CLS] and [SEP]"
    ),
}


@dataclass(frozen=True)
class VocabInfo:
    """The facts `quillex info` shows about one vocabulary file.

    `special_tokens`: the tokens that the engine treats otherwise than as
    plain text, with their ids. `published`: the name of the published file
    this one is byte for byte, None when it is none that quillex knows.
    """

    path: str
    kind: VocabKind
    tokens: int
    special_tokens: dict[str, int]
    pattern: str
    published: str | None
    notes: list[str] = field(default_factory=list)

    def rows(self) -> list[tuple[str, str]]:
        """(label, value) pairs, in the order people read them."""
        specials = ", ".join(f"{token!r} ({token_id})" for token, token_id in self.special_tokens.items())
        rows = [
            ("file", self.path),
            ("kind", _KIND_NAMES[self.kind]),
            ("tokens", f"{self.tokens:,}"),
            ("special tokens", specials or "none: every token is read as plain text"),
            ("pattern", self.pattern),
            ("published as", self.published or "not a file quillex knows"),
        ]
        return rows + [("note", note) for note in self.notes]


def _rank_file_tokens(data: bytes) -> int:
    return sum(1 for line in data.splitlines() if b" " in line)  # the loader skips a line without a space


def _vocab_txt_lines(data: bytes) -> list[str]:
    """The token of each line (its id is the line's number from 0), "" for a blank line."""
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()  # what follows the last newline is no line
    return [line.removesuffix(b"\r").decode("utf-8", "replace") for line in lines]


def _is_byte_level(pre_tokenizer: object) -> bool:
    if not isinstance(pre_tokenizer, dict):
        return False
    steps = pre_tokenizer.get("pretokenizers") if pre_tokenizer.get("type") == "Sequence" else [pre_tokenizer]
    return any(isinstance(step, dict) and step.get("type") == "ByteLevel" for step in steps or [])


def _tokenizer_json_tokens(path: str, data: bytes, notes: list[str]) -> int:
    """The size of model.vocab; notes on what the engine does not take from the file."""
    document = json.loads(data)  # the engine has read it, so it is JSON
    model = document.get("model") if isinstance(document, dict) else None
    vocab = model.get("vocab") if isinstance(model, dict) else None
    added = [entry.get("content") for entry in document.get("added_tokens") or [] if isinstance(entry, dict)]
    if added:
        more = f" and {len(added) - 5:,} more" if len(added) > 5 else ""
        notes.append(
            f"the file's added tokens ({', '.join(map(repr, added[:5]))}{more}) are not special to the "
            "engine: it reads them as plain text"
        )
    if _is_byte_level(document.get("pre_tokenizer")):
        notes.append(
            "a byte-level file: the engine reads its tokens as spelled ('Ġ' for a space), so spaces and "
            f"newlines have no token; `quillex convert {shlex.quote(path)} out.tiktoken` makes the rank "
            "file that gives its ids"
        )
    return len(vocab) if isinstance(vocab, dict) else 0


def _pipeline_facts(engine: EncodingEngine) -> tuple[int, dict[str, int], str]:
    """Tokens, special tokens and the pre-tokenizer of a file run by its own pipeline."""
    parts = engine.encoding._pipeline_parts
    assert parts is not None
    description = json.loads(parts.description)
    specials = {token["content"]: token["id"] for token in description["added_tokens"] if token["special"]}
    ids = {token_id for _, token_id in parts.vocab} | {token["id"] for token in description["added_tokens"]}
    steps = [step["type"] for step in description["pre_tokenizers"]] or ["none"]
    normalizers = [step["type"] for step in description["normalizers"]]
    shown = "the file's own: pre-tokenizer " + " + ".join(steps)
    if normalizers:
        shown += ", normalizer " + " + ".join(normalizers)
    return len(ids), specials, shown


def _special_tokens_note(engine: EncodingEngine) -> str:
    if engine.special_tokens == "special":
        return "special tokens written in a text are read as the special token (--special-tokens text: as text)"
    return "special tokens written in a text are read as ordinary text (--special-tokens special: as the token)"


def describe(path: str | os.PathLike[str], *, bert: bool = False, fixed_rules: bool = False) -> VocabInfo:
    """The facts about the vocabulary file at `path`, opened as `open_vocabulary`
    opens it (InputError when it cannot be)."""
    vocabulary = open_vocabulary(path, bert=bert, fixed_rules=fixed_rules)
    name = vocabulary.path
    try:
        with open(name, "rb") as file:
            data = file.read()
    except OSError as error:
        raise InputError.from_os(name, error) from None
    published = PUBLISHED.get(hashlib.sha256(data).hexdigest())
    engine = vocabulary.engine
    notes = [published.note] if published and published.note and not isinstance(engine, EncodingEngine) else []
    specials: dict[str, int] = {}
    if isinstance(engine, EncodingEngine) and vocabulary.kind == "tokenizer.json":
        tokens, specials, pattern = _pipeline_facts(engine)
        notes.append(
            "the file's own pipeline gives HuggingFace tokenizers' ids; --fixed-rules reads it as quillex_core does"
        )
        notes.append(_special_tokens_note(engine))
    elif isinstance(engine, EncodingEngine):
        encoding = engine.encoding
        tokens, specials, pattern = encoding.mergeable_token_count, encoding._special_tokens, encoding._pat_str
        notes.append(
            f"the publisher's pattern and special tokens ({encoding.name}) give tiktoken's ids; --fixed-rules "
            "reads the file as quillex_core does"
        )
        notes.append(_special_tokens_note(engine))
    elif vocabulary.kind == "tiktoken":
        tokens, pattern = _rank_file_tokens(data), BPE_PATTERN
    elif vocabulary.kind == "tokenizer.json":
        tokens, pattern = _tokenizer_json_tokens(name, data, notes), BPE_PATTERN
    else:
        lines = _vocab_txt_lines(data)
        tokens, pattern = sum(1 for line in lines if line), BERT_SPLIT if bert else WORDPIECE_SPLIT
        specials[lines[UNKNOWN_ID] if len(lines) > UNKNOWN_ID and lines[UNKNOWN_ID] else "(unknown word)"] = UNKNOWN_ID
        if bert:
            from quillex.bert import SPECIAL_TOKENS

            ids = {token: number for number, token in enumerate(lines) if token in SPECIAL_TOKENS}
            specials |= {token: ids[token] for token in SPECIAL_TOKENS if token in ids}
    return VocabInfo(name, vocabulary.kind, tokens, specials, pattern, published.name if published else None, notes)
