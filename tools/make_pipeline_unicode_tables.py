"""Writes the Unicode tables of the tokenizer.json pipelines (src/pipeline/unicode/).

HuggingFace tokenizers 0.23 reads characters with five different sets of
Unicode tables, one per library it builds on, and a pipeline gives its ids only
if each step uses the same version as the step it reproduces:

| step                                              | HF's source         | Unicode |
|---------------------------------------------------|---------------------|---------|
| NFC, NFD, NFKC, NFKD normalizers                  | unicode-normalization-alignments | 9.0 |
| Lowercase; Strip, WhitespaceSplit (White_Space); Digits (is_numeric) | Rust's char | 17.0 |
| Whitespace pre-tokenizer, added tokens' single_word (\\w) | Rust's regex   | 16.0    |
| ByteLevel's regex, Split and Replace regexes      | Oniguruma           | 16.0    |
| Punctuation pre-tokenizer                         | unicode_categories  | 8.0     |

(tests/test_hf_unicode.py checks every code point against the installed
tokenizers.) The sources here:
- Python 3.12's `unicodedata` (Unicode 15.0.0) for decompositions, combining
  classes, compositions and lower-case mappings, restricted to the code points
  assigned by the version a table needs, as listed in DerivedAge.txt;
  normalization is stable, so Unicode 9.0's NFC of a 9.0 string is 15.0's;
- DerivedAge.txt and PropList.txt (Other_Alphabetic, Join_Control) of Unicode
  15.0.0, from Debian's `unicode-data` package (/usr/share/unicode);
- the pinned `unicodedata2` 16.0.0 (the project's test dependency) for the
  general categories of 16.0, and `unicodedata2` 17.0.1, which this tool
  installs into a temporary folder, for 17.0's: is_numeric, and the lower-case
  mappings of the letters new since 15.0, taken by name ("X CAPITAL LETTER Y"
  lowers to "X SMALL LETTER Y"; the same rule gives Python's own mapping for
  all but a handful of the older capital letters, which the tool checks);
- Unicode 8.0's punctuation: 15.0's P categories on code points assigned by
  8.0, where two characters were still punctuation (U+166D and U+111C9 were
  Po then; 15.0 has them as So and Mn).

Run it from the project root (needs `apt-get install unicode-data`):
    .venv/bin/python tools/make_pipeline_unicode_tables.py
"""

from __future__ import annotations

import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unicodedata

import unicodedata2 as ucd16

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "src" / "pipeline" / "unicode"
UCD = pathlib.Path("/usr/share/unicode")
CODE_POINTS = 0x110000
BLOCK = 128

# Bits of a code point's properties; the same names and values as in
# src/pipeline/unicode/char_properties.h.
GENERAL_CATEGORY_MASK = 0x1F  # index into GENERAL_CATEGORIES, Unicode 16.0
REGEX_WORD = 1 << 5  # Rust regex \w, Unicode 16.0
NUMERIC = 1 << 6  # Rust char::is_numeric, Unicode 17.0
PUNCTUATION = 1 << 7  # HF's Punctuation pre-tokenizer: ASCII punctuation or Unicode 8.0's P
WHITE_SPACE = 1 << 8
NFD_STABLE = 1 << 9  # unchanged by NFD whatever surrounds it (Unicode 9.0)
NFKD_STABLE = 1 << 10
NFC_STABLE = 1 << 11
NFKC_STABLE = 1 << 12

GENERAL_CATEGORIES = [
    "Cn",
    "Lu",
    "Ll",
    "Lt",
    "Lm",
    "Lo",
    "Mn",
    "Mc",
    "Me",
    "Nd",
    "Nl",
    "No",
    "Pc",
    "Pd",
    "Ps",
    "Pe",
    "Pi",
    "Pf",
    "Po",
    "Sm",
    "Sc",
    "Sk",
    "So",
    "Zs",
    "Zl",
    "Zp",
    "Cc",
    "Cf",
    "Cs",
    "Co",
]
WHITE_SPACE_SET = frozenset(
    [9, 10, 11, 12, 13, 32, 133, 160, 5760, *range(8192, 8203), 8232, 8233, 8239, 8287, 12288]
)
ASCII_PUNCTUATION = frozenset(map(ord, "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"))
PUNCTUATION_IN_8_0 = frozenset([0x166D, 0x111C9])
NORMALIZATION_VERSION = (9, 0)
PUNCTUATION_VERSION = (8, 0)


def ranges_of(path: pathlib.Path, wanted: set[str] | None = None) -> dict[int, str]:
    """code point -> value of a UCD file of `range ; value` lines."""
    values: dict[int, str] = {}
    for line in path.read_text().splitlines():
        line = line.split("#")[0].strip()
        if not line:
            continue
        field, value = (part.strip() for part in line.split(";")[:2])
        if wanted is not None and value not in wanted:
            continue
        first, _, last = field.partition("..")
        for cp in range(int(first, 16), int(last or first, 16) + 1):
            values[cp] = value
    return values


def load_unicodedata2_17():
    folder = tempfile.mkdtemp()
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "-q", "--target", folder, "unicodedata2==17.0.1"], check=True
    )
    library = next(pathlib.Path(folder).glob("unicodedata2*.so"))
    found = importlib.util.spec_from_file_location("unicodedata2", library)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    assert module.unidata_version == "17.0.0", module.unidata_version
    return module


AGES = {cp: tuple(map(int, age.split("."))) for cp, age in ranges_of(UCD / "DerivedAge.txt").items()}
OTHER_ALPHABETIC = set(ranges_of(UCD / "PropList.txt", {"Other_Alphabetic", "Join_Control"}))


def assigned_by(cp: int, version: tuple[int, int]) -> bool:
    return cp in AGES and AGES[cp] <= version


def regex_word(cp: int) -> bool:
    ch = chr(cp)
    if cp in AGES:  # assigned by 15.0
        category = unicodedata.category(ch)
        return category[0] in "LM" or category in ("Nd", "Pc", "Nl") or cp in OTHER_ALPHABETIC
    category = ucd16.category(ch)
    return category[0] in "LM" or category in ("Nd", "Pc", "Nl")


def lower_case(ucd17) -> dict[int, str]:
    """code point -> its lower case (Rust's char::to_lowercase), where it differs."""
    mapping: dict[int, str] = {}
    agreed = disagreed = 0
    for cp in range(CODE_POINTS):
        if 0xD800 <= cp < 0xE000:
            continue
        ch = chr(cp)
        if cp in AGES:
            lower = ch.lower() if cp != 0x3A3 else "\u03c3"  # no final-sigma context for one character
            if lower != ch:
                mapping[cp] = lower
            name = unicodedata.name(ch, "")
            by_name = _lower_by_name(name, unicodedata)
            if by_name is not None and len(lower) == 1 and unicodedata.category(ch) == "Lu":
                agreed += by_name == lower
                disagreed += by_name != lower
            continue
        if ucd17.category(ch) in ("Lu", "Lt"):
            by_name = _lower_by_name(ucd17.name(ch, ""), ucd17)
            if by_name is not None:
                mapping[cp] = by_name
    # The rule by name holds for all but a few historical letters (U+018E
    # REVERSED E lowers to U+01DD TURNED E); the suite checks the new ones
    # against HuggingFace tokenizers.
    assert agreed > 900 and disagreed < 20, (agreed, disagreed)
    return mapping


def _lower_by_name(name: str, ucd) -> str | None:
    if " CAPITAL LETTER " not in name:
        return None
    try:
        return ucd.lookup(name.replace(" CAPITAL LETTER ", " SMALL LETTER "))
    except KeyError:
        return None


def normalization_data():
    """Unicode 9.0's combining classes, decompositions and compositions."""
    combining: dict[int, int] = {}
    decompositions: dict[int, tuple[bool, list[int]]] = {}
    for cp in range(CODE_POINTS):
        if not assigned_by(cp, NORMALIZATION_VERSION) or 0xAC00 <= cp <= 0xD7A3:
            continue
        ch = chr(cp)
        if unicodedata.combining(ch):
            combining[cp] = unicodedata.combining(ch)
        field = unicodedata.decomposition(ch)
        if field:
            compatibility = field.startswith("<")
            parts = field.split()[1:] if compatibility else field.split()
            decompositions[cp] = (compatibility, [int(part, 16) for part in parts])
    compositions: dict[tuple[int, int], int] = {}
    for cp, (compatibility, parts) in decompositions.items():
        if compatibility or len(parts) != 2:
            continue
        if unicodedata.normalize("NFC", chr(cp)) != chr(cp):  # excluded or singleton
            continue
        compositions[(parts[0], parts[1])] = cp
    return combining, decompositions, compositions


def stability_bits(combining, decompositions, compositions) -> dict[int, int]:
    second_of_pair = {second for _, second in compositions}
    bits: dict[int, int] = {}
    for cp in range(CODE_POINTS):
        stable = NFD_STABLE | NFKD_STABLE | NFC_STABLE | NFKC_STABLE
        if 0xAC00 <= cp <= 0xD7A3:
            stable = NFC_STABLE | NFKC_STABLE
            if (cp - 0xAC00) % 28 == 0:  # an LV syllable takes a trailing jamo
                stable = 0
        elif 0x1161 <= cp <= 0x1175 or 0x11A8 <= cp <= 0x11C2:  # jamo that compose with the one before
            stable = NFD_STABLE | NFKD_STABLE
        elif cp in combining:
            stable = 0
        else:
            if cp in decompositions:
                compatibility, _ = decompositions[cp]
                stable &= ~(NFKD_STABLE | NFKC_STABLE)
                if not compatibility:
                    stable &= ~NFD_STABLE
                ch = chr(cp)
                if unicodedata.normalize("NFC", ch) != ch:
                    stable &= ~NFC_STABLE
                if unicodedata.normalize("NFKC", ch) != ch:
                    stable &= ~NFKC_STABLE
            if cp in second_of_pair:
                stable &= ~(NFC_STABLE | NFKC_STABLE)
        bits[cp] = stable
    return bits


def property_bits(ucd17, stability: dict[int, int]) -> list[int]:
    table = []
    for cp in range(CODE_POINTS):
        if 0xD800 <= cp < 0xE000:
            table.append(GENERAL_CATEGORIES.index("Cs") | stability[cp])
            continue
        ch = chr(cp)
        bits = GENERAL_CATEGORIES.index(ucd16.category(ch))
        if regex_word(cp):
            bits |= REGEX_WORD
        if ucd17.category(ch)[0] == "N":
            bits |= NUMERIC
        if (
            cp in ASCII_PUNCTUATION
            or cp in PUNCTUATION_IN_8_0
            or (assigned_by(cp, PUNCTUATION_VERSION) and unicodedata.category(ch)[0] == "P")
        ):
            bits |= PUNCTUATION
        if cp in WHITE_SPACE_SET:
            bits |= WHITE_SPACE
        table.append(bits | stability[cp])
    return table


def two_stage(values: list[int]) -> tuple[list[int], list[int]]:
    blocks: dict[tuple[int, ...], int] = {}
    stage1 = []
    for first in range(0, CODE_POINTS, BLOCK):
        stage1.append(blocks.setdefault(tuple(values[first : first + BLOCK]), len(blocks)))
    stage2 = [value for block in blocks for value in block]
    return stage1, stage2


def c_array(values, per_line: int = 16) -> str:
    lines = []
    for at in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[at : at + per_line]) + ",")
    return "\n".join(lines)


HEADER = "// Generated by tools/make_pipeline_unicode_tables.py; do not edit.\n"


def write_properties(table: list[int]) -> None:
    stage1, stage2 = two_stage(table)
    assert len(stage2) // BLOCK <= 65536
    (OUT / "char_property_tables.cpp").write_text(
        HEADER
        + '#include "pipeline/unicode/char_properties.h"\n\n'
        + "namespace quillex::pipeline_unicode {\n\n"
        + f"const std::uint16_t kPropertyBlockOf[{len(stage1)}] = {{\n{c_array(stage1)}\n}};\n\n"
        + f"const std::uint16_t kPropertiesInBlock[{len(stage2)}] = {{\n{c_array(stage2)}\n}};\n\n"
        + "}  // namespace quillex::pipeline_unicode\n"
    )


def write_lowercase(mapping: dict[int, str]) -> None:
    single = sorted((cp, ord(lower)) for cp, lower in mapping.items() if len(lower) == 1)
    multi = sorted((cp, lower) for cp, lower in mapping.items() if len(lower) > 1)
    assert all(len(lower) <= 3 for _, lower in multi)
    multi_rows = ",\n".join(
        f"    {{{cp}, {{{', '.join(str(ord(c)) for c in lower.ljust(3, chr(0)))}}}}}" for cp, lower in multi
    )
    (OUT / "lowercase_tables.cpp").write_text(
        HEADER
        + '#include "pipeline/unicode/lowercase.h"\n\n'
        + "namespace quillex::pipeline_unicode {\n\n"
        + f"const std::uint32_t kLowerFrom[{len(single)}] = {{\n{c_array([cp for cp, _ in single], 12)}\n}};\n"
        + f"const std::uint32_t kLowerTo[{len(single)}] = {{\n{c_array([to for _, to in single], 12)}\n}};\n"
        + f"const std::size_t kLowerCount = {len(single)};\n\n"
        + f"const LongerLowerCase kLongerLowerCase[{len(multi)}] = {{\n{multi_rows}\n}};\n"
        + f"const std::size_t kLongerLowerCaseCount = {len(multi)};\n\n"
        + "}  // namespace quillex::pipeline_unicode\n"
    )


def write_normalization(combining, decompositions, compositions) -> None:
    ccc = sorted(combining.items())
    decomposed = sorted(decompositions.items())
    data: list[int] = []
    rows = []
    for cp, (compatibility, parts) in decomposed:
        rows.append((cp, len(data), len(parts), int(compatibility)))
        data.extend(parts)
    pairs = sorted(((first << 21) | second, composite) for (first, second), composite in compositions.items())
    (OUT / "normalization_tables.cpp").write_text(
        HEADER
        + '#include "pipeline/unicode/normalization_data.h"\n\n'
        + "namespace quillex::pipeline_unicode {\n\n"
        + f"const std::uint32_t kCombiningFrom[{len(ccc)}] = {{\n{c_array([cp for cp, _ in ccc], 12)}\n}};\n"
        + f"const std::uint8_t kCombiningClass[{len(ccc)}] = {{\n{c_array([c for _, c in ccc])}\n}};\n"
        + f"const std::size_t kCombiningCount = {len(ccc)};\n\n"
        + f"const Decomposition kDecompositions[{len(rows)}] = {{\n"
        + "\n".join("    {{{}, {}, {}, {}}},".format(*row) for row in rows)
        + "\n};\n"
        + f"const std::size_t kDecompositionCount = {len(rows)};\n"
        + f"const std::uint32_t kDecompositionData[{len(data)}] = {{\n{c_array(data, 12)}\n}};\n\n"
        + f"const std::uint64_t kCompositionPair[{len(pairs)}] = {{\n{c_array([p for p, _ in pairs], 8)}\n}};\n"
        + f"const std::uint32_t kComposite[{len(pairs)}] = {{\n{c_array([c for _, c in pairs], 12)}\n}};\n"
        + f"const std::size_t kCompositionCount = {len(pairs)};\n\n"
        + "}  // namespace quillex::pipeline_unicode\n"
    )


def main() -> None:
    assert unicodedata.unidata_version == "15.0.0", unicodedata.unidata_version
    assert ucd16.unidata_version == "16.0.0", ucd16.unidata_version
    ucd17 = load_unicodedata2_17()
    combining, decompositions, compositions = normalization_data()
    stability = stability_bits(combining, decompositions, compositions)
    write_properties(property_bits(ucd17, stability))
    write_lowercase(lower_case(ucd17))
    write_normalization(combining, decompositions, compositions)


if __name__ == "__main__":
    main()
