"""A tour of quillex_core on small sample vocabularies made on the spot."""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import quillex_core
from sample_vocab import write_samples

TEXT = "Tokenizers turn text into token ids, and the common words become single tokens."


def show_bpe(title: str, tokenizer: quillex_core.BPETokenizer) -> None:
    ids = tokenizer.encode(TEXT)
    print(f"  {title}")
    print(f"    ids     {ids}")
    print(f"    pieces  {[tokenizer.decode([i]) for i in ids]}")
    print(f"    decoded {tokenizer.decode(ids)!r}")
    print(f"    count   {tokenizer.count(TEXT)} tokens for {len(TEXT.encode())} bytes")


def main() -> None:
    print(quillex_core.__doc__)
    print(f"\ntext: {TEXT!r}\n")
    with tempfile.TemporaryDirectory() as folder:
        paths = write_samples(Path(folder))

        print("BPETokenizer")
        from_ranks = quillex_core.BPETokenizer.from_tiktoken_file(str(paths["tiktoken"]))
        show_bpe("from_tiktoken_file(sample.tiktoken)", from_ranks)
        from_json = quillex_core.BPETokenizer.from_hf_json(str(paths["tokenizer_json"]))
        show_bpe("from_hf_json(sample.tokenizer.json)", from_json)
        empty = quillex_core.BPETokenizer()
        print(f"  BPETokenizer() is_loaded={empty.is_loaded()}: numbers the words instead")
        print(f"    ids     {empty.encode(TEXT)}")

        if hasattr(quillex_core, "WordPieceTokenizer"):
            print("\nWordPieceTokenizer(sample_vocab.txt)")
            wordpiece = quillex_core.WordPieceTokenizer(str(paths["vocab_txt"]))
            lowered = TEXT.lower().replace(",", "").replace(".", "")
            ids = wordpiece.encode(lowered)
            print(f"    text    {lowered!r}")
            print(f"    ids     {ids}")
            print(f"    decoded {wordpiece.decode(ids)!r}")
            print(f"    count   {wordpiece.count(lowered)}")

    if hasattr(quillex_core, "Compressor"):
        compressor = quillex_core.Compressor()
        prose = (
            "Please note that,   in order to ship  as soon as possible,\n\n\nwe will make sure that the library works."
        )
        short = compressor.compress(prose)
        print("\nCompressor")
        print(f"    input       {prose!r}")
        print(f"    compress    {short!r}")
        print(f"    decompress  {compressor.decompress(short)!r}")


if __name__ == "__main__":
    main()
