"""Every member of quillex_core used as a typed program would use it.
test_typing.py type-checks this file with `mypy --strict` against the
installed stub, and runs it, so the stub and the module are held to the same
calls."""

from __future__ import annotations

import array
import tempfile
from collections.abc import Generator
from pathlib import Path

import quillex_core


def ids_from_a_generator(ids: list[int]) -> Generator[int]:
    yield from ids


def main() -> None:
    with tempfile.TemporaryDirectory() as directory:
        ranks = Path(directory, "ranks.tiktoken")
        ranks.write_text("YQ== 0\nYg== 1\nYWI= 2\nIA== 3\nIGFi 4\n")  # a b ab, space, " ab"
        tokenizer_json = Path(directory, "tokenizer.json")
        tokenizer_json.write_text('{"model": {"vocab": {"a": 0, "b": 1, "ab": 2}, "merges": ["a b"]}}')
        vocab_txt = Path(directory, "vocab.txt")
        vocab_txt.write_text("hello\n##s\n")

        compressor = quillex_core.Compressor()
        short: str = compressor.compress("in order to")
        long: str = compressor.decompress(short.encode())
        assert (short, long) == ("to", "to")

        empty = quillex_core.BPETokenizer()
        loaded: bool = empty.is_loaded()
        assert not loaded and empty.encode("a b") == [0, 1]

        tiktoken = quillex_core.BPETokenizer.from_tiktoken_file(str(ranks))
        hf = quillex_core.BPETokenizer.from_hf_json(tokenizer_json_path=str(tokenizer_json).encode())
        ids: list[int] = tiktoken.encode("ab ab")
        assert ids == [2, 4] and hf.encode(bytearray(b"ab")) == [2]
        assert tiktoken.count("ab ab") == len(ids)
        keys = {2: 0, 4: 1}.keys()
        for kind in (ids, tuple(ids), range(2, 5, 2), array.array("i", ids), keys, ids_from_a_generator(ids)):
            assert tiktoken.decode(kind) == "ab ab"
        assert tiktoken.decode({4}) == " ab" and tiktoken.decode(map(int, "0")) == "a"
        assert tiktoken.decode({"a": 0, "b": 1}.values()) == "ab"

        wordpiece = quillex_core.WordPieceTokenizer(vocab_txt_path=str(vocab_txt))
        pieces: list[int] = wordpiece.encode("hellos")
        assert pieces == [0, 1] and wordpiece.count("hellos") == 2
        assert wordpiece.decode(pieces) == "hellos"

        # Python subclasses of every class are allowed.
        class Compressing(quillex_core.Compressor):
            pass

        class Counting(quillex_core.BPETokenizer):
            pass

        class Splitting(quillex_core.WordPieceTokenizer):
            pass

        assert Compressing().compress(" a ") == "a" and Counting().count("one two three") == 3
        assert Splitting(str(vocab_txt)).count("hellos") == 2


if __name__ == "__main__":
    main()
