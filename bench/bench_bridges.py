"""How the engine's results compare with the tools users know, and the bridges that close the gaps.

Agreement rows (no timing): each vocabulary as a user would load it, against its
publisher's tool on the same file:
- the .tiktoken files against tiktoken's published encodings (the `pat_str` and special
  tokens of tiktoken_ext.openai_public, the ranks read from the local file and checked
  against the hash tiktoken pins);
- gpt2-bytelevel.tokenizer.json with `BPETokenizer.from_hf_json` against HuggingFace's
  pipeline for that file; then through the bridge, `quillex convert` to a rank file;
- bert-base-uncased.vocab.txt with `WordPieceTokenizer` against HuggingFace's BERT pipeline
  (BertNormalizer, BertPreTokenizer, WordPiece with its 100-character limit and the five
  special tokens, as bert-base-uncased's tokenizer.json sets it up, no [CLS]/[SEP]); then
  through the bridge, `quillex.bert.normalize` first.
"same ids" is the share of non-empty lines whose ids are identical (and whether the whole
corpus in one call gives identical ids); the note gives the token counts and their difference.

Bridge rows (timed): `quillex convert` of gpt2-bytelevel.tokenizer.json against the published
r50k_base.tiktoken, and normalize + WordPiece against HuggingFace's whole BERT pipeline, ids
checked identical before timing; `ratio` is HuggingFace's time over ours, normalisation counted.

Run: python bench/bench_bridges.py [DATA_DIR]   (prints the rows and the README summary)
"""

from __future__ import annotations

import hashlib
import os
import pathlib
import sys
import tempfile
import time

os.environ.setdefault("RAYON_NUM_THREADS", "1")
os.environ.setdefault("TOKENIZERS_PARALLELISM", "false")

import quillex_core  # noqa: E402
from bench_common import data_dir, markdown_table, mb_per_s, median_seconds, skip_row  # noqa: E402

from quillex.bert import SPECIAL_TOKENS, normalize  # noqa: E402
from quillex.convert import convert  # noqa: E402

CORPORA = ("english", "code", "multilingual")
COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")
AGREEMENT = "agreement"
BRIDGE = "bridges"


def published_encoding(tiktoken, name: str, data: pathlib.Path):
    """tiktoken's own encoding `name`, its ranks read from the local copy of the published file."""
    import tiktoken_ext.openai_public as public
    from tiktoken.load import load_tiktoken_bpe

    path = data / f"{name}.tiktoken"

    def local(url: str, expected_hash: str | None = None) -> dict[bytes, int]:
        if expected_hash and hashlib.sha256(path.read_bytes()).hexdigest() != expected_hash:
            raise ValueError(f"{path} is not the published {name}.tiktoken")
        return load_tiktoken_bpe(str(path))

    original = public.load_tiktoken_bpe
    public.load_tiktoken_bpe = local
    try:
        constructor = getattr(public, name)()
    finally:
        public.load_tiktoken_bpe = original
    return tiktoken.Encoding(constructor["name"], pat_str=constructor["pat_str"],
                             mergeable_ranks=constructor["mergeable_ranks"],
                             special_tokens=constructor["special_tokens"])


def hf_bert_pipeline(tokenizers, vocab: pathlib.Path):
    model = tokenizers.models.WordPiece.from_file(str(vocab), unk_token="[UNK]", max_input_chars_per_word=100)
    pipeline = tokenizers.Tokenizer(model)
    pipeline.normalizer = tokenizers.normalizers.BertNormalizer(lowercase=True)
    pipeline.pre_tokenizer = tokenizers.pre_tokenizers.BertPreTokenizer()
    pipeline.add_special_tokens([tokenizers.AddedToken(s, special=True, normalized=False) for s in SPECIAL_TOKENS])
    return pipeline


def agreement_row(case: str, tool: str, peer: str, text: str, ours, theirs, extra: str = "") -> dict:
    """How `ours` and `theirs` (text to ids) agree on a corpus: lines with identical ids, counts."""
    lines = [line for line in text.split("\n") if line.strip()]
    same_lines = sum(ours(line) == theirs(line) for line in lines)
    ours_ids, their_ids = ours(text), theirs(text)
    difference = (len(ours_ids) - len(their_ids)) / len(their_ids) * 100
    whole = "whole corpus identical" if ours_ids == their_ids else "whole corpus differs"
    return {"section": AGREEMENT, "case": case, "tool": tool, "MB/s": "", "ratio": "",
            "same ids": f"{same_lines / len(lines) * 100:.1f}% of {len(lines):,} lines; {whole}",
            "note": f"{len(ours_ids):,} tokens against {len(their_ids):,} from {peer}: {difference:+.2f}%{extra}",
            "difference %": difference, "identical": ours_ids == their_ids}


def rank_file_rows(tiktoken, data: pathlib.Path, corpora: dict[str, str]) -> list[dict]:
    rows = []
    for name in ("cl100k_base", "o200k_base", "r50k_base"):
        if not (data / f"{name}.tiktoken").exists():
            rows.append(skip_row(AGREEMENT, f"{name}.tiktoken missing"))
            continue
        ours = quillex_core.BPETokenizer.from_tiktoken_file(str(data / f"{name}.tiktoken"))
        peer = published_encoding(tiktoken, name, data)
        for corpus, text in corpora.items():
            rows.append(agreement_row(f"{name}, {corpus}.txt", "from_tiktoken_file", f"tiktoken {name}", text,
                                      ours.encode, peer.encode_ordinary))
    return rows


def gpt2_rows(tokenizers, data: pathlib.Path, corpora: dict[str, str], folder: pathlib.Path) -> list[dict]:
    source = data / "gpt2-bytelevel.tokenizer.json"
    if not source.exists():
        return [skip_row(AGREEMENT, f"{source} missing")]
    peer = tokenizers.Tokenizer.from_file(str(source))

    def theirs(text: str) -> list[int]:
        return peer.encode(text, add_special_tokens=False).ids

    direct = quillex_core.BPETokenizer.from_hf_json(str(source))
    out = folder / "gpt2.tiktoken"
    convert(source, out)
    bridged = quillex_core.BPETokenizer.from_tiktoken_file(str(out))
    rows = []
    for corpus, text in corpora.items():
        ids = direct.encode(text)
        zeros = f"; {ids.count(0) / len(ids) * 100:.1f}% of the ids are 0 (a symbol the vocabulary lacks)"
        rows.append(agreement_row(f"gpt2-bytelevel.tokenizer.json, {corpus}.txt", "from_hf_json",
                                  "HuggingFace", text, direct.encode, theirs, zeros))
        rows.append(agreement_row(f"gpt2-bytelevel.tokenizer.json, {corpus}.txt", "quillex convert",
                                  "HuggingFace", text, bridged.encode, theirs))
    return rows


def bert_rows(tokenizers, vocab: pathlib.Path, corpora: dict[str, str]) -> list[dict]:
    peer = hf_bert_pipeline(tokenizers, vocab)
    engine = quillex_core.WordPieceTokenizer(str(vocab))

    def theirs(text: str) -> list[int]:
        return peer.encode(text, add_special_tokens=False).ids

    def bridged(text: str) -> list[int]:
        return engine.encode(normalize(text))

    rows = []
    for corpus, text in corpora.items():
        ids, their_ids = engine.encode(text), theirs(text)
        unknown = f"; {ids.count(100) / len(ids) * 100:.1f}% of the ids are [UNK] (HuggingFace: " \
                  f"{their_ids.count(100) / len(their_ids) * 100:.1f}%)"
        rows.append(agreement_row(f"bert-base-uncased, {corpus}.txt", "WordPieceTokenizer", "HuggingFace", text,
                                  engine.encode, theirs, unknown))
        rows.append(agreement_row(f"bert-base-uncased, {corpus}.txt", "normalize + WordPieceTokenizer",
                                  "HuggingFace", text, bridged, theirs))
    return rows


def timed_pair(case: str, size: int, ours, peer, peer_name: str, repeats: int = 5) -> list[dict]:
    same = ours() == peer()
    verdict = "yes" if same else "NO: row failed"
    ours_s = median_seconds(ours, repeats)
    peer_s = median_seconds(peer, max(3, repeats // 2))
    return [
        {"section": BRIDGE, "case": case, "tool": "quillex", "MB/s": mb_per_s(size, ours_s),
         "ratio": peer_s / ours_s if same else "n/a", "same ids": verdict},
        {"section": BRIDGE, "case": case, "tool": peer_name, "MB/s": mb_per_s(size, peer_s), "ratio": 1.0,
         "same ids": verdict},
    ]


def convert_row(data: pathlib.Path, corpora: dict[str, str], folder: pathlib.Path, tokenizers) -> list[dict]:
    source, published = data / "gpt2-bytelevel.tokenizer.json", data / "r50k_base.tiktoken"
    missing = [path for path in (source, published) if not path.exists()]
    if missing:
        return [skip_row(BRIDGE, f"{path} missing") for path in missing]
    out = folder / "converted.tiktoken"
    started = time.perf_counter()
    result = convert(source, out)
    seconds = time.perf_counter() - started
    identical = out.read_bytes() == published.read_bytes()
    rows = [{"section": BRIDGE, "case": f"quillex convert {source.name}", "tool": "quillex", "MB/s": "",
             "ratio": "n/a", "same ids": "byte-identical to r50k_base.tiktoken" if identical else "NO: differs",
             "note": f"{seconds:.2f} s, {result.ranks:,} ranks; " + "; ".join(result.notes)}]
    if tokenizers is not None:
        engine = quillex_core.BPETokenizer.from_tiktoken_file(str(out))
        peer = tokenizers.Tokenizer.from_file(str(source))
        lines = [line for text in corpora.values() for line in text.split("\n") if line.strip() and line.isascii()]
        text = "\n".join(lines)
        rows += timed_pair(f"encode the {len(lines):,} ASCII lines of the corpora, converted file", len(text),
                           lambda: engine.encode(text), lambda: peer.encode(text, add_special_tokens=False).ids,
                           "tokenizers")
        same_lines = sum(engine.encode(line) == peer.encode(line, add_special_tokens=False).ids for line in lines)
        rows[-2]["note"] = f"{same_lines:,} of {len(lines):,} lines give identical ids one by one"
    return rows


def bert_speed_rows(tokenizers, vocab: pathlib.Path, corpora: dict[str, str]) -> list[dict]:
    peer = hf_bert_pipeline(tokenizers, vocab)
    engine = quillex_core.WordPieceTokenizer(str(vocab))
    rows = []
    for corpus, text in corpora.items():
        rows += timed_pair(f"normalize + WordPiece, {corpus}.txt, one call", len(text.encode()),
                           lambda: engine.encode(normalize(text)),
                           lambda: peer.encode(text, add_special_tokens=False).ids, "tokenizers (BERT pipeline)")
    lines = [line for line in corpora["english"].split("\n") if line.strip()]
    size = sum(len(line.encode()) for line in lines)
    rows += timed_pair(f"normalize + WordPiece, english.txt, one call a line ({len(lines):,})", size,
                       lambda: [engine.encode(normalize(line)) for line in lines],
                       lambda: [peer.encode(line, add_special_tokens=False).ids for line in lines],
                       "tokenizers (BERT pipeline)", repeats=3)
    return rows


def measure(data: os.PathLike) -> list[dict]:
    data = pathlib.Path(data)
    paths = {name: data / "corpus" / f"{name}.txt" for name in CORPORA}
    missing = [path for path in paths.values() if not path.exists()]
    if missing:
        return [skip_row(AGREEMENT, f"{path} missing") for path in missing]
    corpora = {name: path.read_text(encoding="utf-8") for name, path in paths.items()}
    try:
        import tiktoken
        import tokenizers
    except ImportError as error:
        return [skip_row(AGREEMENT, f"{error.name} not installed: nothing to compare with")]
    vocab = data / "bert-base-uncased.vocab.txt"
    with tempfile.TemporaryDirectory() as folder:
        rows = rank_file_rows(tiktoken, data, corpora)
        rows += gpt2_rows(tokenizers, data, corpora, pathlib.Path(folder))
        rows += bert_rows(tokenizers, vocab, corpora) if vocab.exists() else [skip_row(AGREEMENT, f"{vocab} missing")]
        rows += convert_row(data, corpora, pathlib.Path(folder), tokenizers)
        rows += bert_speed_rows(tokenizers, vocab, corpora) if vocab.exists() else []
    return rows


def readme_summary(rows: list[dict]) -> str:
    """The count differences per vocabulary and corpus, as the README's table gives them."""
    by_case: dict[tuple[str, str], dict[str, str]] = {}
    for row in rows:
        if row.get("section") != AGREEMENT or "difference %" not in row:
            continue
        vocabulary, corpus = row["case"].rsplit(", ", 1)
        cell = "identical ids" if row["identical"] else f"{row['difference %']:+.2f}%"
        by_case.setdefault((vocabulary, row["tool"]), {})[corpus] = cell
    lines = ["| vocabulary | loaded with | english.txt | code.txt | multilingual.txt |", "|---|---|---|---|---|"]
    for (vocabulary, tool), cells in by_case.items():
        lines.append(f"| {vocabulary} | {tool} | " + " | ".join(cells.get(f"{c}.txt", "") for c in CORPORA) + " |")
    return "\n".join(lines)


def main() -> None:
    rows = measure(data_dir(sys.argv))
    print(markdown_table(rows, COLUMNS))
    print()
    print(readme_summary(rows))


if __name__ == "__main__":
    main()
