"""Compiled vocabularies: built on the first load, mapped by later ones, never trusted.

Every test points QUILLEX_CACHE_DIR at a folder of its own. An entry's layout
(src/compiled/entry_layout.h) is read here only as far as damaging it needs:
a 128-byte header (the layout version at byte 16), then one 24-byte record
(offset, size, element size) per section.
"""

from __future__ import annotations

import hashlib
import json
import os
import struct
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

import quillex_core
from quillex import compiled
from quillex.compiled import CacheWarning
from quillex.errors import InputError
from quillex.vocab import Vocabulary, load_engine, open_vocabulary
from vocab_files import generate_text, train_byte_pairs, write_tiktoken, write_tokenizer_json

TEXT = generate_text(seed=11, size=4000)
HEADER_BYTES = 128


@pytest.fixture
def cache(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    folder = tmp_path / "cache"
    monkeypatch.setenv("QUILLEX_CACHE_DIR", str(folder))
    return folder


@pytest.fixture(scope="module")
def vocabularies(tmp_path_factory: pytest.TempPathFactory) -> dict[str, Path]:
    folder = tmp_path_factory.mktemp("vocabularies")
    ranks = train_byte_pairs(TEXT, merges=300)
    by_id = sorted(ranks, key=ranks.__getitem__)
    merges = [f"{left} {right}" for left, right in (("t", "h"), ("th", "e"), ("e", "r"), ("a", "n"))]
    words = sorted({word.lower() for word in TEXT.split() if word.isalpha()})
    (folder / "words.txt").write_text("\n".join(["[PAD]", *words, "##s", "##ing"]) + "\n", encoding="utf-8")
    return {
        "tiktoken": write_tiktoken(folder / "ranks.tiktoken", ranks),
        "other tiktoken": write_tiktoken(folder / "other.tiktoken", dict(zip(by_id[:280], range(280)))),
        "tokenizer.json": write_tokenizer_json(
            folder / "tokenizer.json",
            {chr(c): c - 32 for c in range(32, 127)} | {"th": 95, "the": 96, "er": 97, "an": 98},
            merges,
        ),
        "vocab.txt": folder / "words.txt",
    }


def engine_of(path: Path) -> object:
    """quillex_core's own reading of the file: what every load must match."""
    if path.suffix == ".json":
        return quillex_core.BPETokenizer.from_hf_json(str(path))
    if path.suffix == ".tiktoken":
        return quillex_core.BPETokenizer.from_tiktoken_file(str(path))
    return quillex_core.WordPieceTokenizer(str(path))


def assert_same_results(vocab: Vocabulary, path: Path) -> None:
    reference = engine_of(path)
    ids = reference.encode(TEXT)
    assert vocab.encode(TEXT) == ids
    assert vocab.count(TEXT) == len(ids)
    assert vocab.decode(ids) == reference.decode(ids)


def entry_of(path: Path, kind: str) -> Path:
    entry = compiled.entry_path(hashlib.sha256(path.read_bytes()).digest(), kind)
    assert entry is not None
    return entry


def sections(entry: bytes) -> list[tuple[int, int]]:
    """(offset, size) of each section."""
    (count,) = struct.unpack_from("<I", entry, 40)
    return [struct.unpack_from("<QQ", entry, HEADER_BYTES + 24 * i) for i in range(count)]


@pytest.mark.parametrize("kind", ["tiktoken", "tokenizer.json", "vocab.txt"])
def test_the_first_load_compiles_and_later_loads_map_the_entry(
    cache: Path, vocabularies: dict[str, Path], kind: str
) -> None:
    path = vocabularies[kind]
    first = open_vocabulary(path)
    assert not first.engine.is_mapped
    assert entry_of(path, kind).is_file()
    again = open_vocabulary(path)
    assert again.engine.is_mapped
    assert_same_results(first, path)
    assert_same_results(again, path)


def test_one_file_read_as_two_kinds_has_two_entries(cache: Path, vocabularies: dict[str, Path]) -> None:
    json_file = vocabularies["tokenizer.json"]
    open_vocabulary(json_file)
    with pytest.raises(InputError, match="cannot load as tiktoken"):  # not the tokenizer.json's tables
        load_engine(str(json_file), "tiktoken")
    assert entry_of(json_file, "tokenizer.json").is_file() and not entry_of(json_file, "tiktoken").exists()


def test_the_cache_turned_off_writes_nothing(tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                             vocabularies: dict[str, Path]) -> None:
    monkeypatch.setenv("QUILLEX_CACHE_DIR", "off")
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "xdg"))
    for _ in range(2):
        vocab = open_vocabulary(vocabularies["tiktoken"])
        assert not vocab.engine.is_mapped
    assert not (tmp_path / "xdg").exists()


def _flip(at: int) -> Callable[[bytes], bytes]:
    return lambda entry: entry[:at] + bytes([entry[at] ^ 0x40]) + entry[at + 1:]


def _at_fraction(fraction: float) -> Callable[[bytes], bytes]:
    return lambda entry: entry[: int(len(entry) * fraction)]


def _version(entry: bytes) -> bytes:
    (version,) = struct.unpack_from("<I", entry, 16)
    return entry[:16] + struct.pack("<I", version + 1) + entry[20:]


DAMAGE: dict[str, Callable[[bytes], bytes]] = {
    "empty": lambda entry: b"",
    "truncated in the header": lambda entry: entry[:100],
    "truncated in the section records": lambda entry: entry[: HEADER_BYTES + 30],
    "truncated half way": _at_fraction(0.5),
    "truncated by one block": lambda entry: entry[:-64],
    "truncated by one byte": lambda entry: entry[:-1],
    "one byte longer": lambda entry: entry + b"\0",
    "another magic": _flip(0),
    "a flipped checksum": _flip(9),
    "another layout version": _version,
    "a flipped key": _flip(60),
    "a flipped section record": _flip(HEADER_BYTES + 3),
    "a flipped byte of padding": lambda entry: _flip(sections(entry)[0][0] + sections(entry)[0][1] + 1)(entry),
    "a flipped last byte": lambda entry: _flip(len(entry) - 1)(entry),
}


@pytest.mark.parametrize("damage", DAMAGE.values(), ids=DAMAGE.keys())
def test_a_damaged_entry_is_built_again_and_replaced(
    cache: Path, vocabularies: dict[str, Path], damage: Callable[[bytes], bytes]
) -> None:
    path = vocabularies["tiktoken"]
    open_vocabulary(path)
    entry = entry_of(path, "tiktoken")
    good = entry.read_bytes()
    entry.write_bytes(damage(good))
    vocab = open_vocabulary(path)
    assert not vocab.engine.is_mapped
    assert_same_results(vocab, path)
    assert entry.read_bytes() == good


def test_a_flipped_byte_in_any_section_is_caught(cache: Path, vocabularies: dict[str, Path]) -> None:
    path = vocabularies["tiktoken"]
    open_vocabulary(path)
    entry = entry_of(path, "tiktoken")
    good = entry.read_bytes()
    filled = [(offset, size) for offset, size in sections(good) if size > 0]
    assert len(filled) >= 15
    for offset, size in filled:
        for at in (offset, offset + size - 1):
            entry.write_bytes(_flip(at)(good))
            vocab = open_vocabulary(path)
            assert not vocab.engine.is_mapped, f"a flipped byte at {at} went unseen"
            assert entry.read_bytes() == good
    assert_same_results(vocab, path)


def test_an_entry_of_another_file_is_refused(cache: Path, vocabularies: dict[str, Path]) -> None:
    path, other = vocabularies["tiktoken"], vocabularies["other tiktoken"]
    open_vocabulary(path)
    open_vocabulary(other)
    entry_of(path, "tiktoken").write_bytes(entry_of(other, "tiktoken").read_bytes())
    vocab = open_vocabulary(path)
    assert not vocab.engine.is_mapped
    assert_same_results(vocab, path)


def _checksum(entry: bytes) -> int:
    """The entry's checksum (src/compiled/entry_checksum.h), its own field read as 0."""
    mask, odd, seed = 2**64 - 1, 0x9E3779B97F4A7C15, 0x51ED27051ED27051
    words = struct.unpack(f"<{len(entry) // 8}Q", entry[:8] + bytes(8) + entry[16:])
    lanes = [seed + i for i in range(8)]

    def step(lane: int, word: int) -> int:
        mixed = ((lane ^ word) * odd) & mask
        return mixed ^ (mixed >> 29)

    for i, word in enumerate(words):
        lanes[i % 8] = step(lanes[i % 8], word)
    folded = step(seed, len(entry))
    for lane in lanes:
        folded = step(folded, lane)
    return folded


def test_an_entry_whose_checksum_holds_but_whose_tables_point_outside_is_refused(
    cache: Path, vocabularies: dict[str, Path]
) -> None:
    path = vocabularies["tiktoken"]
    open_vocabulary(path)
    entry = entry_of(path, "tiktoken")
    good = entry.read_bytes()
    assert struct.unpack_from("<Q", good, 8)[0] == _checksum(good)
    # The first arrays are the symbols' bytes and their offsets; the last
    # offset is pointed far past the bytes.
    offset, size = sections(good)[2]
    hostile = bytearray(good)
    struct.pack_into("<I", hostile, offset + size - 4, 0xFFFFFF00)
    struct.pack_into("<Q", hostile, 8, _checksum(bytes(hostile)))
    entry.write_bytes(hostile)
    vocab = open_vocabulary(path)
    assert not vocab.engine.is_mapped
    assert_same_results(vocab, path)


def test_a_folder_in_the_entrys_place_leaves_the_tables_in_memory(
    cache: Path, vocabularies: dict[str, Path]
) -> None:
    path = vocabularies["tiktoken"]
    entry = entry_of(path, "tiktoken")
    entry.mkdir(parents=True)
    with pytest.warns(CacheWarning, match="cannot write the compiled vocabulary"):
        vocab = open_vocabulary(path)
    assert_same_results(vocab, path)
    assert entry.is_dir()


CHILD = """
import json, os, sys, warnings
from quillex.vocab import open_vocabulary
# Every module a load may import, imported before the privileges go: the
# unprivileged user cannot read this interpreter's files.
import quillex.encoding, quillex.encoding_engine, quillex.hf_pipeline, quillex.published, quillex.registry
paths, text, unprivileged = sys.argv[1:-2], sys.argv[-2], sys.argv[-1] == "1"
if unprivileged:
    os.setgid(65534)
    os.setuid(65534)
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    loads = [open_vocabulary(path) for path in paths + paths]
print(json.dumps({"ids": [vocab.encode(text) for vocab in loads],
                  "mapped": [vocab.engine.is_mapped for vocab in loads],
                  "warnings": [str(warning.message) for warning in caught]}))
"""


def _children(paths: list[Path], count: int, unprivileged: bool = False) -> list[dict[str, list[object]]]:
    children = [
        subprocess.Popen([sys.executable, "-c", CHILD, *map(str, paths), TEXT, "1" if unprivileged else "0"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(count)
    ]
    results = []
    for child in children:
        out, err = child.communicate(timeout=120)
        assert child.returncode == 0, err.decode()[-2000:]
        results.append(json.loads(out))
    return results


def test_concurrent_first_loads_in_several_processes_agree_and_leave_one_whole_entry(
    cache: Path, vocabularies: dict[str, Path]
) -> None:
    paths = [vocabularies["tiktoken"], vocabularies["vocab.txt"]]
    expected = [engine_of(path).encode(TEXT) for path in paths] * 2
    for result in _children(paths, count=4):
        assert result["ids"] == expected
        assert result["mapped"][2:] == [True, True] and not result["warnings"]
    folder = cache / compiled.FOLDER
    assert sorted(entry.name for entry in folder.iterdir()) == sorted(
        [entry_of(paths[0], "tiktoken").name, entry_of(paths[1], "vocab.txt").name]
    )
    assert all(open_vocabulary(path).engine.is_mapped for path in paths)


def test_a_read_only_cache_folder_builds_in_memory_with_one_warning(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, vocabularies: dict[str, Path]
) -> None:
    # A folder that another user can reach: the child gives up root's rights
    # (root writes anywhere) once the interpreter, which lives under /root,
    # is running.
    shared = Path(os.environ.get("TMPDIR", "/tmp")) / f"quillex-read-only-{os.getpid()}"
    shared.mkdir(mode=0o755)
    try:
        paths = []
        for name in ("tiktoken", "vocab.txt"):
            paths.append(shared / vocabularies[name].name)
            paths[-1].write_bytes(vocabularies[name].read_bytes())
            paths[-1].chmod(0o644)
        folder = shared / "cache"
        folder.mkdir(mode=0o555)
        monkeypatch.setenv("QUILLEX_CACHE_DIR", str(folder))
        unprivileged = os.geteuid() == 0
        (result,) = _children(paths, count=1, unprivileged=unprivileged)
        assert result["ids"] == [engine_of(path).encode(TEXT) for path in paths] * 2
        assert result["mapped"] == [False] * 4
        (warning,) = result["warnings"]
        assert "cannot write the compiled vocabulary" in warning and "QUILLEX_CACHE_DIR" in warning
        assert list(folder.iterdir()) == []
    finally:
        for path in sorted(shared.rglob("*"), reverse=True):
            path.chmod(0o755)
            path.rmdir() if path.is_dir() else path.unlink()
        shared.rmdir()
