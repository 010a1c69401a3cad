"""Loading a vocabulary: compiled (mapped from a warm cache) and built, against tiktoken.

Every figure comes from fresh interpreters, ours and the peer's side by side in each
of REPEATS rounds; a row gives the median ratio and the range over the rounds.

- get_encoding, warm cache: `quillex.get_encoding(name)` with its compiled
  vocabulary in the cache folder (a folder of the benchmark's own, filled by one load
  before the rounds), against `tiktoken.get_encoding(name)` with the rank file in
  tiktoken's own cache. Only the call is timed; the imports are not.
- the one-line count: `echo "How many tokens is this prompt?" | quillex count --vocab
  FILE` (and `--encoding NAME` where the command has it), warm cache, against
  `tiktoken.get_encoding(NAME).encode(stdin)` in `python -c`, each timed from start
  to exit.
- corpus memory: `quillex corpus --workers 1` and `--workers 2` on o200k_base over
  the corpora repeated to about 35 MB, a line a document, in shards of 256 KB (so
  that the text a worker holds at a time is small beside the vocabulary). The
  memory the vocabulary adds is the peak proportional set size (PSS: a page shared
  by n processes counts 1/n in each) of the whole run, parent and workers, less that
  of the same run with a vocabulary of the 256 single bytes. Mapped tables are shared by the workers, so
  the second worker should add little; the same runs with the cache off show what
  each worker's own copy costs.

Run: python bench/bench_load.py [DATA_DIR]
"""

from __future__ import annotations

import base64
import hashlib
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench_common import data_dir, markdown_table, skip_row

REPEATS = 5
RANK_FILES = ("cl100k_base", "o200k_base")
PUBLISHER = "https://openaipublic.blob.core.windows.net/encodings/"
PROMPT = b"How many tokens is this prompt?\n"
COLUMNS = ("section", "case", "tool", "ratio", "note")

GET_ENCODING = """
import json, sys, time
name = sys.argv[1]
if sys.argv[2] == "quillex":
    import quillex as module
else:
    import tiktoken as module
get_encoding = module.get_encoding  # a lazy attribute: its import is not the load
start = time.perf_counter()
encoding = get_encoding(name)
seconds = time.perf_counter() - start
assert encoding.encode("hello world")
print(json.dumps({"seconds": seconds}))
"""

TIKTOKEN_COUNT = "import sys, tiktoken; print(len(tiktoken.get_encoding(sys.argv[1]).encode(sys.stdin.read())))"


def _range(values: list[float], digits: int = 1) -> str:
    return f"{min(values):.{digits}f}-{max(values):.{digits}f}"


def _environment(data: pathlib.Path, folder: pathlib.Path) -> dict[str, str]:
    """Both tools offline: ours finds the rank files in DATA_DIR and compiles into a
    folder of the benchmark's own; tiktoken finds them in its cache, named as it
    names its downloads."""
    peer_cache = folder / "tiktoken-cache"
    peer_cache.mkdir(exist_ok=True)
    for name in RANK_FILES:
        source = data / f"{name}.tiktoken"
        if source.exists():
            target = peer_cache / hashlib.sha1((PUBLISHER + source.name).encode()).hexdigest()
            target.write_bytes(source.read_bytes())
    return dict(os.environ, QUILLEX_ENCODINGS=str(data), QUILLEX_CACHE_DIR=str(folder / "quillex-cache"),
                TIKTOKEN_CACHE_DIR=str(peer_cache))


def _seconds(command: list[str], env: dict[str, str], stdin: bytes = b"") -> tuple[float, bytes]:
    start = time.perf_counter()
    done = subprocess.run(command, input=stdin, capture_output=True, env=env, check=True)
    return time.perf_counter() - start, done.stdout


def get_encoding_rows(env: dict[str, str]) -> list[dict]:
    rows = []
    for name in RANK_FILES:
        call = [sys.executable, "-c", GET_ENCODING, name]
        subprocess.run([*call, "quillex"], env=env, check=True, capture_output=True)  # compiles it
        ours, peer = [], []
        for _ in range(REPEATS):
            ours.append(json.loads(subprocess.run([*call, "quillex"], env=env, check=True, capture_output=True,
                                                  text=True).stdout)["seconds"])
            peer.append(json.loads(subprocess.run([*call, "tiktoken"], env=env, check=True, capture_output=True,
                                                  text=True).stdout)["seconds"])
        shares = [100 * o / p for o, p in zip(ours, peer)]
        speedups = [p / o for o, p in zip(ours, peer)]
        rows.append({
            "section": "compiled vocabularies", "case": f"get_encoding({name!r}), warm cache", "tool": "quillex",
            "ratio": statistics.median(speedups), "load share %": max(shares),
            "note": f"{_range([1000 * o for o in ours])} ms, {_range(shares)}% of tiktoken's time "
                    f"over {REPEATS} runs",
        })
        rows.append({
            "section": "compiled vocabularies", "case": f"get_encoding({name!r}), warm cache", "tool": "tiktoken",
            "ratio": 1.0, "note": f"{_range([1000 * p for p in peer], 0)} ms",
        })
    return rows


def _has_encoding_option(env: dict[str, str]) -> bool:
    usage = subprocess.run([sys.executable, "-m", "quillex", "count", "--help"], capture_output=True, text=True, check=False,
                           env=env).stdout
    return "--encoding" in usage


def count_command_rows(data: pathlib.Path, env: dict[str, str]) -> list[dict]:
    rows = []
    peer_command = [sys.executable, "-c", TIKTOKEN_COUNT, "cl100k_base"]
    ours_commands = {"--vocab cl100k_base.tiktoken": ["--vocab", str(data / "cl100k_base.tiktoken")]}
    if _has_encoding_option(env):
        ours_commands["--encoding cl100k_base"] = ["--encoding", "cl100k_base"]
    for label, options in ours_commands.items():
        command = [sys.executable, "-m", "quillex", "count", *options]
        _seconds(command, env, PROMPT)  # compiles it
        ours, peer = [], []
        for _ in range(REPEATS):
            seconds, _ = _seconds(command, env, PROMPT)
            ours.append(seconds)
            seconds, _ = _seconds(peer_command, env, PROMPT)
            peer.append(seconds)
        shares = [o / p for o, p in zip(ours, peer)]
        rows.append({
            "section": "compiled vocabularies", "case": f"one-line count, quillex count {label}, warm cache",
            "tool": "quillex", "ratio": statistics.median([p / o for o, p in zip(ours, peer)]),
            "time share": max(shares),
            "note": f"{_range([1000 * o for o in ours], 0)} ms, {_range(shares, 2)} of tiktoken's "
                    f"over {REPEATS} runs",
        })
        rows.append({
            "section": "compiled vocabularies", "case": f"one-line count, quillex count {label}, warm cache",
            "tool": "tiktoken (python -c)", "ratio": 1.0, "note": f"{_range([1000 * p for p in peer], 0)} ms",
        })
    return rows


# --- memory of a corpus run ------------------------------------------------------


def _process_tree(root: int) -> list[int]:
    parents: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            parents.setdefault(parent, []).append(int(entry))
    tree = [root]
    for pid in tree:
        tree += parents.get(pid, [])
    return tree


def _pss(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def _peak_pss(command: list[str], env: dict[str, str]) -> float:
    """The highest PSS of the command's process tree, sampled every 20 ms, in MB."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    peak = 0
    stop = threading.Event()

    def sample() -> None:
        nonlocal peak
        while not stop.is_set():
            peak = max(peak, sum(_pss(pid) for pid in _process_tree(process.pid)))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    _, err = process.communicate()
    stop.set()
    sampler.join()
    if process.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {err.decode()[-500:]}")
    return peak / 1e6


def corpus_memory_rows(data: pathlib.Path, folder: pathlib.Path, env: dict[str, str]) -> list[dict]:
    texts = [data / "corpus" / f"{name}.txt" for name in ("english", "code", "multilingual")]
    if not all(path.exists() for path in texts):
        return [skip_row("compiled vocabularies", "corpus missing")]
    corpus = folder / "corpus.txt"
    text = b"".join(path.read_bytes() for path in texts)
    corpus.write_bytes(text * max(1, 35_000_000 // len(text)))
    single_bytes = folder / "bytes.tiktoken"
    single_bytes.write_bytes(b"".join(base64.b64encode(bytes([b])) + b" %d\n" % b for b in range(256)))

    def run(vocab: pathlib.Path, workers: int, run_env: dict[str, str]) -> float:
        return _peak_pss([sys.executable, "-m", "quillex", "corpus", "--vocab", str(vocab), "--workers",
                          str(workers), "--lines", "--shard-size", "256K", str(corpus)], run_env)

    rows = []
    vocab = data / "o200k_base.tiktoken"
    for label, run_env in (("warm cache", env), ("cache off", dict(env, QUILLEX_CACHE_DIR="off"))):
        run(vocab, 1, run_env)  # compiles it
        added: dict[int, list[float]] = {1: [], 2: []}
        for _ in range(3):
            for workers in (1, 2):
                added[workers].append(run(vocab, workers, run_env) - run(single_bytes, workers, run_env))
        ratios = [two / one for one, two in zip(added[1], added[2])]
        row = {
            "section": "compiled vocabularies", "case": f"corpus, o200k_base, 2 workers against 1, {label}",
            "tool": "quillex", "ratio": "",
            "note": f"the vocabulary adds {_range(added[1])} MB with 1 worker, {_range(added[2])} MB with 2: "
                    f"{_range(ratios, 2)}x over 3 runs",
        }
        if label == "warm cache":
            row["memory vs one worker"] = max(ratios)
        rows.append(row)
    return rows


def measure(data: os.PathLike) -> list[dict]:
    data = pathlib.Path(data)
    missing = [name for name in RANK_FILES if not (data / f"{name}.tiktoken").exists()]
    if missing:
        return [skip_row("compiled vocabularies", f"{', '.join(missing)} missing")]
    try:
        import tiktoken  # noqa: F401
    except ImportError:
        return [skip_row("compiled vocabularies", "tiktoken not installed")]
    with tempfile.TemporaryDirectory(prefix="quillex-bench-load-") as temporary:
        folder = pathlib.Path(temporary)
        env = _environment(data, folder)
        rows = get_encoding_rows(env)
        rows += count_command_rows(data, env)
        rows += corpus_memory_rows(data, folder, env)
    return rows


def main() -> None:
    rows = measure(data_dir(sys.argv))
    print(markdown_table(rows, COLUMNS))


if __name__ == "__main__":
    main()
