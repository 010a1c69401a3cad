"""quillex.convert: byte-level tokenizer.json files trained here with
HuggingFace tokenizers, converted to rank files, must give HuggingFace's ids
through the engine on ASCII text; files that a rank file cannot reproduce are
refused without leaving any file behind."""

from __future__ import annotations

import copy
import json
import string
import subprocess
import sys
from pathlib import Path

import pytest

import quillex_core
from quillex.convert import byte_stand_ins, convert
from quillex.errors import InputError
from vocab_files import generate_text

tokenizers = pytest.importorskip("tokenizers")
hypothesis = pytest.importorskip("hypothesis")
st = hypothesis.strategies

ASCII_TEXT = "".join(c for c in generate_text(seed=5, size=40_000) if c.isascii())


def train(text: str, size: int, **pre_tokenizer: bool) -> dict:
    """A byte-level BPE tokenizer.json, GPT-2 style, trained on `text`."""
    model = tokenizers.Tokenizer(tokenizers.models.BPE())
    model.pre_tokenizer = tokenizers.pre_tokenizers.ByteLevel(add_prefix_space=False, **pre_tokenizer)
    model.decoder = tokenizers.decoders.ByteLevel()
    trainer = tokenizers.trainers.BpeTrainer(
        vocab_size=size,
        initial_alphabet=tokenizers.pre_tokenizers.ByteLevel.alphabet(),
        special_tokens=["<|endoftext|>"],
        show_progress=False,
    )
    model.train_from_iterator([text], trainer)
    return json.loads(model.to_str())


@pytest.fixture(scope="module")
def trained() -> dict:
    return train(ASCII_TEXT, 700)


@pytest.fixture(scope="module")
def trained_pair(tmp_path_factory: pytest.TempPathFactory, trained: dict):  # type: ignore[no-untyped-def]
    return converted(tmp_path_factory.mktemp("trained"), trained)


def write(folder: Path, document: dict, name: str = "tokenizer.json") -> Path:
    path = folder / name
    path.write_text(json.dumps(document, ensure_ascii=False), encoding="utf-8")
    return path


def converted(folder: Path, document: dict):  # type: ignore[no-untyped-def]
    """The engine on the converted rank file, and HuggingFace's own pipeline."""
    source = write(folder, document)
    convert(source, folder / "out.tiktoken")
    engine = quillex_core.BPETokenizer.from_tiktoken_file(str(folder / "out.tiktoken"))
    return engine, tokenizers.Tokenizer.from_file(str(source))


def hf_ids(hf, text: str) -> list[int]:  # type: ignore[no-untyped-def]
    return hf.encode(text, add_special_tokens=False).ids


def test_stand_ins_are_gpt2s() -> None:
    assert sorted(byte_stand_ins().values()) == list(range(256))
    assert set(byte_stand_ins()) == set(tokenizers.pre_tokenizers.ByteLevel.alphabet())
    assert byte_stand_ins()["Ġ"] == 0x20 and byte_stand_ins()["Ċ"] == 0x0A and byte_stand_ins()["a"] == ord("a")


@pytest.mark.parametrize("merges_as", ["pairs", "strings"])
def test_converted_file_gives_huggingface_ids_on_ascii_text(tmp_path: Path, trained: dict, merges_as: str) -> None:
    document = copy.deepcopy(trained)
    if merges_as == "strings":
        document["model"]["merges"] = [" ".join(pair) for pair in document["model"]["merges"]]
    engine, hf = converted(tmp_path, document)
    assert engine.encode(ASCII_TEXT) == hf_ids(hf, ASCII_TEXT)
    lines = ASCII_TEXT.splitlines()
    assert [engine.encode(line) for line in lines] == [hf_ids(hf, line) for line in lines]
    assert engine.decode(engine.encode(ASCII_TEXT)) == ASCII_TEXT


ASCII_CHARACTERS = st.sampled_from(string.printable + "\x0b\x0c\x00\x1f\x7f" + "'" * 5)


@hypothesis.settings(max_examples=300, deadline=None, derandomize=True)
@hypothesis.given(text=st.text(alphabet=ASCII_CHARACTERS, max_size=200))
def test_random_ascii_gives_huggingface_ids(trained_pair, text: str) -> None:  # type: ignore[no-untyped-def]
    engine, hf = trained_pair
    assert engine.encode(text) == hf_ids(hf, text)


def test_vocabularies_of_several_sizes_and_texts(tmp_path: Path) -> None:
    for seed, size in [(1, 300), (2, 1200), (3, 3000)]:
        text = "".join(c for c in generate_text(seed=seed, size=30_000) if c.isascii())
        engine, hf = converted(tmp_path, train(text, size))
        other = "".join(c for c in generate_text(seed=seed + 10, size=20_000) if c.isascii())
        assert engine.encode(other) == hf_ids(hf, other), (seed, size)


def test_what_a_rank_file_cannot_carry_is_named(tmp_path: Path) -> None:
    document = train(ASCII_TEXT, 500, use_regex=True)
    document["pre_tokenizer"]["add_prefix_space"] = True
    document["normalizer"] = {"type": "Lowercase"}
    document["post_processor"] = {"type": "TemplateProcessing", "single": [], "pair": [], "special_tokens": {}}
    document["added_tokens"].append({"id": len(document["model"]["vocab"]), "content": "<pad>", "special": True,
                                     "single_word": False, "lstrip": False, "rstrip": False, "normalized": False})
    result = convert(write(tmp_path, document), tmp_path / "out.tiktoken")
    notes = " | ".join(result.notes)
    for named in ("adds a space before the text", "normaliser (Lowercase)", "'<|endoftext|>' (0)", "'<pad>'",
                  "post-processor (TemplateProcessing)"):
        assert named in notes
    # The advice of the prefix-space note holds: a space put before the text
    # gives HuggingFace's ids (on text the normaliser leaves alone).
    document["normalizer"] = None
    document["post_processor"] = None
    engine, hf = converted(tmp_path, document)
    text = "lower case text, with words."
    assert engine.encode(" " + text) == hf_ids(hf, text)


def test_a_token_no_merge_makes_is_left_out_and_changes_no_id(tmp_path: Path, trained: dict, trained_pair) -> None:  # type: ignore[no-untyped-def]
    # Two tokens that HuggingFace's model leaves side by side in one word,
    # and a token that spells both but that no merge makes. Written to the
    # rank file, it would join them.
    _, hf = trained_pair
    document = copy.deepcopy(trained)
    vocab = document["model"]["vocab"]
    made = ["".join(pair) for pair in document["model"]["merges"]]
    words = [t for t in made if t.isascii() and t.isalpha()]
    left, right = next(
        (a, b) for a in made if a[0] == "Ġ" and a[1:].isascii() and a[1:].isalpha() for b in words
        if a + b not in vocab and hf_ids(hf, " " + a[1:] + b) == [vocab[a], vocab[b]]
    )
    vocab[left + right] = len(vocab)
    engine, hf = converted(tmp_path, document)
    text = " " + left[1:] + right
    assert engine.encode(text) == hf_ids(hf, text) == [vocab[left], vocab[right]]
    notes = convert(write(tmp_path, document), tmp_path / "again.tiktoken").notes
    assert any(repr(left + right) in note and "left out" in note for note in notes)


def _drop_token(document: dict, token: str) -> None:
    del document["model"]["vocab"][token]


def _swap_result_ids(document: dict) -> None:
    vocab, merges = document["model"]["vocab"], document["model"]["merges"]
    first, second = ("".join(merges[i]) for i in (10, 11))
    vocab[first], vocab[second] = vocab[second], vocab[first]


def _set(document: dict, where: str, key: str, value: object) -> None:
    (document["model"] if where == "model" else document)[key] = value


REFUSALS = [
    ("a byte without a token", lambda d: _drop_token(d, "Ġ"), "the byte 0x20 (spelled 'Ġ') has no token"),
    ("a merge result without a token", lambda d: _drop_token(d, "".join(d["model"]["merges"][5])), "is not a token"),
    ("a merge half that is no token", lambda d: d["model"]["merges"].append(["<|endoftext|>", "a"]),
     "'<|endoftext|>' is not a byte-pair token"),
    ("ids out of merge order", _swap_result_ids, "not above the id"),
    ("a character that stands for no byte", lambda d: d["model"]["vocab"].update({"€": 9999}),
     "token '€' (id 9999) holds '€', which stands for no byte"),
    ("a merge that is not two tokens", lambda d: d["model"]["merges"].append("a b c"), "is not two tokens"),
    ("a second token on one id", lambda d: d["model"]["vocab"].update({"!": d["model"]["vocab"]["a"]}),
     "is given to two tokens"),
    ("no pre-tokenizer", lambda d: _set(d, "doc", "pre_tokenizer", None), "it has no pre_tokenizer"),
    ("another pre-tokenizer", lambda d: _set(d, "doc", "pre_tokenizer", {"type": "Whitespace"}),
     "its pre_tokenizer is Whitespace"),
    ("byte level without GPT-2's pattern", lambda d: d["pre_tokenizer"].update({"use_regex": False}), "use_regex"),
    ("dropout", lambda d: _set(d, "model", "dropout", 0.1), "dropout 0.1"),
    ("a continuation prefix", lambda d: _set(d, "model", "continuing_subword_prefix", "##"),
     "continuing_subword_prefix"),
    ("whole words looked up first", lambda d: _set(d, "model", "ignore_merges", True), "ignore_merges"),
    ("another model", lambda d: _set(d, "model", "type", "WordPiece"), "the model is WordPiece, not BPE"),
]


@pytest.mark.parametrize(("change", "message"), [case[1:] for case in REFUSALS], ids=[case[0] for case in REFUSALS])
def test_inexact_files_are_refused_and_nothing_is_written(tmp_path: Path, trained: dict, change, message: str) -> None:  # type: ignore[no-untyped-def]
    document = copy.deepcopy(trained)
    change(document)
    out = tmp_path / "out.tiktoken"
    out.write_bytes(b"an older file\n")
    with pytest.raises(InputError, match=message.replace("(", r"\(").replace(")", r"\)")) as refusal:
        convert(write(tmp_path, document), out)
    assert str(refusal.value).startswith(str(tmp_path / "tokenizer.json") + ": ")
    assert out.read_bytes() == b"an older file\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.tiktoken", "tokenizer.json"]


def test_a_failed_write_leaves_no_partial_file(tmp_path: Path, trained: dict, monkeypatch: pytest.MonkeyPatch) -> None:
    source = write(tmp_path, trained)
    out = tmp_path / "out.tiktoken"
    out.write_bytes(b"an older file\n")

    def full_disk(fd: int) -> None:
        raise OSError(28, "No space left on device")

    monkeypatch.setattr("os.fsync", full_disk)
    with pytest.raises(InputError, match="No space left on device"):
        convert(source, out)
    assert out.read_bytes() == b"an older file\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.tiktoken", "tokenizer.json"]


def test_command_line(tmp_path: Path, trained: dict) -> None:
    source, out = write(tmp_path, trained), tmp_path / "out.tiktoken"
    done = subprocess.run([sys.executable, "-m", "quillex", "convert", str(source), str(out)],
                          capture_output=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode() == f"wrote {out}: {out.read_bytes().count(b'\n'):,} ranks\n"
    assert done.stderr.decode().startswith("quillex: note: special and added tokens are not written")

    broken = copy.deepcopy(trained)
    _drop_token(broken, "Ċ")
    refused = subprocess.run([sys.executable, "-m", "quillex", "convert", str(write(tmp_path, broken, "b.json")),
                              str(tmp_path / "b.tiktoken")], capture_output=True, timeout=120, check=False)
    assert refused.returncode == 1 and refused.stdout == b""
    assert refused.stderr.decode().splitlines() == [
        f"quillex: {tmp_path / 'b.json'}: the byte 0x0A (spelled 'Ċ') has no token, so some text has no ids"
    ]
    assert not (tmp_path / "b.tiktoken").exists()
