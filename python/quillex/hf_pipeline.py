"""Read a HuggingFace tokenizer.json as its own tool runs it: the whole pipeline.

`quillex.Encoding.from_hf_json(path)` gives the ids of HuggingFace tokenizers
0.23 (`Tokenizer.from_file(path).encode(text, add_special_tokens=False).ids`)
for a BPE tokenizer.json, with every step of its pipeline run natively by the
engine: added tokens, normalizer, pre-tokenizer, model, decoder.

>>> enc = Encoding.from_hf_json("llama3/tokenizer.json")      # doctest: +SKIP
>>> enc.encode("Hello world<|eot_id|>", allowed_special="all")  # doctest: +SKIP
[9906, 1917, 128009]

This module reads and checks the file and refuses, with one `TokenizerJsonError`
naming the file and the component, whatever the engine cannot reproduce
exactly; it never lets a file through to give other ids silently. What it
accepts (README, "tokenizer.json pipelines", has the table):

- the model: BPE, merges as strings or pairs, `ignore_merges`, `byte_fallback`,
  `unk_token`, `fuse_unk`, `dropout` null or 0;
- normalizers NFC, NFD, NFKC, NFKD, Lowercase, Prepend, Replace, Strip, Sequence;
- pre-tokenizers ByteLevel (last), Split, Metaspace, Digits, Punctuation,
  Whitespace, WhitespaceSplit, Sequence;
- decoders ByteLevel, Metaspace, ByteFallback, Fuse, Strip, Replace, Sequence;
- added tokens, special or not, with lstrip, rstrip, single_word, normalized.

Special tokens: the added tokens marked special are the encoding's special
tokens, handled as tiktoken handles its own (`encode` refuses them in the text
unless allowed; `allowed_special="all"` gives HuggingFace's ids; text that is
not allowed as a special token is ordinary text, as HuggingFace's
`encode_special_tokens=True` makes it). Added tokens that are not special are
always recognised, as HuggingFace does.
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from quillex.errors import InputError, located

if TYPE_CHECKING:
    from quillex._native import CoreEncoding

INT32_MAX = 2**31 - 1

_NORMALIZERS = {"NFC", "NFD", "NFKC", "NFKD", "Lowercase", "Prepend", "Replace", "Strip"}
_PRE_TOKENIZERS = {"ByteLevel", "Split", "Metaspace", "Digits", "Punctuation", "Whitespace", "WhitespaceSplit"}
_DECODERS = {"ByteLevel", "Metaspace", "ByteFallback", "Fuse", "Strip", "Replace"}
_BEHAVIORS = {"Removed", "Isolated", "MergedWithPrevious", "MergedWithNext", "Contiguous"}
# Normalizers after which the first character of a text still comes from the
# text's first character, as Metaspace's prepend_scheme "first" needs.
_KEEP_FIRST_CHARACTER = {"NFC", "NFD", "NFKC", "NFKD", "Lowercase", "Prepend"}


class TokenizerJsonError(InputError, ValueError):
    """A tokenizer.json that cannot be read, or whose pipeline the engine cannot reproduce exactly."""


@dataclass(frozen=True)
class PipelineParts:
    """What the engine builds a pipeline from (see src/pipeline/pipeline_description.h)."""

    description: str
    vocab: list[tuple[str, int]]
    merges: list[Any]  # [left, right] pairs
    # Whether the file has a normalizer, pre-tokenizer or decoder: a file with
    # none (a vocabulary, merges, perhaps added tokens) is what
    # quillex_core.BPETokenizer.from_hf_json reads as it is.
    has_pipeline: bool

    def native(self) -> tuple[str, list[tuple[str, int]], list[Any]]:
        return self.description, self.vocab, self.merges


class _Reader:
    """Reads one file; every refusal names it."""

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.name = os.fspath(path)

    def refuse(self, reason: str) -> TokenizerJsonError:
        return TokenizerJsonError(located(self.name, reason))

    def unsupported(self, what: str, why: str = "") -> TokenizerJsonError:
        suffix = f" ({why})" if why else ""
        return self.refuse(f"{what} is not supported{suffix}; quillex refuses what it cannot reproduce exactly")

    # --- the file -------------------------------------------------------------

    def document(self) -> dict[str, Any]:
        try:
            with open(self.name, "rb") as file:
                raw = file.read()
        except OSError as error:
            raise self.refuse(error.strerror or str(error)) from None
        try:
            document = json.loads(raw.decode("utf-8-sig"))
        except UnicodeDecodeError as error:
            raise self.refuse(f"invalid UTF-8 at byte {error.start}") from None
        except json.JSONDecodeError as error:
            raise self.refuse(f"not JSON: {error.msg} at line {error.lineno}") from None
        if not isinstance(document, dict) or not isinstance(document.get("model"), dict):
            raise self.refuse('not a tokenizer.json: no "model" object')
        return document

    def check_top_level(self, document: dict[str, Any]) -> None:
        for option in ("truncation", "padding"):
            if document.get(option) is not None:
                raise self.unsupported(f'"{option}"', "it changes HuggingFace's ids; remove it from the file")

    # --- the model ------------------------------------------------------------

    def check_model_kind(self, model: dict[str, Any]) -> None:
        kind = model.get("type")
        if kind is None and "merges" in model:
            kind = "BPE"
        if kind == "WordPiece":
            raise self.refuse(
                "the model is WordPiece, which from_hf_json does not read; for BERT use "
                "quillex.bert.normalize with quillex_core.WordPieceTokenizer (quillex count --bert)"
            )
        if kind != "BPE":
            raise self.refuse(f"the model is {kind}; only BPE models are read")

    def model(self, model: dict[str, Any], byte_level: bool) -> tuple[dict[str, Any], list[tuple[str, int]], list[Any]]:
        dropout = model.get("dropout")
        if dropout not in (None, 0, 0.0):
            raise self.unsupported(f"BPE dropout {dropout}", "its merges are random")
        for option in ("continuing_subword_prefix", "end_of_word_suffix"):
            if model.get(option) not in (None, ""):
                raise self.unsupported(f"the BPE option {option} {model[option]!r}")
        vocab = model.get("vocab")
        if not isinstance(vocab, dict):
            raise self.refuse("the model has no vocab object")
        # The engine checks every id and merge again, and names what is wrong.
        tokens = list(vocab.items())
        merges = self.merges(model.get("merges", []), vocab)
        unk = model.get("unk_token")
        if unk is not None and (not isinstance(unk, str) or unk not in vocab):
            raise self.refuse(f"the unk_token {unk!r} is not in the vocabulary")
        options = {
            "byte_level": byte_level,
            "ignore_merges": bool(model.get("ignore_merges", False)),
            "byte_fallback": bool(model.get("byte_fallback", False)),
            "fuse_unk": bool(model.get("fuse_unk", False)),
            "unk_token": unk,
        }
        self.check_merge_halves(merges, options)
        return options, tokens, merges

    def merges(self, merges: Any, vocab: dict[str, int]) -> list[Any]:
        """The merges as [left, right] pairs; whether their tokens exist is the
        engine's check (faster there, for the 300,000 merges of large files)."""
        if not isinstance(merges, list):
            raise self.refuse("the model's merges are not a list")
        if not merges or not isinstance(merges[0], str):
            for number, merge in enumerate(merges):
                if not (isinstance(merge, list) and len(merge) == 2):
                    raise self.refuse(f'merge {number} {merge!r} is neither "a b" nor [a, b]')
            return merges
        pairs = []
        for number, merge in enumerate(merges):
            if not isinstance(merge, str):
                raise self.refuse(f'merge {number} {merge!r} is neither "a b" nor [a, b]')
            parts = merge.split(" ")
            if len(parts) != 2:
                if merge.startswith("#version"):
                    continue
                raise self.refuse(f"merge {number} {merge!r} is not two tokens separated by one space")
            pairs.append(parts)
        return pairs

    def check_merge_halves(self, merges: list[Any], options: dict[str, Any]) -> None:
        # HuggingFace's byte fallback and unknown tokens are symbols of the
        # word too, which its merges may join; the engine keeps them apart.
        fallback = {f"<0x{byte:02X}>" for byte in range(256)} if options["byte_fallback"] else set()
        apart = fallback | ({options["unk_token"]} if options["unk_token"] is not None else set())
        if not apart:
            return
        for number, (left, right) in enumerate(merges):
            for half in (left, right):
                if half in apart:
                    raise self.unsupported(
                        f"merge {number} ({left!r}, {right!r}), which joins the fallback or unknown token {half!r}"
                    )

    # --- the steps ------------------------------------------------------------

    def flattened(self, step: Any, component: str, key: str) -> list[dict[str, Any]]:
        if step is None:
            return []
        if not isinstance(step, dict) or not isinstance(step.get("type"), str):
            raise self.refuse(f"the {component} is not an object with a type")
        if step["type"] == "Sequence":
            parts = step.get(key)
            if not isinstance(parts, list):
                raise self.refuse(f"the {component} Sequence has no {key} list")
            return [flat for part in parts for flat in self.flattened(part, component, key)]
        return [step]

    def pattern(self, step: dict[str, Any], component: str) -> dict[str, str]:
        pattern = step.get("pattern")
        if not isinstance(pattern, dict) or len(pattern) != 1:
            raise self.refuse(f"the {component} {step['type']} has no pattern")
        ((kind, text),) = pattern.items()
        if kind not in ("String", "Regex") or not isinstance(text, str):
            raise self.refuse(f"the {component} {step['type']} has no pattern")
        if not text:
            raise self.unsupported(f"the {component} {step['type']} with an empty pattern")
        return {kind: text}

    def normalizers(self, normalizer: Any) -> list[dict[str, Any]]:
        steps = []
        for step in self.flattened(normalizer, "normalizer", "normalizers"):
            kind = step["type"]
            if kind not in _NORMALIZERS:
                raise self.unsupported(f"the normalizer {kind}")
            if kind == "Strip":
                steps.append(
                    {"type": kind, "left": bool(step.get("strip_left")), "right": bool(step.get("strip_right"))}
                )
            elif kind == "Prepend":
                steps.append({"type": kind, "prepend": self.string(step, "prepend", "normalizer")})
            elif kind == "Replace":
                content = self.string(step, "content", "normalizer")
                steps.append({"type": kind, "pattern": self.pattern(step, "normalizer"), "content": content})
            else:
                steps.append({"type": kind})
        return steps

    def string(self, step: dict[str, Any], key: str, component: str) -> str:
        value = step.get(key)
        if not isinstance(value, str):
            raise self.refuse(f"the {component} {step['type']} has no {key} string")
        return value

    def character(self, step: dict[str, Any], key: str, component: str) -> str:
        value = self.string(step, key, component)
        if len(value) != 1:
            raise self.refuse(f"the {component} {step['type']}'s {key} {value!r} is not one character")
        return value

    def prepend_scheme(self, step: dict[str, Any], component: str) -> str:
        scheme = step.get("prepend_scheme")
        if scheme is None:  # before prepend_scheme, add_prefix_space said it
            return "always" if step.get("add_prefix_space", True) else "never"
        if not isinstance(scheme, str) or scheme not in ("always", "first", "never"):
            raise self.unsupported(f"the {component} Metaspace prepend_scheme {scheme!r}")
        return scheme

    def behavior(self, step: dict[str, Any], default: str | None = None) -> str:
        behavior = step.get("behavior", default)
        if not isinstance(behavior, str) or behavior not in _BEHAVIORS:
            raise self.unsupported(f"the pre-tokenizer {step['type']} behavior {behavior!r}")
        return behavior

    def pre_tokenizers(self, pre_tokenizer: Any) -> list[dict[str, Any]]:
        steps = []
        flat = self.flattened(pre_tokenizer, "pre-tokenizer", "pretokenizers")
        for index, step in enumerate(flat):
            kind = step["type"]
            if kind not in _PRE_TOKENIZERS:
                raise self.unsupported(f"the pre-tokenizer {kind}")
            if kind == "ByteLevel":
                if index != len(flat) - 1:
                    raise self.unsupported("a pre-tokenizer after ByteLevel", "ByteLevel must come last")
                steps.append(
                    {
                        "type": kind,
                        "add_prefix_space": bool(step.get("add_prefix_space", True)),
                        "use_regex": bool(step.get("use_regex", True)),
                    }
                )
            elif kind == "Split":
                steps.append(
                    {
                        "type": kind,
                        "pattern": self.pattern(step, "pre-tokenizer"),
                        "behavior": self.behavior(step),
                        "invert": bool(step.get("invert", False)),
                    }
                )
            elif kind == "Metaspace":
                steps.append(
                    {
                        "type": kind,
                        "replacement": self.character(step, "replacement", "pre-tokenizer"),
                        "prepend_scheme": self.prepend_scheme(step, "pre-tokenizer"),
                        "split": bool(step.get("split", True)),
                    }
                )
            elif kind == "Digits":
                steps.append({"type": kind, "individual_digits": bool(step.get("individual_digits", False))})
            elif kind == "Punctuation":
                steps.append({"type": kind, "behavior": self.behavior(step, "Isolated")})
            else:
                steps.append({"type": kind})
        return steps

    def decoders(self, decoder: Any) -> list[dict[str, Any]] | None:
        if decoder is None:
            return None
        steps = []
        for step in self.flattened(decoder, "decoder", "decoders"):
            kind = step["type"]
            if kind not in _DECODERS:
                raise self.unsupported(f"the decoder {kind}")
            if kind == "Metaspace":
                steps.append(
                    {
                        "type": kind,
                        "replacement": self.character(step, "replacement", "decoder"),
                        "prepend_scheme": self.prepend_scheme(step, "decoder"),
                    }
                )
            elif kind == "Strip":
                start, stop = step.get("start"), step.get("stop")
                if not all(isinstance(v, int) and not isinstance(v, bool) and 0 <= v < 2**30 for v in (start, stop)):
                    raise self.refuse("the decoder Strip needs start and stop counts")
                steps.append(
                    {"type": kind, "content": self.character(step, "content", "decoder"), "start": start, "stop": stop}
                )
            elif kind == "Replace":
                content = self.string(step, "content", "decoder")
                steps.append({"type": kind, "pattern": self.pattern(step, "decoder"), "content": content})
            else:
                steps.append({"type": kind})
        return steps

    def check_prepend_first(
        self, normalizers: list[dict[str, Any]], pre_tokenizers: list[dict[str, Any]], added: list[dict[str, Any]]
    ) -> None:
        """Metaspace's prepend_scheme "first" asks where a piece stood in the
        original text, which HuggingFace answers through its alignments; the
        engine knows it where no step moved the text's first character."""
        for index, step in enumerate(pre_tokenizers):
            if step["type"] != "Metaspace" or step["prepend_scheme"] != "first":
                continue
            if index != 0:
                raise self.unsupported('Metaspace with prepend_scheme "first" after another pre-tokenizer')
            moved = [n["type"] for n in normalizers if n["type"] not in _KEEP_FIRST_CHARACTER]
            if moved:
                raise self.unsupported(f'Metaspace with prepend_scheme "first" after the normalizer {moved[0]}')
            if normalizers and any(token["normalized"] for token in added):
                raise self.unsupported(
                    'Metaspace with prepend_scheme "first" with a normalizer and added tokens matched after it'
                )

    # --- added tokens ---------------------------------------------------------

    def added_tokens(self, entries: Any, vocab: dict[str, int]) -> list[dict[str, Any]]:
        """The added tokens with the ids HuggingFace gives them, in the order its
        search takes them (special ones first). The ids follow HuggingFace's own
        rule (a token of the vocabulary keeps its id, others number on from the
        vocabulary's size), which is the file's "id" unless the file is odd."""
        if entries is None:
            return []
        if not isinstance(entries, list):
            raise self.refuse('"added_tokens" is not a list')
        flags = ("single_word", "lstrip", "rstrip", "normalized", "special")
        defaults = {"single_word": False, "lstrip": False, "rstrip": False, "normalized": True, "special": False}
        by_content: dict[str, dict[str, Any]] = {}
        order: list[str] = []
        vocab_size = len(vocab)
        for entry in entries:
            if not isinstance(entry, dict) or not isinstance(entry.get("content"), str):
                raise self.refuse("an added token has no content string")
            token = {"content": entry["content"], **{f: bool(entry.get(f, defaults[f])) for f in flags}}
            if not token["content"]:
                continue  # HuggingFace ignores it
            known = by_content.get(token["content"])
            if known is not None:
                if any(known[f] != token[f] for f in flags):
                    raise self.unsupported(f"the added token {token['content']!r} listed twice with different options")
                continue
            if token["content"] in vocab:
                token["id"] = vocab[token["content"]]
            else:
                highest = max((t["id"] for t in by_content.values()), default=None)
                if highest is not None and (highest >= vocab_size or vocab_size == 0):
                    token["id"] = highest + 1
                else:
                    token["id"] = vocab_size
            if token["id"] > INT32_MAX:
                raise self.refuse(f"the added token {token['content']!r} would have an id above 2**31-1")
            by_content[token["content"]] = token
            order.append(token["content"])
        tokens = [by_content[content] for content in order]
        return [t for t in tokens if t["special"]] + [t for t in tokens if not t["special"]]

    # --- all of it ------------------------------------------------------------

    def read(self) -> PipelineParts:
        document = self.document()
        self.check_model_kind(document["model"])
        self.check_top_level(document)
        normalizers = self.normalizers(document.get("normalizer"))
        pre_tokenizers = self.pre_tokenizers(document.get("pre_tokenizer"))
        decoders = self.decoders(document.get("decoder"))
        byte_level = bool(pre_tokenizers) and pre_tokenizers[-1]["type"] == "ByteLevel"
        if byte_level and any(step["type"] == "Metaspace" for step in pre_tokenizers):
            raise self.unsupported("Metaspace together with ByteLevel")
        model = document["model"]
        options, vocab, merges = self.model(model, byte_level)
        added = self.added_tokens(document.get("added_tokens"), model["vocab"])
        self.check_prepend_first(normalizers, pre_tokenizers, added)
        description = json.dumps(
            {
                "model": options,
                "normalizers": normalizers,
                "pre_tokenizers": pre_tokenizers,
                "decoders": decoders,
                "added_tokens": added,
            },
            ensure_ascii=False,
        )
        has_pipeline = any(document.get(key) is not None for key in ("normalizer", "pre_tokenizer", "decoder"))
        return PipelineParts(description, vocab, merges, has_pipeline)


def read_pipeline(path: str | os.PathLike[str]) -> PipelineParts:
    """The pipeline of the tokenizer.json at `path`, checked; raises
    TokenizerJsonError naming the file and what cannot be reproduced."""
    return _Reader(path).read()


def has_own_pipeline(path: str | os.PathLike[str]) -> bool:
    """Whether the tokenizer.json at `path` has a normalizer, a pre-tokenizer
    or a decoder. A file with none of them (a vocabulary, merges, perhaps
    added tokens) is what quillex_core.BPETokenizer.from_hf_json reads as it is."""
    document = _Reader(path).document()
    return any(document.get(key) is not None for key in ("normalizer", "pre_tokenizer", "decoder"))


def init_core(core: CoreEncoding, parts: PipelineParts, path: str | os.PathLike[str]) -> None:
    """Builds the native encoding `core` (made by __new__) to run `parts`;
    the engine's refusals name the file."""
    from quillex._native import CoreEncoding

    try:
        CoreEncoding.__init__(core, "", {}, pipeline=parts.native())
    except (ValueError, TypeError, OverflowError) as error:
        raise TokenizerJsonError(located(os.fspath(path), str(error))) from None


def build_core(parts: PipelineParts, path: str | os.PathLike[str]) -> CoreEncoding:
    """A native CoreEncoding running `parts`; engine refusals name the file."""
    from quillex._native import CoreEncoding

    try:
        return CoreEncoding("", {}, pipeline=parts.native())
    except (ValueError, TypeError, OverflowError) as error:
        raise TokenizerJsonError(located(os.fspath(path), str(error))) from None
