"""Turn a byte-level BPE tokenizer.json (GPT-2 style) into a .tiktoken rank file.

The engine reads a tokenizer.json as it is written: a byte-level file spells
every byte with a printable stand-in ("Ġ" for a space), so the engine, which
works on the bytes themselves, would never find " world" as a token. A rank
file holds the bytes themselves, so `BPETokenizer.from_tiktoken_file` on the
converted file gives HuggingFace's ids for that tokenizer.json on ASCII text
(the engine's pre-tokenizer is GPT-2's pattern with ASCII classes).

>>> result = convert("gpt2/tokenizer.json", "gpt2.tiktoken")   # doctest: +SKIP
>>> result.ranks, result.notes                                  # doctest: +SKIP
(50256, ['special tokens are not written ...'])

A rank file orders merges by the ids of the tokens they make, where HuggingFace
applies them in the order of its merge list; the conversion is checked to keep
that order and is refused otherwise:
- every byte has a token (a one-character token spelled with its stand-in);
- each merge joins two tokens into a token;
- the ids of the merges' results increase with the merges' positions.

What a rank file cannot carry is named in `notes`: a prefix space added by the
pre-tokenizer, a normaliser, special and added tokens, a post-processor's
extra tokens. The output is written as `quillex.outputs` writes every output:
a file appears complete or not at all.
"""

from __future__ import annotations

import base64
import json
import os
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from typing import Any

from quillex.errors import InputError
from quillex.outputs import OutputFile
from quillex.textio import display_name, read_bytes

INT32_MAX = 2**31 - 1


def byte_stand_ins() -> dict[str, int]:
    """GPT-2's printable stand-in for each byte, as a map from character to byte.

    Printable Latin-1 bytes stand for themselves; the other 68 bytes (controls,
    space, 0x7F-0xA0, 0xAD) take the characters from U+0100 up, in byte order.
    """
    printable = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
    others = [b for b in range(256) if b not in printable]
    return {chr(b): b for b in printable} | {chr(0x100 + i): b for i, b in enumerate(others)}


_STAND_INS = byte_stand_ins()
_TO_LATIN1 = str.maketrans({c: chr(b) for c, b in _STAND_INS.items()})


@dataclass
class Conversion:
    """What `convert` wrote: the number of ranks, and notes on what was left out."""

    ranks: int
    notes: list[str] = field(default_factory=list)


def _shown(token: str) -> str:
    return repr(token if len(token) <= 40 else token[:37] + "...")


def _listed(items: Sequence[str], limit: int = 5) -> str:
    more = f" and {len(items) - limit:,} more" if len(items) > limit else ""
    return ", ".join(items[:limit]) + more


def _read_json(path: str) -> dict[str, Any]:
    """The tokenizer.json at `path` ("-": standard input), parsed."""
    name = display_name(path)
    data = read_bytes(path)
    try:
        document = json.loads(data.decode("utf-8"))
    except UnicodeDecodeError as error:
        raise InputError.at(name, f"invalid UTF-8 at byte {error.start}") from None
    except json.JSONDecodeError as error:
        raise InputError.at(name, f"not JSON: {error.msg}", line=error.lineno) from None
    except RecursionError:
        raise InputError.at(name, "not JSON that can be read: nested too deeply") from None
    if not isinstance(document, dict) or not isinstance(document.get("model"), dict):
        raise InputError.at(name, 'not a tokenizer.json: no "model" object')
    return document


# --- what the file sets beside the model -----------------------------------------


def _byte_level_pre_tokenizer(path: str, pre_tokenizer: object) -> dict[str, Any]:
    """The ByteLevel pre-tokenizer of the file, alone or as a one-step Sequence."""
    steps = pre_tokenizer.get("pretokenizers") if isinstance(pre_tokenizer, dict) else None
    if isinstance(pre_tokenizer, dict) and pre_tokenizer.get("type") == "Sequence" and isinstance(steps, list):
        pre_tokenizer = steps[0] if len(steps) == 1 else {"type": "Sequence of " + ", ".join(
            str(step.get("type")) if isinstance(step, dict) else "?" for step in steps)}
    kind = pre_tokenizer.get("type") if isinstance(pre_tokenizer, dict) else None
    if kind != "ByteLevel":
        has = f"its pre_tokenizer is {kind}" if kind else "it has no pre_tokenizer"
        raise InputError.at(
            path,
            f"not a GPT-2 style byte-level tokenizer: {has}, where ByteLevel is needed "
            "(the engine cuts text into pieces by GPT-2's pattern only)",
        )
    assert isinstance(pre_tokenizer, dict)
    if not pre_tokenizer.get("use_regex", True):
        raise InputError.at(
            path,
            "the ByteLevel pre_tokenizer has use_regex false: it does not cut text by GPT-2's pattern, "
            "as the engine does",
        )
    return pre_tokenizer


def _model_options(path: str, model: dict[str, Any]) -> None:
    if model.get("type", "BPE") != "BPE":
        raise InputError.at(path, f"the model is {model.get('type')}, not BPE")
    if model.get("dropout") not in (None, 0, 0.0):
        reason = f"the model has dropout {model['dropout']}: its ids are random, a rank file's are not"
        raise InputError.at(path, reason)
    for option in ("continuing_subword_prefix", "end_of_word_suffix"):
        if model.get(option):
            raise InputError.at(path, f"the model sets {option} {model[option]!r}, which a rank file cannot express")
    if model.get("ignore_merges"):
        raise InputError.at(
            path, "the model has ignore_merges true: it looks whole words up before merging, a rank file only merges"
        )


def _added_tokens(document: dict[str, Any]) -> dict[int, str]:
    added = document.get("added_tokens") or []
    return {entry["id"]: entry.get("content", "") for entry in added if isinstance(entry, dict) and "id" in entry}


def _notes(document: dict[str, Any], pre_tokenizer: dict[str, Any], added: dict[int, str]) -> list[str]:
    notes = []
    if pre_tokenizer.get("add_prefix_space"):
        notes.append("the pre-tokenizer adds a space before the text; a rank file cannot: "
                     "put \" \" before each text yourself to get the same ids")
    if document.get("normalizer"):
        kind = document["normalizer"].get("type", "?") if isinstance(document["normalizer"], dict) else "?"
        notes.append(f"the normaliser ({kind}) is not carried by a rank file: apply it to the text yourself")
    if added:
        shown = [f"{content!r} ({token_id})" for token_id, content in sorted(added.items())]
        notes.append("special and added tokens are not written, a rank file holds only byte-pair tokens: "
                     + _listed(shown))
    processor = document.get("post_processor")
    if isinstance(processor, dict) and processor.get("type") not in (None, "ByteLevel"):
        notes.append(f"the post-processor ({processor.get('type')}) adds tokens around the ids; "
                     "a rank file does not")
    return notes


# --- the vocabulary and the merges -------------------------------------------------


def _token_bytes(path: str, vocab: dict[str, int], added: dict[int, str]) -> dict[str, bytes]:
    """The bytes each byte-pair token stands for; refused for a token with another character."""
    out = {}
    for token, token_id in vocab.items():
        if added.get(token_id) == token:
            continue
        if not isinstance(token_id, int) or isinstance(token_id, bool) or not 0 <= token_id <= INT32_MAX:
            raise InputError.at(path, f"token {_shown(token)} has the id {token_id!r}, not a rank (0 to {INT32_MAX})")
        foreign = next((c for c in token if c not in _STAND_INS), None)
        if foreign is not None or not token:
            what = f"holds {foreign!r}, which stands for no byte" if foreign else "is empty"
            raise InputError.at(path, f"not a byte-level vocabulary: token {_shown(token)} (id {token_id}) {what}")
        out[token] = token.translate(_TO_LATIN1).encode("latin-1")
    return out


def _check_bytes(path: str, spelled: dict[str, bytes]) -> None:
    for char, byte in _STAND_INS.items():
        if char not in spelled:
            raise InputError.at(path, f"the byte 0x{byte:02X} (spelled {char!r}) has no token, so some text has no ids")


def _merge_pairs(path: str, merges: object) -> Iterable[tuple[int, str, str]]:
    if not isinstance(merges, list):
        raise InputError.at(path, "model.merges is missing or not a list")
    for position, merge in enumerate(merges):
        if isinstance(merge, str) and merge.count(" ") == 1:
            left, right = merge.split(" ")
        elif isinstance(merge, list) and len(merge) == 2 and all(isinstance(half, str) for half in merge):
            left, right = merge
        else:
            raise InputError.at(path, f"merge #{position} {merge!r} is not two tokens (\"a b\" or [\"a\", \"b\"])")
        yield position, left, right


def _check_merges(path: str, merges: object, vocab: dict[str, int], spelled: dict[str, bytes]) -> set[str]:
    """The tokens the merges make, after checking that they keep the rank file's order."""
    made: set[str] = set()
    last_id, last_token = -1, ""
    for position, left, right in _merge_pairs(path, merges):
        name = f"merge #{position} {left + ' ' + right!r}"
        for half in (left, right):
            if half not in spelled:
                raise InputError.at(path, f"{name}: {_shown(half)} is not a byte-pair token")
        result = left + right
        if result not in spelled:
            raise InputError.at(path, f"{name}: its result {_shown(result)} is not a token")
        result_id = vocab[result]
        if result_id <= last_id:
            raise InputError.at(
                path,
                f"{name} makes {_shown(result)} with id {result_id}, not above the id {last_id} that the merge "
                f"before it gives {_shown(last_token)}: a rank file applies merges in the order of these ids",
            )
        last_id, last_token = result_id, result
        made.add(result)
    return made


# --- the whole conversion --------------------------------------------------------------


def _rank_table(path: str) -> tuple[list[tuple[int, bytes]], list[str]]:
    """The (rank, token bytes) pairs of the rank file, in rank order, and the notes."""
    document = _read_json(path)
    path = display_name(path)
    model = document["model"]
    _model_options(path, model)
    pre_tokenizer = _byte_level_pre_tokenizer(path, document.get("pre_tokenizer"))
    vocab = model.get("vocab")
    if not isinstance(vocab, dict) or not vocab:
        raise InputError.at(path, "model.vocab is missing or empty")
    added = _added_tokens(document)
    spelled = _token_bytes(path, vocab, added)
    _check_bytes(path, spelled)
    made = _check_merges(path, model.get("merges"), vocab, spelled)

    notes = _notes(document, pre_tokenizer, added)
    # A token that is neither a byte nor made by a merge never comes out of
    # the byte-pair model; written to a rank file, it could be made from
    # pieces that happen to spell it. Left out, it changes no id.
    unreachable = [t for t in spelled if len(t) > 1 and t not in made]
    if unreachable:
        notes.append(f"{len(unreachable):,} tokens that no merge makes are left out (the model never gives their "
                     "ids): " + _listed([f"{_shown(t)} ({vocab[t]})" for t in unreachable]))
    ranks = sorted((vocab[t], b) for t, b in spelled.items() if len(t) == 1 or t in made)
    seen: dict[int, bytes] = {}
    for rank, token in ranks:
        if seen.setdefault(rank, token) != token:
            raise InputError.at(path, f"the id {rank} is given to two tokens, {seen[rank]!r} and {token!r}")
    return ranks, notes


def convert(tokenizer_json: str | os.PathLike[str], out: str | os.PathLike[str]) -> Conversion:
    """Write the rank file for a byte-level BPE tokenizer.json ("-": standard
    input) to `out` (a file, or "-" for standard output; see `quillex.outputs`).

    Raises InputError, and writes nothing, when the file cannot be converted
    exactly (the message names the property that fails and the token), or
    when `out` cannot be written; an output problem that can be known in
    advance is found before the input is read.
    """
    with OutputFile(out) as output:
        ranks, notes = _rank_table(os.fspath(tokenizer_json))
        output.writelines(base64.b64encode(token) + b" %d\n" % rank for rank, token in ranks)
    return Conversion(ranks=len(ranks), notes=notes)
