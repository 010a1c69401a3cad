"""The publishers' encodings (cl100k_base, o200k_base) against every exact peer.

quillex.Encoding against tiktoken 0.14 and the exact peers of PEERS.md (fastokens,
gigatoken, toktok), each tool in a fresh process per measurement, so that a tool that caches
pieces across calls is timed twice: "first sight" is its first call on a text it has not
seen, "repeated" the median of the calls after it. Ids are checked identical to tiktoken's
(by a digest of the id list) before a row counts. Ratios are tiktoken's time over the tool's,
within one run; `./run bench` gives one run, and the closing figures quote the range over
three runs of this script.

Rows:
- encode (lists) on English, code, multilingual, CJK and mixed text;
- encode to a numpy array (ours and gigatoken's);
- count: our `count`, and each peer's fastest way to a count;
- 2,000 short texts (16-64 bytes) of English, one call each;
- a batch of the corpora's lines on 2 threads, against 1 thread and the peers' batch calls;
- cl100k's pattern given as `pat_str` in a form no scanner stands for, so the general regex
  engine runs, against tiktoken;
- get_encoding in a fresh process with the rank file at hand.

Run: python bench/bench_encodings.py [DATA_DIR]   (or through bench/run_all.py)
"""

from __future__ import annotations

import hashlib
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import corpora  # noqa: E402
from bench_common import data_dir, markdown_table, skip_row  # noqa: E402

COLUMNS = ("section", "case", "tool", "MB/s", "ratio", "same ids", "note")
ENCODINGS = ("cl100k_base", "o200k_base")
PEERS = ("tiktoken", "fastokens", "gigatoken", "toktok")
SHORT_TEXTS = 2000
REPEATS = 3

# --- the tools, as each child process opens them ----------------------------------------


def tiktoken_encoding(name: str, data: pathlib.Path, pattern: str | None = None):
    import tiktoken
    import tiktoken.load
    from tiktoken_ext import openai_public

    ranks = tiktoken.load.load_tiktoken_bpe(str(data / f"{name}.tiktoken"))
    loader = openai_public.load_tiktoken_bpe
    openai_public.load_tiktoken_bpe = lambda *args, **kwargs: ranks
    try:
        arguments = getattr(openai_public, name)()
    finally:
        openai_public.load_tiktoken_bpe = loader
    if pattern is not None:
        arguments["pat_str"] = pattern
    return tiktoken.Encoding(**arguments)


def open_tool(tool: str, name: str, data: pathlib.Path) -> dict:
    """The calls a measurement may use, for one tool: encode (a list), count, numpy, batch."""
    path = str(data / f"{name}.tiktoken")
    if tool == "quillex":
        os.environ["QUILLEX_ENCODINGS"] = str(data)
        import quillex

        enc = quillex.get_encoding(name)
        return {"encode": enc.encode_ordinary, "count": enc.count_ordinary, "numpy": enc.encode_to_numpy,
                "batch": lambda texts, threads: enc.encode_ordinary_batch(texts, num_threads=threads),
                "batch arrays": lambda texts, threads: enc.encode_batch_to_numpy(texts, num_threads=threads)}
    if tool == "tiktoken":
        enc = tiktoken_encoding(name, data)
        return {"encode": enc.encode_ordinary, "count": lambda text: len(enc.encode_ordinary(text)),
                "batch": lambda texts, threads: enc.encode_ordinary_batch(texts, num_threads=threads)}
    if tool == "fastokens":
        import fastokens

        tok = fastokens.Tokenizer.from_tiktoken(path, encoding=name)
        return {"encode": lambda text: tok.encode_ordinary(text).ids,
                "count": lambda text: len(tok.encode_ordinary(text).ids),
                "batch arrays": lambda texts, threads: tok.encode_batch_flat(texts)}
    if tool == "gigatoken":
        import gigatoken

        tok = gigatoken.Tokenizer.from_tiktoken(path)
        lists = tok.as_tiktoken()
        return {"encode": lists.encode_ordinary, "count": lambda text: len(tok.encode(text)), "numpy": tok.encode,
                "batch": lambda texts, threads: tok.encode_batch_list(texts)}
    if tool == "toktok":
        import toktok

        enc = toktok._encoding(name)
        return {"encode": enc.encode_ordinary, "count": enc.count,
                "batch arrays": lambda texts, threads: enc.encode_batch(texts)}
    raise ValueError(tool)


def digest(ids) -> str:
    return hashlib.sha256(json.dumps([int(i) for i in ids]).encode()).hexdigest()


def short_texts(text: str, count: int = SHORT_TEXTS) -> list[str]:
    import random

    rng = random.Random(7)
    out: list[str] = []
    while len(out) < count:
        start = rng.randrange(0, len(text) - 64)
        piece = text[start : start + rng.randrange(16, 65)]
        if 16 <= len(piece.encode()) <= 64:
            out.append(piece)
    return out


def flat_ids(form: str, results) -> list[int]:
    """Every id of a batch in order, from lists of lists or from (ids, offsets) buffers."""
    if form == "batch":
        return [i for r in results for i in r]
    import numpy

    ids = results[0]
    return (numpy.frombuffer(ids, dtype="<u4") if isinstance(ids, bytes) else ids).tolist()


def warm_up(calls: dict) -> None:
    """One call on a text made of none of the corpora's words, so that the first timed call
    pays for no start-up (lazy tables, page faults, thread pools), only for the text."""
    import random

    rng = random.Random(3)
    made = " ".join("".join(rng.choices("bcdfghjklmnpqrstvwxz", k=rng.randint(3, 9))) for _ in range(2000))
    for operation, call in calls.items():
        if operation.startswith("batch"):
            call([made[:100], made[100:200]], 1)
        else:
            call(made)


def timed(call, argument) -> tuple[float, object]:
    start = time.perf_counter_ns()
    result = call(argument)
    return (time.perf_counter_ns() - start) / 1e9, result


def child(tool: str, name: str, operation: str, data: pathlib.Path) -> dict:
    """One tool, one encoding, one operation over every text: first sight, then repeated."""
    os.environ.setdefault("RAYON_NUM_THREADS", "1")
    texts, _ = corpora.load(data)
    calls = open_tool(tool, name, data)
    warm_up(calls)
    out: dict[str, dict] = {}
    if operation in ("encode", "count", "numpy"):
        if operation not in calls:
            return out
        call = calls[operation]
        for case, text in texts.items():
            first, result = timed(call, text)
            repeated = statistics.median(timed(call, text)[0] for _ in range(REPEATS))
            check = result if operation == "count" else digest(result)
            out[case] = {"first": first, "repeated": repeated, "check": check}
    elif operation == "short":
        batch = short_texts(texts["english"])
        call = calls["encode"]
        first, results = timed(lambda items: [call(t) for t in items], batch)
        repeated = statistics.median(timed(lambda items: [call(t) for t in items], batch)[0] for _ in range(REPEATS))
        out["short"] = {"first": first, "repeated": repeated, "check": digest(i for r in results for i in r)}
    elif operation == "batch":
        # Each tool's thread count is set by RAYON_NUM_THREADS for the Rust peers (the
        # parent sets it per run); ours and tiktoken's by num_threads.
        threads = int(os.environ["BENCH_THREADS"])
        lines = [line for case in ("english", "code", "multilingual") for line in texts[case].splitlines(keepends=True)]
        for form in ("batch", "batch arrays"):
            if form not in calls:
                continue
            call = calls[form]
            first, results = timed(lambda items: call(items, threads), lines)
            repeated = statistics.median(timed(lambda items: call(items, threads), lines)[0] for _ in range(REPEATS))
            out[f"{threads} threads, {form.replace('batch', 'lists') if form == 'batch' else 'arrays'}"] = {
                "first": first, "repeated": repeated, "check": digest(flat_ids(form, results))}
    return out


def general_engine_child(tool: str, name: str, data: pathlib.Path) -> dict:
    texts, _ = corpora.load(data)
    peer = tiktoken_encoding(name, data)
    # A non-capturing group around the whole pattern matches the same pieces, and is no
    # pattern text a scanner stands for.
    pattern = f"(?:{peer._pat_str})"
    if tool == "quillex":
        import quillex

        enc = quillex.Encoding(f"{name}-regex", pat_str=pattern, mergeable_ranks=peer._mergeable_ranks,
                               special_tokens=peer._special_tokens)
    else:
        enc = tiktoken_encoding(name, data, pattern)
    out = {}
    for case in ("english", "code", "multilingual"):
        first, result = timed(enc.encode_ordinary, texts[case])
        repeated = statistics.median(timed(enc.encode_ordinary, texts[case])[0] for _ in range(REPEATS))
        out[case] = {"first": first, "repeated": repeated, "check": digest(result)}
    return out


LOAD_SNIPPETS = {
    "quillex": "import quillex; quillex.get_encoding({name!r})",
    "tiktoken": "import tiktoken; tiktoken.get_encoding({name!r})",
}


def load_seconds(tool: str, name: str, data: pathlib.Path, cache: pathlib.Path) -> float:
    """get_encoding's first call in a fresh process, the file at hand in each tool's own place."""
    env = dict(os.environ, QUILLEX_ENCODINGS=str(data), QUILLEX_CACHE_DIR="off", TIKTOKEN_CACHE_DIR=str(cache))
    code = ("import time; start = time.perf_counter(); " + LOAD_SNIPPETS[tool].format(name=name) +
            "; print(time.perf_counter() - start)")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return float(done.stdout.strip().splitlines()[-1])


# --- the parent: spawn, compare, tabulate ------------------------------------------------


def spawn(*args: str, threads: int = 1) -> dict:
    env = dict(os.environ, RAYON_NUM_THREADS=str(threads), BENCH_THREADS=str(threads))
    done = subprocess.run([sys.executable, __file__, "--child", *args], capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return {"error": (done.stderr.strip().splitlines() or ["failed"])[-1]}
    return json.loads(done.stdout.strip().splitlines()[-1])


def available(tool: str) -> bool:
    module = {"quillex": "quillex", "tiktoken": "tiktoken", "fastokens": "fastokens", "gigatoken": "gigatoken",
              "toktok": "toktok"}[tool]
    try:
        __import__(module)
    except ImportError:
        return False
    return True


def rows_for(section: str, measured: dict[str, dict], sizes: dict[str, int], base_tool: str = "tiktoken") -> list[dict]:
    rows = []
    base = measured.get(base_tool, {})
    for case, size in sizes.items():
        # Arrays of a batch are set against tiktoken's lists: the same ids, however held.
        base_case = case if case in base else case.replace("arrays", "lists")
        reference = base.get(base_case, {}).get("check")
        for tool, results in measured.items():
            result = results.get(case)
            if result is None:
                continue
            same = result["check"] == reference
            for sight in ("first", "repeated"):
                ratio = base[base_case][sight] / result[sight] if same and base_case in base else ""
                rows.append({"section": section, "case": f"{case}, {sight.replace('first', 'first sight')}",
                             "tool": tool, "MB/s": size / 1e6 / result[sight], "ratio": ratio,
                             "same ids": "yes" if same else "NO", "note": f"{result[sight] * 1000:.1f} ms"})
    return rows


def measure(data: os.PathLike) -> list[dict]:
    data = pathlib.Path(data)
    rows: list[dict] = []
    texts, missing = corpora.load(data)
    if missing:
        return [skip_row("encodings", f"{path} missing") for path in missing]
    tools = ["quillex", *[peer for peer in PEERS if available(peer)]]
    rows += [skip_row("encodings", f"{peer} not installed") for peer in PEERS if peer not in tools]
    sizes = {case: len(text.encode()) for case, text in texts.items()}
    for name in ENCODINGS:
        if not (data / f"{name}.tiktoken").exists():
            rows.append(skip_row(f"encoding {name}", f"{name}.tiktoken missing"))
            continue
        for operation in ("encode", "numpy", "count", "short", "batch 1", "batch 2"):
            if operation.startswith("batch"):
                threads = int(operation.split()[1])
                measured = {tool: spawn(tool, name, "batch", str(data), threads=threads) for tool in tools}
            else:
                measured = {tool: spawn(tool, name, operation, str(data)) for tool in tools}
            errors = {tool: m["error"] for tool, m in measured.items() if "error" in m}
            rows += [skip_row(f"encoding {name} {operation}", f"{tool}: {error}") for tool, error in errors.items()]
            measured = {tool: m for tool, m in measured.items() if m and "error" not in m}
            if operation == "numpy":
                # Against tiktoken's lists: the ids must be the same, the ratio says what the array saves.
                measured["tiktoken"] = spawn("tiktoken", name, "encode", str(data))
            if operation == "short":
                case_sizes = {"short": sum(len(t.encode()) for t in short_texts(texts["english"]))}
            elif operation.startswith("batch"):
                size = sum(sizes[case] for case in ("english", "code", "multilingual"))
                threads = operation.split()[1]
                case_sizes = {f"{threads} threads, lists": size, f"{threads} threads, arrays": size}
            else:
                case_sizes = sizes
            rows += rows_for(f"encoding {name} {operation}", measured, case_sizes)
        general = {tool: spawn("--general", tool, name, str(data)) for tool in ("quillex", "tiktoken")}
        if all("error" not in g for g in general.values()):
            rows += rows_for(f"encoding {name} general regex engine", general,
                             {case: sizes[case] for case in ("english", "code", "multilingual")})
        cache = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / "quillex-bench-tiktoken-cache"
        prepare_tiktoken_cache(cache, name, data)
        for tool in ("quillex", "tiktoken"):
            seconds = [load_seconds(tool, name, data, cache) for _ in range(REPEATS)]
            rows.append({"section": f"encoding {name} load", "case": "get_encoding, fresh process",
                         "tool": tool, "note": f"{statistics.median(seconds) * 1000:.0f} ms",
                         "seconds": statistics.median(seconds)})
        quillex_load, tiktoken_load = rows[-2]["seconds"], rows[-1]["seconds"]
        rows[-2]["ratio"], rows[-1]["ratio"] = tiktoken_load / quillex_load, 1.0
    return rows


def prepare_tiktoken_cache(cache: pathlib.Path, name: str, data: pathlib.Path) -> None:
    """tiktoken's cache holds a file under the SHA-1 of its URL."""
    url = f"https://openaipublic.blob.core.windows.net/encodings/{name}.tiktoken"
    cache.mkdir(parents=True, exist_ok=True)
    target = cache / hashlib.sha1(url.encode()).hexdigest()
    if not target.exists():
        target.write_bytes((data / f"{name}.tiktoken").read_bytes())


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        if sys.argv[2] == "--general":
            tool, name, data = sys.argv[3:6]
            print(json.dumps(general_engine_child(tool, name, pathlib.Path(data))))
        else:
            tool, name, operation, data = sys.argv[2:6]
            print(json.dumps(child(tool, name, operation, pathlib.Path(data))))
        return
    rows = measure(data_dir(sys.argv))
    print(markdown_table(rows, COLUMNS))


if __name__ == "__main__":
    main()
