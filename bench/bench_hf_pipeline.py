"""tokenizer.json pipelines, run by quillex (Encoding.from_hf_json's engine) and by HuggingFace tokenizers.

Files: the Llama-3-style file made from cl100k_base's ranks (tests/hf_files.py), GPT-2's
byte-level tokenizer.json, and the small Qwen-style and Metaspace + byte-fallback files the
tests train. Each row checks that the ids are HuggingFace's (add_special_tokens=False) first.
Rows: one call for a whole corpus, one call a line, and encode_batch of the lines on 2
threads against HuggingFace's encode_batch on 2 threads (run in a process of their own, as
the suite pins HuggingFace to one thread everywhere else).
"""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys
import tempfile

import corpora
from bench_common import REPO, data_dir, markdown_table, mb_per_s, median_seconds, skip_row

sys.path.insert(0, str(REPO / "tests"))

COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")


def files(data: pathlib.Path, folder: pathlib.Path) -> dict[str, pathlib.Path | str]:
    """name -> path, or the reason it is missing."""
    import hf_files

    found: dict[str, pathlib.Path | str] = {}
    rank_file = data / "cl100k_base.tiktoken"
    found["llama3-style"] = hf_files.llama3_style(folder, rank_file) if rank_file.exists() else f"{rank_file} missing"
    gpt2 = data / "gpt2-bytelevel.tokenizer.json"
    found["gpt2-bytelevel"] = gpt2 if gpt2.exists() else f"{gpt2} missing"
    found["qwen-style"] = hf_files.qwen_style(folder)
    found["metaspace-fallback"] = hf_files.metaspace_fallback(folder)
    return found


def pair(section: str, case: str, size: int, ours, peer, repeats: int = 3) -> list[dict]:
    same = ours() == peer()
    ours_s = median_seconds(ours, repeats)
    peer_s = median_seconds(peer, repeats)
    verdict = "yes" if same else "NO: row failed"
    return [
        {
            "section": section,
            "case": case,
            "tool": "quillex_core",
            "MB/s": mb_per_s(size, ours_s),
            "ratio": peer_s / ours_s if same else "n/a",
            "same ids": verdict,
        },
        {
            "section": section,
            "case": case,
            "tool": "tokenizers",
            "MB/s": mb_per_s(size, peer_s),
            "ratio": 1.0,
            "same ids": verdict,
        },
    ]


BATCH_SCRIPT = """
import json, os, sys
sys.path.insert(0, sys.argv[3])
from bench_common import median_seconds
from quillex.hf_pipeline import build_core, read_pipeline
from tokenizers import Tokenizer
path, corpus = sys.argv[1], sys.argv[2]
lines = [line for line in open(corpus, encoding="utf-8").read().splitlines() if line]
ours = build_core(read_pipeline(path), path)
peer = Tokenizer.from_file(path)
mine = lambda: ours.encode_batch(lines, num_threads=2, allowed_special="all")
theirs = lambda: [e.ids for e in peer.encode_batch(lines, add_special_tokens=False)]
same = mine() == theirs()
print(json.dumps({"same": same, "ours": median_seconds(mine, 3), "peer": median_seconds(theirs, 3),
                  "size": sum(len(line.encode()) for line in lines), "lines": len(lines)}))
"""


def batch_rows(section: str, path: pathlib.Path, corpus: pathlib.Path) -> list[dict]:
    import json

    environment = dict(os.environ, RAYON_NUM_THREADS="2", TOKENIZERS_PARALLELISM="true")
    done = subprocess.run(
        [sys.executable, "-c", BATCH_SCRIPT, str(path), str(corpus), str(REPO / "bench")],
        capture_output=True,
        text=True,
        env=environment,
        check=True,
    )
    result = json.loads(done.stdout)
    verdict = "yes" if result["same"] else "NO: row failed"
    case = f"encode_batch english lines ({result['lines']:,}), 2 threads each"
    return [
        {
            "section": section,
            "case": case,
            "tool": "quillex_core",
            "MB/s": mb_per_s(result["size"], result["ours"]),
            "ratio": result["peer"] / result["ours"] if result["same"] else "n/a",
            "same ids": verdict,
        },
        {
            "section": section,
            "case": case,
            "tool": "tokenizers",
            "MB/s": mb_per_s(result["size"], result["peer"]),
            "ratio": 1.0,
            "same ids": verdict,
        },
    ]


def file_rows(name: str, path: pathlib.Path, texts: dict[str, str], folder: pathlib.Path) -> list[dict]:
    from tokenizers import Tokenizer

    from quillex.hf_pipeline import build_core, read_pipeline

    section = f"hf pipeline {name}"
    ours = build_core(read_pipeline(path), path)
    peer = Tokenizer.from_file(str(path))
    rows: list[dict] = []
    # The two files the targets name get every corpus; the small trained ones, English.
    names = ("english", "code", "multilingual") if name in ("llama3-style", "gpt2-bytelevel") else ("english",)
    for corpus in [corpus for corpus in names if corpus in texts]:
        text = texts[corpus]
        rows += pair(section, f"encode {corpus}, one call", len(text.encode()),
                     lambda t=text: ours.encode(t, allowed_special="all"),
                     lambda t=text: peer.encode(t, add_special_tokens=False).ids)
    if "english" not in texts:
        return rows
    lines = [line for line in texts["english"].splitlines() if line]
    size = sum(len(line.encode()) for line in lines)
    rows += pair(section, f"encode english, one call a line ({len(lines):,})", size,
                 lambda: [ours.encode(line, allowed_special="all") for line in lines],
                 lambda: [peer.encode(line, add_special_tokens=False).ids for line in lines])
    ids = peer.encode(texts["english"], add_special_tokens=False).ids
    rows += pair(section, "decode english (MB/s of text)", len(texts["english"].encode()),
                 lambda: ours.decode(ids), lambda: peer.decode(ids, skip_special_tokens=False))
    corpus_file = folder / "english.txt"
    corpus_file.write_text(texts["english"], encoding="utf-8")
    return rows + batch_rows(section, path, corpus_file)


def measure(data: os.PathLike) -> list[dict]:
    data = pathlib.Path(data)
    try:
        import tokenizers  # noqa: F401
    except ImportError:
        return [skip_row("hf pipeline", "tokenizers not installed")]
    texts, missing = corpora.load(data)
    rows = [skip_row("hf pipeline", f"{path} missing") for path in missing]
    folder = pathlib.Path(tempfile.mkdtemp())
    for name, path in files(data, folder).items():
        if isinstance(path, str):
            rows.append(skip_row(f"hf pipeline {name}", path))
        else:
            rows += file_rows(name, path, texts, folder)
    return rows


def main() -> None:
    rows = measure(data_dir(sys.argv))
    print(markdown_table(rows, COLUMNS))


if __name__ == "__main__":
    main()
