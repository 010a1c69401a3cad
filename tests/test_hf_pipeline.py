"""tokenizer.json pipelines against HuggingFace tokenizers 0.23, the reference.

One table builds a small file for each pipeline step and option and checks
ids (add_special_tokens=False) and decode on texts chosen to reach it; the
test files of hf_files get hypothesis texts; refusals name the file and the
component.
"""

from __future__ import annotations

import json
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import hf_files
import quillex
from quillex.hf_pipeline import TokenizerJsonError, build_core, read_pipeline

tokenizers = pytest.importorskip("tokenizers")

DATA = Path(__file__).resolve().parent.parent.parent / "shared" / "data"

TEXTS = [
    "",
    "Hello world",
    "  leading and trailing  ",
    "tabs\tand\nnew lines\n\n\r\n end",
    "don't STOP'S we'll I'D",
    "digits 1234567 ½ ² ① ١٢٣",
    "punctuation!!! ... ?! (x) [y] {z} -- — «»",
    "Café naïve ÅNGSTRÖM Straße ǅ ΣΑΣ İ",
    "e\u0301 a\u0308\u0323 \u1e0b\u0323 ﬁ ㌀ Ⅸ",
    "日本語のテキスト 中文，标点！ 한국어",
    "emoji 😀🎉👍🏽 and \u00a0nbsp\u3000wide",
    "▁already▁metaspaced ▁ x",
    "<s>special</s> at <s> and<unk>",
    "[MASK] a[MASK]b [MASK]!",
    hf_files.MULTILINGUAL,
]


def roundtrip_json(tokenizer: object) -> dict:
    return json.loads(tokenizer.to_str())  # type: ignore[attr-defined]


@pytest.fixture(scope="session")
def char_model() -> dict:
    """A small character-level BPE with Llama's byte tokens and <unk>."""
    folder = Path(__import__("tempfile").mkdtemp())
    return json.loads(hf_files.metaspace_fallback(folder, vocab_size=600).read_text(encoding="utf-8"))["model"]


@pytest.fixture(scope="session")
def byte_model() -> dict:
    from tokenizers import Tokenizer, models, pre_tokenizers, trainers

    tokenizer = Tokenizer(models.BPE())
    tokenizer.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False)
    trainer = trainers.BpeTrainer(
        vocab_size=800, initial_alphabet=pre_tokenizers.ByteLevel.alphabet(), show_progress=False
    )
    tokenizer.train_from_iterator([hf_files.training_text(40_000)], trainer)
    return roundtrip_json(tokenizer)["model"]


def write_file(folder: Path, model: dict, **parts: object) -> Path:
    document = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": parts.pop("added_tokens", []),
        "normalizer": parts.pop("normalizer", None),
        "pre_tokenizer": parts.pop("pre_tokenizer", None),
        "post_processor": None,
        "decoder": parts.pop("decoder", None),
        "model": {**model, **parts},
    }
    path = folder / "tokenizer.json"
    path.write_text(json.dumps(document, ensure_ascii=False), encoding="utf-8")
    return path


def load_both(path: Path) -> tuple[quillex.Encoding, object]:
    from tokenizers import Tokenizer

    return quillex.Encoding.from_hf_json(path), Tokenizer.from_file(str(path))


def assert_same(path: Path, texts: list[str]) -> None:
    ours, theirs = load_both(path)
    for text in texts:
        expected = theirs.encode(text, add_special_tokens=False).ids
        assert ours.encode(text, allowed_special="all") == expected, text
        assert ours.decode(expected) == theirs.decode(expected, skip_special_tokens=False), text


def regex(pattern: str) -> dict:
    return {"Regex": pattern}


def split(pattern: dict, behavior: str = "Isolated", invert: bool = False) -> dict:
    return {"type": "Split", "pattern": pattern, "behavior": behavior, "invert": invert}


def sequence(kind: str, key: str, *steps: dict) -> dict:
    return {"type": "Sequence", key: list(steps)}


BYTE_LEVEL = {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True}
BYTE_LEVEL_DECODER = {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True}
METASPACE = {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": True}
LLAMA2_DECODER = sequence(
    "decoder",
    "decoders",
    {"type": "Replace", "pattern": {"String": "▁"}, "content": " "},
    {"type": "ByteFallback"},
    {"type": "Fuse"},
    {"type": "Strip", "content": " ", "start": 1, "stop": 0},
)


def added(content: str, special: bool = False, **flags: bool) -> dict:
    return {
        "id": 0,
        "content": content,
        "single_word": flags.get("single_word", False),
        "lstrip": flags.get("lstrip", False),
        "rstrip": flags.get("rstrip", False),
        "normalized": flags.get("normalized", not special),
        "special": special,
    }


# (name, model: "char" or "byte", parts of the file)
CASES = [
    # normalizers, on the character-level model
    ("NFC", "char", {"normalizer": {"type": "NFC"}, "pre_tokenizer": METASPACE}),
    ("NFD", "char", {"normalizer": {"type": "NFD"}, "pre_tokenizer": METASPACE}),
    ("NFKC", "char", {"normalizer": {"type": "NFKC"}, "pre_tokenizer": METASPACE}),
    ("NFKD", "char", {"normalizer": {"type": "NFKD"}, "pre_tokenizer": METASPACE}),
    ("Lowercase", "char", {"normalizer": {"type": "Lowercase"}, "pre_tokenizer": METASPACE}),
    ("Strip both", "char", {"normalizer": {"type": "Strip", "strip_left": True, "strip_right": True}}),
    ("Strip right", "char", {"normalizer": {"type": "Strip", "strip_left": False, "strip_right": True}}),
    (
        "Llama 2 normalizer",
        "char",
        {
            "normalizer": sequence(
                "normalizer",
                "normalizers",
                {"type": "Prepend", "prepend": "▁"},
                {"type": "Replace", "pattern": {"String": " "}, "content": "▁"},
            ),
            "decoder": LLAMA2_DECODER,
        },
    ),
    (
        "Replace regex",
        "char",
        {
            "normalizer": {"type": "Replace", "pattern": regex(r"\s+"), "content": " "},
            "pre_tokenizer": METASPACE,
        },
    ),
    (
        "Replace empty matches",
        "char",
        {
            "normalizer": {"type": "Replace", "pattern": regex(r"x*"), "content": "-"},
            "pre_tokenizer": METASPACE,
        },
    ),
    (
        "NFKC then Lowercase",
        "char",
        {
            "normalizer": sequence("normalizer", "normalizers", {"type": "NFKC"}, {"type": "Lowercase"}),
            "pre_tokenizer": sequence("pre_tokenizer", "pretokenizers", {"type": "Whitespace"}),
        },
    ),
    # pre-tokenizers
    (
        "Metaspace first, no split",
        "char",
        {
            "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "first", "split": False},
            "decoder": LLAMA2_DECODER,
        },
    ),
    (
        "Metaspace never",
        "char",
        {
            "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never", "split": True},
            "decoder": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never", "split": True},
        },
    ),
    (
        "Metaspace legacy add_prefix_space",
        "char",
        {
            "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "add_prefix_space": True},
            "decoder": {"type": "Metaspace", "replacement": "▁", "add_prefix_space": True},
        },
    ),
    ("Whitespace", "char", {"pre_tokenizer": {"type": "Whitespace"}}),
    ("WhitespaceSplit", "char", {"pre_tokenizer": {"type": "WhitespaceSplit"}}),
    (
        "Digits grouped",
        "char",
        {"pre_tokenizer": sequence("p", "pretokenizers", {"type": "Digits", "individual_digits": False}, METASPACE)},
    ),
    ("Digits one by one", "char", {"pre_tokenizer": {"type": "Digits", "individual_digits": True}}),
    *[
        (f"Punctuation {behavior}", "char", {"pre_tokenizer": {"type": "Punctuation", "behavior": behavior}})
        for behavior in ("Removed", "Isolated", "MergedWithPrevious", "MergedWithNext", "Contiguous")
    ],
    *[
        (
            f"Split string {behavior}{' inverted' if invert else ''}",
            "char",
            {"pre_tokenizer": split({"String": " "}, behavior, invert)},
        )
        for behavior in ("Removed", "Isolated", "MergedWithPrevious", "MergedWithNext", "Contiguous")
        for invert in (False, True)
    ],
    (
        "Split regex Removed inverted (CLIP)",
        "char",
        {
            "pre_tokenizer": split(
                regex(r"'s|'t|'re|'ve|'m|'ll|'d|[\p{L}]+|[\p{N}]|[^\s\p{L}\p{N}]+"), "Removed", True
            ),
        },
    ),
    (
        "Split regex with classes",
        "char",
        {
            "pre_tokenizer": split(regex(r"[一-龥぀-ゟ゠-ヿ]+|\d+|\w+|\h+|\S"), "Isolated"),
        },
    ),
    (
        "Split regex with braces that are no interval",
        "char",
        {"pre_tokenizer": split(regex(r"\w{2,}|a{b|\d{,2}|\{|[()]{1}"), "Contiguous")},
    ),
    (
        "Split regex anchors and boundaries",
        "char",
        {
            "pre_tokenizer": split(regex(r"^\w|\b\w{2}|.$|\s{,2}"), "MergedWithNext"),
        },
    ),
    # byte-level pipelines
    ("ByteLevel (GPT-2)", "byte", {"pre_tokenizer": BYTE_LEVEL, "decoder": BYTE_LEVEL_DECODER}),
    (
        "ByteLevel prefix space",
        "byte",
        {
            "pre_tokenizer": {**BYTE_LEVEL, "add_prefix_space": True},
            "decoder": BYTE_LEVEL_DECODER,
        },
    ),
    (
        "Split then ByteLevel (Llama 3)",
        "byte",
        {
            "pre_tokenizer": sequence(
                "p", "pretokenizers", split(regex(hf_files.LLAMA3_PATTERN)), {**BYTE_LEVEL, "use_regex": False}
            ),
            "decoder": BYTE_LEVEL_DECODER,
            "ignore_merges": True,
        },
    ),
    (
        "Digits then ByteLevel with prefix",
        "byte",
        {
            "pre_tokenizer": sequence(
                "p",
                "pretokenizers",
                {"type": "Digits", "individual_digits": True},
                {**BYTE_LEVEL, "add_prefix_space": True},
            ),
            "decoder": BYTE_LEVEL_DECODER,
        },
    ),
    (
        "NFKC Lowercase ByteLevel",
        "byte",
        {
            "normalizer": sequence("n", "normalizers", {"type": "NFKC"}, {"type": "Lowercase"}),
            "pre_tokenizer": BYTE_LEVEL,
            "decoder": BYTE_LEVEL_DECODER,
        },
    ),
    ("ByteLevel without decoder", "byte", {"pre_tokenizer": BYTE_LEVEL}),
    # model options
    (
        "no unk, no fallback: unknown characters dropped",
        "char",
        {
            "pre_tokenizer": METASPACE,
            "unk_token": None,
            "byte_fallback": False,
        },
    ),
    ("unk not fused", "char", {"pre_tokenizer": METASPACE, "byte_fallback": False, "fuse_unk": False}),
    ("unk fused, no fallback", "char", {"pre_tokenizer": METASPACE, "byte_fallback": False, "fuse_unk": True}),
    ("ignore_merges", "char", {"pre_tokenizer": METASPACE, "ignore_merges": True}),
    ("ignore_merges, no unk: whole words looked up before unknown characters go", "char", {
        "pre_tokenizer": METASPACE, "ignore_merges": True, "unk_token": None, "byte_fallback": False,
        "vocab_extra": ["▁Straße", "▁日本語のテキスト"],
    }),
    ("merges as strings", "char", {"pre_tokenizer": METASPACE, "as_strings": True}),
    # added tokens
    (
        "added tokens: special, lstrip, rstrip, single_word",
        "char",
        {
            "pre_tokenizer": METASPACE,
            "decoder": LLAMA2_DECODER,
            "added_tokens": [
                added("<s>", True),
                added("</s>", True),
                added("[MASK]", True, lstrip=True, rstrip=True),
                added("and", single_word=True),
                added("at", lstrip=True),
            ],
        },
    ),
    (
        "added tokens matched after the normalizer",
        "char",
        {
            "normalizer": {"type": "Lowercase"},
            "pre_tokenizer": METASPACE,
            "added_tokens": [
                added("HELLO", normalized=True),
                added("Straße", normalized=False),
                added("<S>", True, normalized=True),
            ],
        },
    ),
    (
        "added tokens on a byte-level file",
        "byte",
        {
            "pre_tokenizer": BYTE_LEVEL,
            "decoder": BYTE_LEVEL_DECODER,
            "added_tokens": [added("<|endoftext|>", True), added(" world", single_word=True), added("中文")],
        },
    ),
]


@pytest.mark.parametrize(("name", "kind", "parts"), CASES, ids=[case[0] for case in CASES])
def test_step_gives_huggingfaces_ids_and_text(name, kind, parts, char_model, byte_model, tmp_path):
    model = dict(char_model if kind == "char" else byte_model)
    parts = dict(parts)
    if parts.pop("as_strings", False):
        model["merges"] = [f"{a} {b}" for a, b in model["merges"]]
    for token in parts.pop("vocab_extra", []):
        model["vocab"] = {**model["vocab"], token: len(model["vocab"])}
    path = write_file(tmp_path, model, **parts)
    assert_same(path, TEXTS)


# --- the test files, with hypothesis texts ----------------------------------------

_FRAGMENTS = [
    "<|eot_id|>",
    "<|endoftext|>",
    "<s>",
    "</s>",
    "<unk>",
    "<|im_end|>",
    " ",
    "  ",
    "\n",
    "\r\n",
    "\t",
    "'s",
    "'LL",
    "123",
    "4567",
    "é",
    "e\u0301",
    "Σ",
    "İ",
    "ﬁ",
    "中文",
    "😀",
    "▁",
    "\u00a0",
    "\u3000",
    "<0x41>",
    "!!",
    "...",
]
TEXT = st.lists(st.one_of(st.sampled_from(_FRAGMENTS), st.text(max_size=12)), max_size=12).map("".join)


def _test_file(name: str, folder: Path) -> Path:
    if name == "llama3":
        rank_file = DATA / "cl100k_base.tiktoken"
        if not rank_file.is_file():
            pytest.skip(f"{rank_file} is not there")
        return hf_files.llama3_style(folder, rank_file)
    if name == "gpt2":
        path = DATA / "gpt2-bytelevel.tokenizer.json"
        if not path.is_file():
            pytest.skip(f"{path} is not there")
        return path
    return {"qwen": hf_files.qwen_style, "metaspace": hf_files.metaspace_fallback}[name](folder)


@pytest.fixture(scope="session", params=["llama3", "qwen", "metaspace", "gpt2"])
def test_file(request, tmp_path_factory):
    path = _test_file(request.param, tmp_path_factory.mktemp(request.param))
    return load_both(path)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(text=TEXT)
def test_test_files_agree_with_huggingface(test_file, text):
    ours, theirs = test_file
    expected = theirs.encode(text, add_special_tokens=False).ids
    assert ours.encode(text, allowed_special="all") == expected
    assert ours.decode(expected) == theirs.decode(expected, skip_special_tokens=False)
    theirs.encode_special_tokens = True
    try:
        assert ours.encode_ordinary(text) == theirs.encode(text, add_special_tokens=False).ids
    finally:
        theirs.encode_special_tokens = False


def test_test_files_agree_on_real_text(test_file):
    ours, theirs = test_file
    texts = [hf_files.training_text(30_000)]
    for name in ("english.txt", "code.txt", "multilingual.txt"):
        path = DATA / "corpus" / name
        if path.is_file():
            texts.append(path.read_text(encoding="utf-8")[:200_000])
    for text in texts:
        expected = theirs.encode(text, add_special_tokens=False).ids
        assert ours.encode(text, allowed_special="all") == expected
        assert ours.decode(expected) == theirs.decode(expected, skip_special_tokens=False)
        lines = text.splitlines()
        assert ours.encode_batch(lines, allowed_special="all", num_threads=2) == [
            encoding.ids for encoding in theirs.encode_batch(lines, add_special_tokens=False)
        ]


# --- special tokens, as quillex.Encoding treats the published ones -------------------


def test_special_tokens_follow_tiktokens_rules(char_model, tmp_path):
    path = write_file(
        tmp_path,
        char_model,
        pre_tokenizer=METASPACE,
        added_tokens=[added("<s>", True), added("</s>", True), added("[X]")],
    )
    ours, theirs = load_both(path)
    text = "a<s>b[X]c</s>"
    with pytest.raises(ValueError, match="disallowed special token '<s>'"):
        ours.encode(text)
    assert ours.encode(text, allowed_special="all") == theirs.encode(text, add_special_tokens=False).ids
    # Not allowed: ordinary text, as HuggingFace's encode_special_tokens makes it;
    # the added token that is not special is always found.
    theirs.encode_special_tokens = True
    assert ours.encode(text, disallowed_special=()) == theirs.encode(text, add_special_tokens=False).ids
    assert ours.encode_ordinary(text) == theirs.encode(text, add_special_tokens=False).ids
    one = ours.encode(text, allowed_special={"<s>"}, disallowed_special=())
    assert one.count(theirs.token_to_id("<s>")) == 1 and theirs.token_to_id("</s>") not in one
    assert ours.count(text, allowed_special="all") == len(ours.encode(text, allowed_special="all"))


def test_encoding_of_a_tokenizer_json_pickles_and_names_itself(char_model, tmp_path):
    import pickle

    path = write_file(tmp_path, char_model, pre_tokenizer=METASPACE, added_tokens=[added("<s>", True)])
    encoding, theirs = load_both(path)
    assert isinstance(encoding, quillex.Encoding) and encoding.name == "tokenizer.json"
    assert encoding.special_tokens_set == {"<s>"} and encoding.n_vocab == theirs.get_vocab_size()
    copy = pickle.loads(pickle.dumps(encoding))
    text = "<s>héllo wörld"
    assert copy.encode(text, allowed_special="all") == theirs.encode(text, add_special_tokens=False).ids
    with pytest.raises(ValueError, match=r"tokenizer\.json"):
        encoding.encode_with_unstable("hello")


# --- what is refused ---------------------------------------------------------------

REFUSED = [
    ("WordPiece", {"model": {"type": "WordPiece", "vocab": {"a": 0}, "unk_token": "a"}}, "quillex.bert"),
    ("Unigram", {"model": {"type": "Unigram", "vocab": [["a", 0.0]]}}, "Unigram"),
    ("dropout", {"dropout": 0.1}, "dropout"),
    ("prefix", {"continuing_subword_prefix": "##"}, "continuing_subword_prefix"),
    ("normalizer", {"normalizer": {"type": "BertNormalizer"}}, "BertNormalizer"),
    ("pre-tokenizer", {"pre_tokenizer": {"type": "BertPreTokenizer"}}, "BertPreTokenizer"),
    ("decoder", {"decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True}}, "decoder WordPiece"),
    ("after ByteLevel", {"pre_tokenizer": sequence("p", "pretokenizers", BYTE_LEVEL, METASPACE)}, "after ByteLevel"),
    ("script property", {"pre_tokenizer": split(regex(r"\p{Han}+"))}, "Han"),
    ("case-folded class", {"pre_tokenizer": split(regex(r"(?i)[a-z]+"))}, "(?i)"),
    ("truncation", {"truncation": {"max_length": 8}}, "truncation"),
    (
        "Metaspace first after Strip",
        {
            "normalizer": {"type": "Strip", "strip_left": True, "strip_right": False},
            "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "first", "split": True},
        },
        "Strip",
    ),
    ("merge of an unknown token", {"merges": [["▁", "zzzz"]]}, "zzzz"),
]


@pytest.mark.parametrize(("name", "change", "named"), REFUSED, ids=[case[0] for case in REFUSED])
def test_what_cannot_be_reproduced_is_refused_by_name(name, change, named, char_model, tmp_path):
    change = dict(change)
    top = {key: change.pop(key) for key in ("truncation",) if key in change}
    model = change.pop("model", char_model)
    path = write_file(tmp_path, model, **change)
    if top:
        document = json.loads(path.read_text(encoding="utf-8"))
        document.update(top)
        path.write_text(json.dumps(document), encoding="utf-8")
    with pytest.raises(TokenizerJsonError) as refused:
        build_core(read_pipeline(path), path)
    assert str(path) in str(refused.value) and named in str(refused.value)


@given(
    st.recursive(
        st.one_of(st.none(), st.booleans(), st.integers(-5, 2**40), st.text(max_size=8)),
        lambda inner: st.one_of(
            st.lists(inner, max_size=4),
            st.dictionaries(
                st.sampled_from(
                    [
                        "type",
                        "model",
                        "vocab",
                        "merges",
                        "pattern",
                        "Regex",
                        "String",
                        "normalizer",
                        "pre_tokenizer",
                        "decoder",
                        "added_tokens",
                        "content",
                        "id",
                        "pretokenizers",
                        "behavior",
                        "replacement",
                    ]
                ),
                inner,
                max_size=5,
            ),
        ),
        max_leaves=20,
    )
)
@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
def test_hostile_json_is_refused_cleanly(tmp_path, document):
    path = tmp_path / "hostile.json"
    path.write_text(json.dumps(document), encoding="utf-8")
    try:
        build_core(read_pipeline(path), path)
    except TokenizerJsonError as error:
        assert str(path) in str(error)


# --- the command -------------------------------------------------------------------


def run_quillex(*args: str, stdin: str = "") -> tuple[int, str, str]:
    import subprocess
    import sys

    done = subprocess.run(
        [sys.executable, "-m", "quillex", *args], input=stdin.encode(), capture_output=True, check=False
    )
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def test_command_runs_the_files_pipeline(char_model, tmp_path):
    # Merges as strings, the form quillex_core's own loader reads.
    char_model = {**char_model, "merges": [f"{a} {b}" for a, b in char_model["merges"]]}
    path = write_file(
        tmp_path, char_model, pre_tokenizer=METASPACE, decoder=LLAMA2_DECODER, added_tokens=[added("<s>", True)]
    )
    _, theirs = load_both(path)
    text = "<s>Hello wörld 😀"
    expected = theirs.encode(text, add_special_tokens=False).ids
    assert run_quillex("encode", "--vocab", str(path), stdin=text) == (0, " ".join(map(str, expected)) + "\n", "")
    assert run_quillex("count", "--vocab", str(path), stdin=text)[1] == f"{len(expected)}\n"
    decoded = theirs.decode(expected, skip_special_tokens=False)
    assert run_quillex("decode", "--vocab", str(path), stdin=" ".join(map(str, expected)))[1].rstrip("\n") == decoded
    # --fixed-rules: the module's own reading, tokens as spelled.
    import quillex_core

    fixed = quillex_core.BPETokenizer.from_hf_json(str(path)).encode(text)
    assert run_quillex("encode", "--fixed-rules", "--vocab", str(path), stdin=text)[1].split() == list(map(str, fixed))


def test_command_refuses_a_pipeline_it_cannot_reproduce(char_model, tmp_path):
    char_model = {**char_model, "merges": [f"{a} {b}" for a, b in char_model["merges"]]}
    path = write_file(tmp_path, char_model, pre_tokenizer={"type": "BertPreTokenizer"})
    status, out, err = run_quillex("count", "--vocab", str(path), stdin="hello")
    assert (status, out) == (1, "") and err.count("\n") == 1 and "BertPreTokenizer" in err and str(path) in err
    assert run_quillex("count", "--fixed-rules", "--vocab", str(path), stdin="hello")[0] == 0


def test_command_reads_a_file_without_pipeline_as_the_module_does(char_model, tmp_path):
    import quillex_core

    char_model = {**char_model, "merges": [f"{a} {b}" for a, b in char_model["merges"]]}
    path = write_file(tmp_path, char_model, added_tokens=[added("<s>", True)])
    expected = quillex_core.BPETokenizer.from_hf_json(str(path)).encode("▁hello <s>")
    assert run_quillex("encode", "--vocab", str(path), stdin="▁hello <s>")[1].split() == list(map(str, expected))
