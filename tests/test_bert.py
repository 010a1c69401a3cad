"""quillex.bert.normalize against HuggingFace's own BERT normaliser and
pre-tokenizer, and normalize + the engine's WordPiece against HuggingFace's
whole BERT pipeline: on hard cases, on every code point, and on random text."""

from __future__ import annotations

import random
from pathlib import Path

import pytest

import quillex_core
from quillex.bert import normalize

tokenizers = pytest.importorskip("tokenizers")
hypothesis = pytest.importorskip("hypothesis")
st = hypothesis.strategies

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]


def hf_words(text: str, lowercase: bool) -> list[str]:
    """The words HuggingFace's BERT normaliser and pre-tokenizer make of `text`."""
    normalizer = tokenizers.normalizers.BertNormalizer(lowercase=lowercase)
    pre_tokenizer = tokenizers.pre_tokenizers.BertPreTokenizer()
    return [word for word, _ in pre_tokenizer.pre_tokenize_str(normalizer.normalize_str(text))]


def our_words(text: str, lowercase: bool) -> list[str]:
    normalized = normalize(text, lowercase=lowercase)
    return normalized.split(" ") if normalized else []


# Each case names what it probes; the expected words are HuggingFace's.
HARD_CASES = {
    "accents": "Héllo Wörld, naïve café — résumé Ångström ÆØÅ İstanbul ß ẞ ǅ",
    "decomposed accents": "e\u0301 a\u0316\u0301 o\u0301\u0316 \u0301alone",
    "greek sigma": "ΟΔΥΣΣΕΥΣ Σ ΣΑ όσος ς",
    "cjk": "東京タワーは333m。中文字符한국어𠀋𪚲 漢字かな",
    "cjk compatibility": "\uf900\ufa0e\U0002f800 x\u4e00y",
    "control characters": "a\x00b\x01c\x7fd\x85e\x9ff\u200bg\u200dh\ufeffi\ufffdj\ue000k\U000e0041l",
    "whitespace kinds": "a\tb\nc\rd\x0be\x0cf\xa0g\u1680h\u2002i\u2028j\u202fk\u205fl\u3000m\x1cn\x1fo",
    "ascii punctuation": "a!b\"c#d$e%f&g'h(i)j*k+l,m-n.o/p:q;r<s=t>u?v@w[x\\y]z^_`{|}~end",
    "unicode punctuation": "«quote» ¿qué? ¡sí! „x“ ‘y’ §5 ¶ · ‐ – — … ‰ ※ 、。「」 ؟ ۔ ።",
    "symbols are not punctuation": "© ® ™ ° ± × ÷ € £ ¥ ¢ ¤ ¦ ¨ ¬ ¯ ´ ¸ → ∑ √ ∞ ♥ 😀 👍🏽",
    "digits and scripts": "٣٤ ४२ １２３ ⅷ ² ½ Привет мир Ελληνικά עברית العربية हिन्दी ไทย ქართული",
    "newer letters": "\u1c89\ua7cb\ua7dc\U00010d50\U00016ea0 \U00011938\U00011935\U00011930",
    "empty and blank": " \t\n \u3000 ",
}


@pytest.mark.parametrize("lowercase", [True, False], ids=["uncased", "cased"])
@pytest.mark.parametrize("text", HARD_CASES.values(), ids=HARD_CASES.keys())
def test_hard_cases_give_huggingface_words(text: str, lowercase: bool) -> None:
    assert our_words(text, lowercase) == hf_words(text, lowercase)


@pytest.mark.exhaustive
@pytest.mark.parametrize("lowercase", [True, False], ids=["uncased", "cased"])
def test_every_code_point_gives_huggingface_words(lowercase: bool) -> None:
    # Every code point once in words of eight: first beside its neighbours in
    # code point order (marks next to marks of their block), then beside
    # random others (marks after letters, controls between marks, ...).
    points = [chr(cp) for cp in range(0x110000) if not 0xD800 <= cp < 0xE000]
    shuffled = random.Random(3).sample(points, len(points))
    for order in (points, shuffled):
        text = " ".join("".join(order[i : i + 8]) for i in range(0, len(order), 8))
        ours, theirs = our_words(text, lowercase), hf_words(text, lowercase)
        if ours != theirs:
            first = next(i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b)
            pytest.fail(f"word {first}: {ours[first:first + 3]!r} != {theirs[first:first + 3]!r}")
        assert len(ours) == len(theirs)


# --- ids through the whole pipeline --------------------------------------------


@pytest.fixture(scope="module")
def vocab(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A small BERT-style vocabulary: the specials where BERT has them, then
    words, continuation pieces and single characters of the texts below."""
    lines = ["[PAD]", *(f"[unused{i}]" for i in range(99)), "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
    words = ["hello", "world", "naive", "cafe", "un", "##aff", "##able", "the", "##s", "ing", "##ing", "a", "##a"]
    chars = sorted(set("abcdefghijklmnopqrstuvwxyz0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~éσς東京中文«»¿¡…"))
    lines += words + chars + [f"##{c}" for c in chars if c.isalnum()]
    path = tmp_path_factory.mktemp("bert") / "vocab.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def hf_pipeline(vocab: Path, lowercase: bool):  # type: ignore[no-untyped-def]
    """HuggingFace's BERT tokenizer as bert-base-uncased's tokenizer.json sets
    it up, without the [CLS] ... [SEP] post-processor."""
    model = tokenizers.models.WordPiece.from_file(str(vocab), unk_token="[UNK]", max_input_chars_per_word=100)
    pipeline = tokenizers.Tokenizer(model)
    pipeline.normalizer = tokenizers.normalizers.BertNormalizer(lowercase=lowercase)
    pipeline.pre_tokenizer = tokenizers.pre_tokenizers.BertPreTokenizer()
    pipeline.add_special_tokens([tokenizers.AddedToken(s, special=True, normalized=False) for s in SPECIALS])
    return pipeline


@pytest.fixture(scope="module")
def pipelines(vocab: Path):  # type: ignore[no-untyped-def]
    engine = quillex_core.WordPieceTokenizer(str(vocab))
    return {
        lowercase: (engine, hf_pipeline(vocab, lowercase)) for lowercase in (True, False)
    }


def assert_same_ids(pipelines, text: str, lowercase: bool) -> None:  # type: ignore[no-untyped-def]
    engine, hf = pipelines[lowercase]
    assert engine.encode(normalize(text, lowercase=lowercase)) == hf.encode(text, add_special_tokens=False).ids


@pytest.mark.parametrize("lowercase", [True, False], ids=["uncased", "cased"])
@pytest.mark.parametrize(
    "text",
    [
        "[CLS] Hello world [SEP] naive [MASK]",  # specials as the peer matches them, before normalising
        "x[SEP]y [SEP][SEP] [sep] [ CLS ] [Cls] [SEP",  # only the exact spelling is special
        "\u0301[UNK]\x00",
        "a" * 100 + " " + "a" * 101,  # the peer's limit: 100 characters a word
        "é" * 100 + " " + "e\u0301" * 60,  # counted after normalising (120 characters when cased)
        "東" * 101 + "x" * 101 + "," + "x" * 100,  # CJK and punctuation cut a long run into short words
        "Unaffable hellos; the café's Naïve world!",
    ],
)
def test_ids_match_the_huggingface_pipeline(pipelines, text: str, lowercase: bool) -> None:  # type: ignore[no-untyped-def]
    assert_same_ids(pipelines, text, lowercase)


def test_a_long_word_is_one_unknown_token(pipelines) -> None:  # type: ignore[no-untyped-def]
    engine, _ = pipelines[True]
    assert engine.encode(normalize("a" * 101 + " hello")) == [100, engine.encode("hello")[0]]
    assert normalize("a" * 101) == "[UNK]"


_TRICKY = list(
    "éeE\u0301\u0316ΣσςİıßẞǅÆ東京\U00020000\U0002f800[]SEPCLSUNK,.!?¿«»-_'\" \t\n\r\x0b\x0c\x85\xa0\u3000\u200b\x00"
    "\ufffd\ue000\U00011938\u1c89\U00010d50😀"
)
_TEXT = st.text(alphabet=st.one_of(st.sampled_from(_TRICKY), st.characters(exclude_categories=["Cs"])), max_size=300)


@hypothesis.settings(max_examples=400, deadline=None, derandomize=True)
@hypothesis.given(text=_TEXT, lowercase=st.booleans())
def test_random_text_gives_huggingface_ids_and_words(pipelines, text: str, lowercase: bool) -> None:  # type: ignore[no-untyped-def]
    assert_same_ids(pipelines, text, lowercase)
    if "[" not in text:  # the plain normaliser knows no special tokens
        assert our_words(text, lowercase) == [w if len(w) <= 100 else "[UNK]" for w in hf_words(text, lowercase)]
    # The same inside plain English, which takes the other way through
    # normalize (non-ASCII runs cut out, handled apart, put back).
    prose = "The quick brown fox jumps over the lazy dog. " * 400
    assert_same_ids(pipelines, prose + text + prose, lowercase)


def test_random_documents_of_mixed_scripts(pipelines) -> None:  # type: ignore[no-untyped-def]
    # Longer texts than the random strings above, mostly one script at a
    # time, so that each bulk pass sees long runs of its kind.
    rng = random.Random(11)
    blocks = [(0x20, 0x7E), (0xA0, 0x24F), (0x370, 0x3FF), (0x400, 0x4FF), (0x590, 0x6FF), (0x900, 0x97F),
              (0xE00, 0xE7F), (0x3040, 0x30FF), (0x4E00, 0x4FFF), (0xAC00, 0xAD00), (0x1F300, 0x1F6FF)]
    for _ in range(20):
        parts = []
        for _ in range(rng.randint(1, 40)):
            first, last = rng.choice(blocks)
            parts.append("".join(chr(rng.randint(first, last)) for _ in range(rng.randint(1, 30))))
            parts.append(rng.choice([" ", "  ", "\n", ", ", "", "[SEP]"]))
        text = "".join(parts)
        for lowercase in (True, False):
            assert_same_ids(pipelines, text, lowercase)
