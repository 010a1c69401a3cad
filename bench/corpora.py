"""The texts the BPE benchmarks run on: the three corpus files and two texts made from them.

The made texts are built at run time, the same bytes on every run and machine, so that
no further data file is kept: "cjk" from multilingual.txt, "mixed-script" from all three.
"""

from __future__ import annotations

import pathlib
import random

FILES = ("english", "code", "multilingual")
MADE = ("cjk", "mixed-script")

# Han (unified and compatibility ideographs, extension A), Hiragana, Katakana (with its
# phonetic extension and half-width forms) and Hangul (syllables and jamo). CJK
# punctuation such as 、 and 。 is deliberately left out: a line counts as CJK-heavy by
# its letters, not by its punctuation.
CJK_RANGES = (
    (0x1100, 0x11FF), (0x3040, 0x30FF), (0x3130, 0x318F), (0x31F0, 0x31FF), (0x3400, 0x4DBF),
    (0x4E00, 0x9FFF), (0xAC00, 0xD7AF), (0xF900, 0xFAFF), (0xFF66, 0xFF9F),
)
CJK_COPIES = 3
MIXED_SIZE = 1_000_000


def is_cjk(char: str) -> bool:
    code = ord(char)
    return any(low <= code <= high for low, high in CJK_RANGES)


def cjk_heavy(multilingual: str) -> str:
    """The lines of which more than half of the non-space characters are CJK, three times over.

    The first copy keeps the file's order; the others are the same lines shuffled with a
    fixed seed, so that the text is about 475 KB without one stretch following itself.
    """
    lines = []
    for line in multilingual.splitlines():
        visible = [char for char in line if not char.isspace()]
        if visible and 2 * sum(map(is_cjk, visible)) > len(visible):
            lines.append(line)
    copies = [lines]
    for seed in range(1, CJK_COPIES):
        shuffled = list(lines)
        random.Random(seed).shuffle(shuffled)
        copies.append(shuffled)
    return "".join(line + "\n" for copy in copies for line in copy)


def mixed_script(english: str, code: str, multilingual: str, size: int = MIXED_SIZE) -> str:
    """Lines that switch script mid-line, about `size` bytes of them.

    Line i is the i-th non-empty English line, a space and the i-th non-empty multilingual
    line (each list taken round and round); every third line also gets a space and the
    i-th non-empty code line, its indentation removed. Lines are added while the text is
    below `size` bytes.
    """
    sources = [[line.strip() for line in text.splitlines() if line.strip()] for text in (english, multilingual, code)]
    english_lines, multilingual_lines, code_lines = sources
    out, total, i = [], 0, 0
    while total < size:
        parts = [english_lines[i % len(english_lines)], multilingual_lines[i % len(multilingual_lines)]]
        if i % 3 == 2:
            parts.append(code_lines[i % len(code_lines)])
        line = " ".join(parts) + "\n"
        out.append(line)
        total += len(line.encode("utf-8"))
        i += 1
    return "".join(out)


def load(data: pathlib.Path) -> tuple[dict[str, str], list[pathlib.Path]]:
    """The texts by name, and the corpus files that are missing (texts made from them are left out)."""
    paths = {name: pathlib.Path(data) / "corpus" / f"{name}.txt" for name in FILES}
    texts = {name: path.read_text(encoding="utf-8") for name, path in paths.items() if path.exists()}
    missing = [path for name, path in paths.items() if name not in texts]
    if "multilingual" in texts:
        texts["cjk"] = cjk_heavy(texts["multilingual"])
    if all(name in texts for name in FILES):
        texts["mixed-script"] = mixed_script(texts["english"], texts["code"], texts["multilingual"])
    return texts, missing
