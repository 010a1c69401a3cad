"""Corpus scale: `quillex corpus` on every core, against tiktoken's and HuggingFace's batch encoders.

The corpus: the English, code and multilingual corpora of DATA_DIR copied into a
temporary folder until it holds at least 200 MB, one file a document (216 files of
about 1 MB). Every tool gets the same documents and the same vocabulary, and its
ids are checked against quillex's document by document (sha256 of each document's
ids) before its times count:

- `quillex corpus --workers 1` and `--workers 2`: the command as users run it,
  timed from start to exit (interpreter start, worker start and vocabulary load
  included), files read from disk;
- tiktoken `encode_ordinary_batch(texts, num_threads=1 or 2)`, cl100k_base with the
  engine's pieces, timed on texts already in memory;
- HuggingFace tokenizers `encode_batch` (RAYON_NUM_THREADS=1 or 2, in a child
  interpreter since its thread pool is fixed at first use), with gpt2-raw, on the
  ASCII lines of the English and code corpora, where characters and bytes agree;
  quillex runs the same documents with the same tokenizer.json;
- the Ray engine with 2 workers on a local instance with 2 CPUs, beside the
  processes engine, both through the Python API in one child interpreter: the rate
  once started (a job on the corpus and one on the corpus twice over: the bytes
  of the second copy over the difference of their times) and the start-up (ray
  import and init once; then, each job, what its time exceeds the corpus at the
  rate once started: actors or processes, vocabulary loads, the last task's tail).

Each case runs REPEATS times, tools side by side in every round; a ratio is given as
the range over the rounds. Run: python bench/bench_corpus.py [DATA_DIR]
"""

from __future__ import annotations

import hashlib
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from array import array

from bench_common import data_dir, markdown_table, mb_per_s, skip_row

COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")
REPEATS = 3
TARGET_BYTES = 200_000_000
ASCII_TARGET_BYTES = 20_000_000  # HuggingFace is slow enough that 20 MB makes long runs
CORPORA = ("english", "code", "multilingual")


def make_corpus(data: pathlib.Path, folder: pathlib.Path, names: tuple[str, ...], target: int, ascii_only: bool) -> list[pathlib.Path]:
    texts = []
    for name in names:
        text = (data / "corpus" / f"{name}.txt").read_text(encoding="utf-8")
        if ascii_only:
            text = "\n".join(line for line in text.splitlines() if line.isascii()) + "\n"
        texts.append((name, text.encode()))
    folder.mkdir(parents=True)
    paths, size, copy = [], 0, 0
    while size < target:
        for name, text in texts:
            path = folder / f"{copy:03d}-{name}.txt"
            path.write_bytes(text)
            paths.append(path)
            size += len(text)
        copy += 1
    return sorted(paths)  # the order in which quillex walks the folder


def digests(documents) -> list[str]:  # type: ignore[no-untyped-def]
    """sha256 of each document's ids as little-endian uint32."""
    out = []
    for ids in documents:
        packed = array("I", ids)
        if sys.byteorder == "big":
            packed.byteswap()
        out.append(hashlib.sha256(packed.tobytes()).hexdigest())
    return out


def quillex_digests(ids_folder: pathlib.Path) -> list[str]:
    tokens = (ids_folder / "tokens.bin").read_bytes()
    offsets = array("Q", (ids_folder / "offsets.bin").read_bytes())
    return [hashlib.sha256(tokens[4 * a : 4 * b]).hexdigest() for a, b in zip(offsets[:-1], offsets[1:])]


def run_quillex(vocab: pathlib.Path, inputs: list[str], *options: str) -> float:
    start = time.perf_counter()
    subprocess.run([sys.executable, "-m", "quillex", "corpus", "--vocab", str(vocab), *options, *inputs],
                   check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


HF_SCRIPT = """
import hashlib, json, sys, time
from array import array
sys.path.insert(0, sys.argv[3])
import tokenizers
from bench_bpe import hf_bpe
import pathlib
tokenizer = hf_bpe(tokenizers, pathlib.Path(sys.argv[1]))
texts = [pathlib.Path(p).read_text(encoding="utf-8") for p in json.loads(sys.argv[2])]
tokenizer.encode_batch(texts[:2], add_special_tokens=False)
start = time.perf_counter()
encodings = tokenizer.encode_batch(texts, add_special_tokens=False)
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds,
                  "digests": [hashlib.sha256(array("I", e.ids).tobytes()).hexdigest() for e in encodings]}))
"""


def run_hf(vocab: pathlib.Path, paths: list[pathlib.Path], threads: int) -> dict:
    env = dict(os.environ, RAYON_NUM_THREADS=str(threads), TOKENIZERS_PARALLELISM="true")
    out = subprocess.run([sys.executable, "-c", HF_SCRIPT, str(vocab), json.dumps([str(p) for p in paths]),
                          os.path.dirname(os.path.abspath(__file__))], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


# Both engines in one child interpreter, through the Python API. A job on the
# corpus and one on the corpus twice over (the folder named twice): the second
# corpus costs only tokenizing, so its bytes over the difference of the two
# times is the rate once started, and what the first job took beyond that
# rate is the start-up.
ENGINES_SCRIPT = """
import json, sys, time
start = time.perf_counter()
import ray
from quillex.corpus import CorpusJob, run_corpus

def main():
    vocab, folder, ids_out, repeats = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    init = time.perf_counter() - start

    def job(engine, inputs, **options):
        begin = time.perf_counter()
        run_corpus(CorpusJob(vocab, inputs, engine=engine, workers=2, progress=False, **options))
        return time.perf_counter() - begin

    job("ray", [folder])  # a warm-up: first imports, first actors
    rounds = [{engine: {"once": job(engine, [folder]), "twice": job(engine, [folder, folder])}
               for engine in ("processes", "ray")} for _ in range(repeats)]
    job("ray", [folder], ids_out=ids_out)
    ray.shutdown()
    print(json.dumps({"init": init, "rounds": rounds}))

if __name__ == "__main__":
    main()
"""


def corpus_rows(data: pathlib.Path, scratch: pathlib.Path) -> list[dict]:
    import tiktoken
    from bench_bpe import tiktoken_encoding

    vocab = data / "cl100k_base.tiktoken"
    folder = scratch / "corpus"
    paths = make_corpus(data, folder, CORPORA, TARGET_BYTES, ascii_only=False)
    size = sum(p.stat().st_size for p in paths)
    mb = size / 1e6
    section = f"corpus {mb:.0f} MB, cl100k_base"
    texts = [p.read_text(encoding="utf-8") for p in paths]
    encoding = tiktoken_encoding(tiktoken, vocab)

    # Ids first: quillex's folder against tiktoken, document by document.
    run_quillex(vocab, [str(folder)], "--ids-out", str(scratch / "ids"))
    ours = quillex_digests(scratch / "ids")
    same_tiktoken = digests(encoding.encode_ordinary_batch(texts, num_threads=2)) == ours

    times: dict[str, list[float]] = {key: [] for key in ("q1", "q2", "t1", "t2")}
    for _ in range(REPEATS):
        times["q1"].append(run_quillex(vocab, [str(folder)], "--workers", "1"))
        times["q2"].append(run_quillex(vocab, [str(folder)], "--workers", "2"))
        for threads in (1, 2):
            start = time.perf_counter()
            encoding.encode_ordinary_batch(texts, num_threads=threads)
            times[f"t{threads}"].append(time.perf_counter() - start)
    med = {key: statistics.median(values) for key, values in times.items() if values}
    verdict = "yes" if same_tiktoken else "NO: row failed"
    scaling = [a / b for a, b in zip(times["q1"], times["q2"])]
    best_tiktoken = [min(a, b) for a, b in zip(times["t1"], times["t2"])]
    against_best = [t / q for t, q in zip(best_tiktoken, times["q2"])]

    def spread(values: list[float]) -> str:
        return f"{min(values):.2f}-{max(values):.2f}"

    rows = [
        {"section": section, "case": "1 core", "tool": "quillex corpus", "MB/s": mb_per_s(size, med["q1"]),
         "ratio": med["t1"] / med["q1"], "same ids": verdict,
         "note": f"1 worker, whole command; vs tiktoken 1 thread {spread([t / q for t, q in zip(times['t1'], times['q1'])])}x"},
        {"section": section, "case": "1 core", "tool": "tiktoken", "MB/s": mb_per_s(size, med["t1"]), "ratio": 1.0,
         "same ids": verdict, "note": "encode_ordinary_batch, num_threads=1, texts in memory"},
        {"section": section, "case": "2 cores", "tool": "quillex corpus", "MB/s": mb_per_s(size, med["q2"]),
         "ratio": statistics.median(against_best), "same ids": verdict,
         "note": f"2 workers: {spread(scaling)}x one worker; {spread(against_best)}x tiktoken at its best thread count"},
        {"section": section, "case": "2 cores", "tool": "tiktoken", "MB/s": mb_per_s(size, med["t2"]), "ratio": 1.0,
         "same ids": verdict, "note": f"num_threads=2: {spread([a / b for a, b in zip(times['t1'], times['t2'])])}x one thread"},
    ]
    rows += ray_rows(vocab, folder, scratch, size, section)
    return rows


def ray_rows(vocab, folder, scratch, size, section) -> list[dict]:  # type: ignore[no-untyped-def]
    try:
        import ray  # noqa: F401
    except ImportError:
        return [skip_row(section, "ray not installed: the ray engine is not timed")]
    script = scratch / "engines.py"
    script.write_text(ENGINES_SCRIPT, encoding="utf-8")
    out = subprocess.run([sys.executable, str(script), str(vocab), str(folder), str(scratch / "ray-ids"), str(REPEATS)],
                         capture_output=True, text=True, check=True)
    report = json.loads(out.stdout.splitlines()[-1])
    same = all((scratch / "ids" / name).read_bytes() == (scratch / "ray-ids" / name).read_bytes()
               for name in ("tokens.bin", "offsets.bin"))

    def rate(times: dict) -> float:
        return size / (times["twice"] - times["once"])

    def start_up(times: dict) -> float:
        return times["once"] - size / rate(times)

    rounds = report["rounds"]
    relative = [rate(r["ray"]) / rate(r["processes"]) for r in rounds]
    median = lambda f, engine: statistics.median(f(r[engine]) for r in rounds)  # noqa: E731
    return [{
        "section": section, "case": "2 cores, ray engine", "tool": "quillex corpus",
        "MB/s": median(rate, "ray") / 1e6, "ratio": "",
        "same ids": "yes" if same else "NO: row failed",
        "note": f"once started; {min(relative):.2f}-{max(relative):.2f}x the processes engine once started "
                f"({median(rate, 'processes') / 1e6:.1f} MB/s); start-up: ray init {report['init']:.1f} s, then "
                f"{median(start_up, 'ray'):.1f} s a job (processes {median(start_up, 'processes'):.1f} s)",
    }]


def hf_rows(data: pathlib.Path, scratch: pathlib.Path) -> list[dict]:
    vocab = data / "gpt2-raw.tokenizer.json"
    folder = scratch / "ascii"
    paths = make_corpus(data, folder, ("english", "code"), ASCII_TARGET_BYTES, ascii_only=True)
    size = sum(p.stat().st_size for p in paths)
    section = f"corpus {size / 1e6:.0f} MB ASCII, gpt2-raw tokenizer.json"
    run_quillex(vocab, [str(folder)], "--ids-out", str(scratch / "ascii-ids"))
    ours = quillex_digests(scratch / "ascii-ids")
    times: dict[int, list[float]] = {1: [], 2: []}
    peer: dict[int, list[float]] = {1: [], 2: []}
    same = True
    for _ in range(REPEATS):
        for n in (1, 2):
            times[n].append(run_quillex(vocab, [str(folder)], "--workers", str(n)))
            result = run_hf(vocab, paths, n)
            peer[n].append(result["seconds"])
            same = same and result["digests"] == ours
    verdict = "yes" if same else "NO: row failed"
    rows = []
    for n in (1, 2):
        ratios = [p / q for p, q in zip(peer[n], times[n])]
        case = "1 core" if n == 1 else "2 cores"
        rows += [
            {"section": section, "case": case, "tool": "quillex corpus", "MB/s": mb_per_s(size, statistics.median(times[n])),
             "ratio": statistics.median(ratios), "same ids": verdict,
             "note": f"{n} worker(s), whole command; {min(ratios):.1f}-{max(ratios):.1f}x tokenizers"},
            {"section": section, "case": case, "tool": "tokenizers", "MB/s": mb_per_s(size, statistics.median(peer[n])),
             "ratio": 1.0, "same ids": verdict, "note": f"encode_batch, RAYON_NUM_THREADS={n}, texts in memory"},
        ]
    return rows


def measure(data: "os.PathLike[str]") -> list[dict]:
    data = pathlib.Path(data)
    missing = [p for p in [data / "cl100k_base.tiktoken", data / "gpt2-raw.tokenizer.json",
                           *(data / "corpus" / f"{n}.txt" for n in CORPORA)] if not p.exists()]
    if missing:
        return [skip_row("corpus", f"{missing[0]} missing")]
    rows: list[dict] = []
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="quillex-bench-corpus-"))
    try:
        try:
            import tiktoken  # noqa: F401

            rows += corpus_rows(data, scratch)
        except ImportError:
            rows.append(skip_row("corpus", "tiktoken not installed"))
        try:
            import tokenizers  # noqa: F401

            rows += hf_rows(data, scratch)
        except ImportError:
            rows.append(skip_row("corpus", "tokenizers not installed"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return rows


def main() -> None:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    print(markdown_table(measure(data_dir(sys.argv)), COLUMNS))


if __name__ == "__main__":
    main()
