"""BPE encode, count, decode and load: quillex_core against tiktoken and HuggingFace tokenizers.

Every comparison uses the same vocabulary, the same pre-tokenization and the same text,
one thread each, and first checks that both tools give the same ids; a row whose ids
differ says so and is not counted as a result.

- Rank files (cl100k_base, o200k_base): tiktoken.Encoding with the file's ranks and the
  engine's pattern in explicit ASCII classes, `encode_ordinary`, on five texts: the English,
  code and multilingual corpora, and two texts made from them at run time (bench/corpora.py),
  the same bytes on every run:
  - "cjk" (about 475 KB): the lines of multilingual.txt of which more than half of the
    non-space characters are Han, Hiragana, Katakana or Hangul, three times over (the file's
    order, then two shuffles with fixed seeds);
  - "mixed-script" (about 1 MB): line i is the i-th English line, a space and the i-th
    multilingual line, and on every third line a space and the i-th code line too (empty
    lines skipped, each corpus taken round and round), so that scripts switch within lines.
  "building the result" rows: what `encode` costs beyond `count` on the same text, per id,
  as the median over paired runs of the difference of their times: the price of handing
  the ids back as a Python list.
- tokenizer.json (gpt2-raw): a HuggingFace BPE model on the same vocabulary and merges with
  a Split pre-tokenizer on the same pattern, `encode(..., add_special_tokens=False)`, on the
  ASCII lines of the English and code corpora, as one call for the whole text and as one
  call per non-empty line (HuggingFace works on characters, the engine on bytes; on ASCII
  text they are the same).

Run: PYTHONPATH=<build dir> python bench/bench_bpe.py [DATA_DIR]
"""

from __future__ import annotations

import gc
import json
import os
import pathlib
import random
import statistics
import subprocess
import sys
import time

os.environ.setdefault("RAYON_NUM_THREADS", "1")
os.environ.setdefault("TOKENIZERS_PARALLELISM", "false")

import corpora  # noqa: E402
import quillex_core  # noqa: E402
from bench_common import PATTERN, data_dir, markdown_table, mb_per_s, median_seconds, skip_row  # noqa: E402

RANK_FILES = ("cl100k_base", "o200k_base")
COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")


def optional(module: str):
    try:
        return __import__(module)
    except ImportError:
        return None


def tiktoken_encoding(tiktoken, path):
    from tiktoken.load import load_tiktoken_bpe

    ranks = load_tiktoken_bpe(str(path))
    return tiktoken.Encoding(name=path.stem + "-ascii-classes", pat_str=PATTERN, mergeable_ranks=ranks, special_tokens={})


def hf_bpe(tokenizers, path):
    model = json.loads(path.read_text(encoding="utf-8"))["model"]
    merges = [tuple(m.split(" ", 1)) for m in model["merges"] if " " in m]
    tokenizer = tokenizers.Tokenizer(tokenizers.models.BPE(vocab=model["vocab"], merges=merges))
    tokenizer.pre_tokenizer = tokenizers.pre_tokenizers.Split(tokenizers.Regex(PATTERN), behavior="isolated")
    return tokenizer


def compare(section, case, text, ours, peer, peer_name, repeats=5, size=None):
    """One pair of rows: ours, then the peer with the ratio of their speeds.

    `size` is the number of text bytes one call handles (by default, those of `text`).
    """
    size = len(text.encode("utf-8")) if size is None else size
    same = ours(text) == peer(text)
    ours_s = median_seconds(lambda: ours(text), repeats)
    peer_s = median_seconds(lambda: peer(text), repeats)
    verdict = "yes" if same else "NO: row failed"
    return [
        {"section": section, "case": case, "tool": "quillex_core", "MB/s": mb_per_s(size, ours_s),
         "ratio": peer_s / ours_s if same else "n/a", "same ids": verdict},
        {"section": section, "case": case, "tool": peer_name, "MB/s": mb_per_s(size, peer_s), "ratio": 1.0,
         "same ids": verdict},
    ]


def result_cost_row(section, name, text, ours, pairs=9):
    """What `encode` costs beyond `count` on `text`, per id, in ns.

    A difference of two close times is noisy, so the two calls are timed back to back
    in each of `pairs` rounds (after one warm-up round) and the median difference kept.
    """
    ids = ours.count(text)
    differences = []
    for round_ in range(pairs + 1):
        times = []
        for call in (ours.encode, ours.count):
            gc.collect()
            start = time.perf_counter_ns()
            call(text)
            times.append(time.perf_counter_ns() - start)
        if round_:
            differences.append(times[0] - times[1])
    ns_per_id = statistics.median(differences) / ids
    return {"section": section, "case": f"building the result {name} (encode - count, per id)",
            "tool": "quillex_core", "MB/s": "", "ratio": "", "same ids": "",
            "note": f"{ns_per_id:.1f} ns per id over {ids:,} ids", "ns per id": ns_per_id}


LOAD_SCRIPT = """
import json, os, sys, time
def rss():
    return int(open('/proc/self/statm').read().split()[1]) * os.sysconf('SC_PAGE_SIZE') / 1e6
tool, path = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
import quillex_core, tiktoken, tokenizers
from bench_bpe import tiktoken_encoding, hf_bpe
import pathlib
path = pathlib.Path(path)
before = rss(); start = time.perf_counter()
if tool == 'quillex_core' and path.suffix == '.tiktoken':
    obj = quillex_core.BPETokenizer.from_tiktoken_file(str(path))
elif tool == 'quillex_core':
    obj = quillex_core.BPETokenizer.from_hf_json(str(path))
elif tool == 'tiktoken':
    obj = tiktoken_encoding(tiktoken, path); obj.encode_ordinary('warm')
else:
    obj = hf_bpe(tokenizers, path); obj.encode('warm')
print(json.dumps({'seconds': time.perf_counter() - start, 'rss_mb': rss() - before}))
"""


def measure_load(tool, path):
    """Load time and the resident memory the load added, in a fresh process."""
    out = subprocess.run([sys.executable, "-c", LOAD_SCRIPT, tool, str(path), os.path.dirname(__file__)],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def load_rows(section, path, peer_name, repeats=5):
    """The module's own load (no compiled vocabulary) against the peer's, side by side
    in each of `repeats` rounds: the median ratios, and their ranges in the note."""
    ours, peer = [], []
    for _ in range(repeats):
        ours.append(measure_load("quillex_core", path))
        peer.append(measure_load(peer_name, path))
    speedups = [p["seconds"] / o["seconds"] for o, p in zip(ours, peer)]
    memory = [o["rss_mb"] / p["rss_mb"] for o, p in zip(ours, peer)]
    span = lambda values, digits: f"{min(values):.{digits}f}-{max(values):.{digits}f}"  # noqa: E731
    note = lambda runs: (f"{span([r['seconds'] * 1000 for r in runs], 0)} ms, "  # noqa: E731
                         f"+{span([r['rss_mb'] for r in runs], 1)} MB RSS")
    return [
        {"section": section, "case": f"load {path.name}", "tool": "quillex_core", "MB/s": "",
         "ratio": statistics.median(speedups), "same ids": "",
         "note": f"{note(ours)}; {span(speedups, 2)}x faster, {span(memory, 2)} of the memory over {repeats} runs",
         "added MB": statistics.median(o["rss_mb"] for o in ours)},
        {"section": section, "case": f"load {path.name}", "tool": peer_name, "MB/s": "", "ratio": 1.0,
         "same ids": "", "note": note(peer), "added MB": statistics.median(p["rss_mb"] for p in peer)},
    ]


def short_texts(text, count=20000, seed=7):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        start = rng.randrange(0, len(text) - 64)
        piece = text[start : start + rng.randrange(16, 65)]
        if 16 <= len(piece.encode()) <= 64:
            out.append(piece)
    return out


def measure(data: os.PathLike) -> list[dict]:
    data = pathlib.Path(data)
    rows: list[dict] = []
    tiktoken = optional("tiktoken")
    tokenizers = optional("tokenizers")
    texts, missing = corpora.load(data)
    rows += [skip_row("corpus", f"{path} missing") for path in missing]

    for vocab in RANK_FILES:
        path = data / f"{vocab}.tiktoken"
        section = f"rank file {vocab}"
        if not path.exists():
            rows.append(skip_row(section, f"{path} missing"))
            continue
        if tiktoken is None:
            rows.append(skip_row(section, "tiktoken not installed"))
            continue
        ours = quillex_core.BPETokenizer.from_tiktoken_file(str(path))
        peer = tiktoken_encoding(tiktoken, path)
        rows += load_rows(section, path, "tiktoken")
        for name, text in texts.items():
            rows += compare(section, f"encode {name}", text, ours.encode, peer.encode_ordinary, "tiktoken")
            rows += compare(section, f"count {name}", text, ours.count,
                            lambda t: len(peer.encode_ordinary(t)), "tiktoken")
            rows.append(result_cost_row(section, name, text, ours))
        if "english" in texts:
            ids = peer.encode_ordinary(texts["english"])
            rows += compare(section, "decode english (MB/s of text)", ids, ours.decode, peer.decode, "tiktoken",
                            size=len(texts["english"].encode()))
            batch = short_texts(texts["english"])
            rows += compare(section, f"{len(batch):,} short texts (16-64 B) one call each", batch,
                            lambda b: [ours.encode(t) for t in b], lambda b: [peer.encode_ordinary(t) for t in b],
                            "tiktoken", size=sum(len(t.encode()) for t in batch))

    path = data / "gpt2-raw.tokenizer.json"
    section = "tokenizer.json gpt2-raw"
    if not path.exists():
        rows.append(skip_row(section, f"{path} missing"))
    elif tokenizers is None:
        rows.append(skip_row(section, "tokenizers not installed"))
    else:
        ours = quillex_core.BPETokenizer.from_hf_json(str(path))
        peer = hf_bpe(tokenizers, path)
        rows += load_rows(section, path, "tokenizers")
        for name in ("english", "code"):
            if name not in texts:
                continue
            ascii_lines = [line for line in texts[name].splitlines() if line.isascii()]
            ascii_text = "\n".join(ascii_lines)
            rows += compare(section, f"encode {name} (ASCII lines), one call", ascii_text, ours.encode,
                            lambda t: peer.encode(t, add_special_tokens=False).ids, "tokenizers", repeats=3)
            lines = [line for line in ascii_lines if line]
            rows += compare(section, f"encode {name} (ASCII lines), one call a line ({len(lines):,})", lines,
                            lambda b: [ours.encode(t) for t in b],
                            lambda b: [peer.encode(t, add_special_tokens=False).ids for t in b], "tokenizers",
                            repeats=3, size=sum(len(t) for t in lines))
    return rows


def main() -> None:
    rows = measure(data_dir(sys.argv))
    print(markdown_table(rows, COLUMNS))


if __name__ == "__main__":
    main()
