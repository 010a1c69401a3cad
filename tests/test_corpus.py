"""`quillex corpus`: sharding, both engines, outputs, bad input, interruption.

Every run is checked against the engine called in this process on the whole
text of each document: the same counts, and the same ids document by document.
Shards are set small (SHARD bytes) so that the small generated files here are
cut into many shards and blocks, as gigabyte files are with the default size.
"""

from __future__ import annotations

import fcntl
import gzip
import importlib.util
import json
import os
import random
import signal
import stat
import struct
import subprocess
import sys
import termios
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import pytest

import quillex_core
from quillex.corpus import CorpusJob, IdsFolder, Summary, run_corpus
from quillex.corpus.assembler import Assembler
from quillex.corpus.shards import find_cut, find_sources, plan_shards
from quillex.corpus.worker import ShardTokenizer
from quillex.vocab import open_vocabulary
from vocab_files import generate_text, train_byte_pairs, write_tiktoken, write_tokenizer_json

SHARD = 4096
TRAIN = generate_text(seed=3, size=4000)


def quillex(*args: str, timeout: float = 120) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([sys.executable, "-m", "quillex", *args], capture_output=True, timeout=timeout, check=False)


@pytest.fixture(scope="module")
def vocab(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return write_tiktoken(tmp_path_factory.mktemp("vocab") / "ranks.tiktoken", train_byte_pairs(TRAIN, merges=200))


@pytest.fixture(scope="module")
def engine(vocab: Path) -> quillex_core.BPETokenizer:
    return quillex_core.BPETokenizer.from_tiktoken_file(str(vocab))


@dataclass
class Corpus:
    folder: Path
    sources: list[str]
    documents: list[tuple[str, int, str]]  # (source, index within it, text), in input order


def _records(seed: int, count: int) -> list[str]:
    texts = [generate_text(seed=seed + i, size=(i * 37) % 500) for i in range(count)]
    texts[3] = ""
    return texts


@pytest.fixture(scope="module")
def corpus(tmp_path_factory: pytest.TempPathFactory) -> Corpus:
    folder = tmp_path_factory.mktemp("corpus")
    (folder / "docs").mkdir()
    big = generate_text(seed=11, size=40_000)  # about ten shards
    zipped = generate_text(seed=12, size=20_000)  # one stream, about five blocks
    records, more = _records(100, 120), _records(500, 60)
    (folder / "big.txt").write_text(big, encoding="utf-8", newline="")
    (folder / "empty.txt").write_bytes(b"")
    (folder / "zipped.txt.gz").write_bytes(gzip.compress(zipped.encode()))
    (folder / "void.txt.gz").write_bytes(gzip.compress(b""))
    (folder / ".hidden.txt").write_text("not part of the corpus", encoding="utf-8")
    lines = [json.dumps({"id": i, "text": text}, ensure_ascii=i % 2 == 0) for i, text in enumerate(records)]
    lines.insert(7, "   ")  # a blank line is no record
    (folder / "docs" / "records.jsonl").write_text("\n".join(lines) + "\n", encoding="utf-8")
    (folder / "docs" / "more.jsonl.gz").write_bytes(
        gzip.compress("".join(json.dumps({"text": text}) + "\n" for text in more).encode())
    )
    paths = {name: str(folder / name) for name in ("big.txt", "empty.txt", "void.txt.gz", "zipped.txt.gz")}
    paths |= {name: str(folder / "docs" / name) for name in ("more.jsonl.gz", "records.jsonl")}
    documents = [(paths["big.txt"], 0, big), (paths["empty.txt"], 0, ""), (paths["void.txt.gz"], 0, ""),
                 (paths["zipped.txt.gz"], 0, zipped)]
    documents += [(paths["more.jsonl.gz"], i, text) for i, text in enumerate(more)]
    documents += [(paths["records.jsonl"], i, text) for i, text in enumerate(records)]
    return Corpus(folder, list(paths.values()), documents)


# --- cutting ---------------------------------------------------------------------


@pytest.fixture(scope="module")
def wordpiece_vocab(tmp_path_factory: pytest.TempPathFactory) -> Path:
    words = sorted({word for word in TRAIN.split() if word.isalpha()})[::2]  # some words stay unknown
    path = tmp_path_factory.mktemp("wordpiece") / "vocab.txt"
    pieces = [f"##{c}" for c in "abcdefghijklmnopqrstuvwxyz"]
    path.write_text("\n".join(["[UNK]", *words, *pieces]) + "\n", encoding="utf-8")
    return path


def _tokenizers(engine: quillex_core.BPETokenizer, wordpiece_vocab: Path) -> list[Callable[[bytes], list[int]]]:
    """BPE, WordPiece, and WordPiece after BERT's basic tokenization where the
    package has it: each takes the UTF-8 bytes of a text."""
    wordpiece = quillex_core.WordPieceTokenizer(str(wordpiece_vocab))
    found: list[Callable[[bytes], list[int]]] = [engine.encode, wordpiece.encode]
    if importlib.util.find_spec("quillex.bert") is not None:
        bert = open_vocabulary(wordpiece_vocab, bert=True)
        found.append(lambda text: bert.encode(text.decode("utf-8")))
    return found


@pytest.mark.parametrize("seed", range(6))
def test_cutting_a_document_at_every_cut_place_changes_no_id(
    engine: quillex_core.BPETokenizer, wordpiece_vocab: Path, seed: int
) -> None:
    text = generate_text(seed=seed, size=3000).encode()
    text += b" \t\x0b\x0c\r\n  x\r\n\r\ny \x0bz\x0c\n a\x0bb c\rd"  # whitespace of every kind, at the end too
    cuts = []
    at = 1
    while (cut := find_cut(text, at, "document")) >= 0:
        cuts.append(cut)
        at = cut + 1
    assert len(cuts) > 100
    for encode in _tokenizers(engine, wordpiece_vocab):
        whole = encode(text)
        for cut in cuts:
            assert encode(text[:cut]) + encode(text[cut:]) == whole, (cut, text[cut - 5 : cut + 5])


def _first_cut_after(data: bytes, at: int, layout: str) -> int:
    """The cut rule spelt out byte by byte, to check the planner's windowed search."""
    for place in range(at, len(data)):
        if layout != "document" and data[place - 1 : place] == b"\n":
            return place
        if layout == "document" and data[place] in b"\n\r\t " and data[place + 1 : place + 2] not in b"\t\n\x0b\x0c\r ":
            return place
    return len(data)


def test_shards_cover_each_byte_once_and_end_at_the_first_cut_past_their_size(corpus: Corpus, tmp_path: Path) -> None:
    lines_file = tmp_path / "lines.txt"
    lines = [f"line {i} {'x' * (i % 90)}\r\n".encode() for i in range(800)]
    lines[400] = b"y" * 150_000 + b"\n"  # a line longer than the planner's read window
    lines_file.write_bytes(b"".join(lines) + b"last")
    sources = find_sources([str(corpus.folder), str(lines_file)], lines=True)
    assert [source.path for source in sources] == [*corpus.sources, str(lines_file)]
    assert [source.layout for source in sources] == ["lines", "lines", "lines", "lines", "jsonl", "jsonl", "lines"]
    document = find_sources([corpus.sources[0]])  # big.txt once more, as one document
    plans = [(source, plan_shards(sources, SHARD)) for source in sources]
    plans += [(document[0], plan_shards(document, SHARD))]
    for source, shards in plans:
        own = [shard for shard in shards if shard.source == source.index]
        assert own[0].first and own[-1].last and not any(s.first for s in own[1:]) and not any(s.last for s in own[:-1])
        if source.path.endswith(".gz"):
            assert [(s.start, s.end) for s in own] == [(0, None)]
            continue
        data = Path(source.path).read_bytes()
        assert [s.start for s in own] == [0, *[s.end for s in own[:-1]]] and own[-1].end == len(data)
        assert all(s.end == _first_cut_after(data, s.start + SHARD, source.layout) for s in own[:-1])
        assert len(own) == 1 or len(data) > SHARD
        assert len(own) > 5 or len(data) < 6 * SHARD


# --- both engines ----------------------------------------------------------------


def _summary(summary: Summary) -> dict[str, object]:
    sources = [source.path for source in summary.sources]
    return {"sources": sources, "tokens": summary.tokens, "documents": summary.documents,
            "skipped": summary.skipped_count}


def _check_run(engine: quillex_core.BPETokenizer, corpus: Corpus, summary: dict[str, object], out: Path) -> None:
    expected = [(source, index, engine.encode(text)) for source, index, text in corpus.documents]
    totals = dict.fromkeys(corpus.sources, 0)
    for source, _, ids in expected:
        totals[source] += len(ids)
    assert summary == {"sources": corpus.sources, "tokens": list(totals.values()), "documents": len(expected),
                       "skipped": 0}

    records = [json.loads(line) for line in (out / "counts.jsonl").read_text(encoding="utf-8").splitlines()]
    assert records == [{"source": s, "index": i, "tokens": len(ids)} for s, i, ids in expected]
    folder = IdsFolder(out / "ids")
    assert len(folder) == len(expected)
    assert list(folder) == [ids for _, _, ids in expected]
    assert folder.description["tokens"] == sum(totals.values())
    assert not [name for name in os.listdir(out / "ids") if name.startswith(".")]


def _job(vocab: Path, corpus: Corpus, out: Path, **options) -> CorpusJob:  # type: ignore[no-untyped-def]
    return CorpusJob(str(vocab), [str(corpus.folder)], counts_out=str(out / "counts.jsonl"), ids_out=str(out / "ids"),
                     shard_bytes=SHARD, progress=False, **options)


@pytest.fixture(scope="module")
def processes_run(vocab: Path, corpus: Corpus, tmp_path_factory: pytest.TempPathFactory):  # type: ignore[no-untyped-def]
    out = tmp_path_factory.mktemp("processes")
    return run_corpus(_job(vocab, corpus, out, workers=2)), out


def test_processes_engine_gives_the_counts_and_ids_of_the_whole_documents(
    engine: quillex_core.BPETokenizer, corpus: Corpus, processes_run
) -> None:  # type: ignore[no-untyped-def]
    summary, out = processes_run
    _check_run(engine, corpus, _summary(summary), out)


# numpy and Ray run in a child interpreter: both keep allocations until exit
# that the sanitizer run's leak check of this process would report.
NUMPY_READER = """
import json, sys
import numpy
folder = sys.argv[1]
tokens = numpy.memmap(folder + "/tokens.bin", dtype="<u4", mode="r")
offsets = numpy.fromfile(folder + "/offsets.bin", dtype="<u8")
print(json.dumps([tokens[start:end].tolist() for start, end in zip(offsets[:-1], offsets[1:])]))
"""


def test_ids_output_loads_with_numpy(processes_run) -> None:  # type: ignore[no-untyped-def]
    _, out = processes_run
    read = subprocess.run([sys.executable, "-c", NUMPY_READER, str(out / "ids")], capture_output=True, timeout=120,
                          check=False)
    assert read.returncode == 0, read.stderr
    assert json.loads(read.stdout) == list(IdsFolder(out / "ids"))


@pytest.mark.parametrize("seed", range(3))
def test_results_in_any_order_are_put_back_in_input_order(
    vocab: Path, corpus: Corpus, engine: quillex_core.BPETokenizer, tmp_path: Path, seed: int
) -> None:
    sources = find_sources([str(corpus.folder)])
    shards = plan_shards(sources, SHARD)
    tokenizer = ShardTokenizer(str(vocab), with_ids=True, block_bytes=SHARD)
    results = [result for shard in shards for result in tokenizer.run(shard)]
    assert len(results) > 20
    random.Random(seed).shuffle(results)
    assembler = Assembler(sources, shards, counts_out=str(tmp_path / "counts.jsonl"), ids_out=str(tmp_path / "ids"))
    for result in results:
        assert not assembler.done
        assembler.add(result)
    _check_run(engine, corpus, _summary(assembler.finish(str(vocab))), tmp_path)


RAY_RUN = """
import json, sys
import ray
from quillex.corpus import CorpusJob, run_corpus
from quillex.errors import InputError

vocab, folder, out, bad = sys.argv[1:]
ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
summary = run_corpus(CorpusJob(vocab, [folder], engine="ray", workers=2, counts_out=out + "/counts.jsonl",
                               ids_out=out + "/ids", shard_bytes=4096, progress=False))
try:
    run_corpus(CorpusJob(vocab, [bad], engine="ray", workers=2, shard_bytes=4096, progress=False))
    error = None
except InputError as failure:
    error = str(failure)
left_running = ray.is_initialized()
ray.shutdown()
print(json.dumps({"summary": {"sources": [source.path for source in summary.sources], "tokens": summary.tokens,
                              "documents": summary.documents, "skipped": summary.skipped_count},
                  "error": error, "left_running": left_running}))
"""


def test_ray_engine_gives_the_same_outputs_as_the_processes(
    vocab: Path, corpus: Corpus, engine: quillex_core.BPETokenizer, processes_run, tmp_path: Path
) -> None:  # type: ignore[no-untyped-def]
    bad = tmp_path / "bad.jsonl"
    bad.write_text('{"text": "ok"}\n' * 500 + '{"text": 1}\n', encoding="utf-8")
    run = subprocess.run([sys.executable, "-c", RAY_RUN, str(vocab), str(corpus.folder), str(tmp_path), str(bad)],
                         capture_output=True, timeout=600, check=False)
    assert run.returncode == 0, run.stderr.decode()[-3000:]
    report = json.loads(run.stdout.splitlines()[-1])
    _check_run(engine, corpus, report["summary"], tmp_path)
    _, processes_out = processes_run
    for name in ("counts.jsonl", "ids/tokens.bin", "ids/offsets.bin"):
        assert (tmp_path / name).read_bytes() == (processes_out / name).read_bytes(), name
    assert report["error"] == f'{bad}:501: "text" is a number, not a string'
    assert report["left_running"]  # an instance that was running before the run is left running


# --- the command line ------------------------------------------------------------


@pytest.mark.parametrize("names", [["big.txt"], ["big.txt", "empty.txt"]])
def test_standard_output_is_that_of_count(vocab: Path, corpus: Corpus, names: list[str]) -> None:
    paths = [str(corpus.folder / name) for name in names]
    counted = quillex("count", "--vocab", str(vocab), *paths)
    result = quillex("corpus", "--vocab", str(vocab), "--shard-size", "4K", *paths)
    assert result.returncode == 0 and result.stderr == b"", result.stderr
    assert result.stdout == counted.stdout and counted.returncode == 0


def test_a_progress_bar_shows_on_a_terminal_only(vocab: Path, corpus: Corpus) -> None:
    controller, terminal = os.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))  # 24 rows, 100 columns
    try:
        run = subprocess.run([sys.executable, "-m", "quillex", "corpus", "--vocab", str(vocab), "--shard-size", "4K",
                              str(corpus.folder)], stdout=subprocess.PIPE, stderr=terminal, timeout=120, check=False)
        os.set_blocking(controller, False)
        shown = os.read(controller, 1 << 16)
    finally:
        os.close(controller)
        os.close(terminal)
    assert run.returncode == 0 and run.stdout.endswith(b"\ttotal\n")
    assert b"quillex corpus: 100%" in shown and b"B/s" in shown, shown


def test_lines_are_documents_numbered_from_zero(vocab: Path, engine: quillex_core.BPETokenizer, tmp_path: Path) -> None:
    lines = generate_text(seed=5, size=30_000).replace("\r", "").split("\n")
    lines[10:10] = ["", "ends in CR LF\r", ""]
    lines.append("the last line, without a newline")
    path = tmp_path / "lines.txt"
    path.write_text("\n".join(lines), encoding="utf-8", newline="")  # no newline after the last line
    result = quillex("corpus", "--vocab", str(vocab), "--lines", "--shard-size", "4K", "--counts-out",
                     str(tmp_path / "counts.jsonl"), str(path))
    assert result.returncode == 0, result.stderr
    counts = [engine.count(line.removesuffix("\r")) for line in lines]
    records = [json.loads(line) for line in (tmp_path / "counts.jsonl").read_text(encoding="utf-8").splitlines()]
    assert records == [{"source": str(path), "index": i, "tokens": count} for i, count in enumerate(counts)]
    assert result.stdout == f"{sum(counts)}\n".encode()


def _many_lines(seed: int, size: int = 20_000) -> list[bytes]:
    return [line.encode() for line in generate_text(seed=seed, size=size).replace("\r", "").split("\n")]


def _bad_line(lines: list[bytes], number: int, bad: bytes) -> list[bytes]:
    return [*lines[: number - 1], bad, *lines[number:]]


def _jsonl(*texts: object) -> list[bytes]:
    return [json.dumps({"text": text}).encode() if not isinstance(text, bytes) else text for text in texts]


# name, file name, its lines, options, the bad line's number, the start of the reason
BAD_INPUT = [
    ("JSON", "a.jsonl", _jsonl("ok", "fine", b'{"text": oops}', "after"), [], 3, "not valid JSON: Expecting value"),
    ("missing field", "a.jsonl", _jsonl("ok", b'{"body": "x"}', "z"), [], 2, 'no "text" field'),
    ("other field", "a.jsonl", [b'{"body": "ok"}', b'{"text": "x"}'], ["--field", "body"], 2, 'no "body" field'),
    ("not a string", "a.jsonl", _jsonl("ok", None), [], 2, '"text" is null, not a string'),
    ("not an object", "a.jsonl", [b'{"text": "a"}', b"[1, 2]"], [], 2, "not a JSON object but an array"),
    ("lone surrogate", "a.jsonl", _jsonl("ok", b'{"text": "x\\ud800"}'), [], 2, '"text" holds a lone surrogate'),
    ("nesting", "a.jsonl", _jsonl("ok", b"[" * 100_000), [], 2, "not valid JSON: nested too deeply"),
    ("UTF-8 in JSON", "a.jsonl", _jsonl("ok", b'{"text": "\xc3("}'), [], 2, "invalid UTF-8 (byte 0xc3)"),
    ("UTF-8, line", "a.txt", _bad_line(_many_lines(1), 300, b"bad \xff"), ["--lines"], 300,
     "invalid UTF-8 (byte 0xff)"),
    # More shards than the workers are handed at once, the bad one early.
    ("UTF-8, document", "a.txt", _bad_line(_many_lines(2, 80_000), 310, b"bad \xfe"), [], 310,
     "invalid UTF-8 (byte 0xfe)"),
    ("UTF-8, gzip", "a.txt.gz", _bad_line(_many_lines(3), 290, b"bad \xff"), ["--lines"], 290,
     "invalid UTF-8 (byte 0xff)"),
]


@pytest.mark.parametrize(("name", "file_name", "lines", "options", "line", "reason"), BAD_INPUT,
                         ids=[c[0] for c in BAD_INPUT])
def test_bad_input_stops_the_run_naming_file_and_line_or_is_skipped_and_reported(
    vocab: Path, engine: quillex_core.BPETokenizer, tmp_path: Path,
    name: str, file_name: str, lines: list[bytes], options: list[str], line: int, reason: str,
) -> None:
    path = tmp_path / file_name
    data = b"\n".join(lines) + b"\n"
    path.write_bytes(gzip.compress(data) if file_name.endswith(".gz") else data)
    # A good input after the bad one, of the same layout (--field holds for every input).
    clean = tmp_path / ("clean.jsonl" if "jsonl" in file_name else "clean.txt")
    clean.write_text(json.dumps({"text": "all good here", "body": "all good here"}) if "jsonl" in file_name
                     else "all good here", encoding="utf-8")
    counts_out = tmp_path / "counts.jsonl"
    args = ["corpus", "--vocab", str(vocab), "--shard-size", "4K", "--counts-out", str(counts_out), *options]

    stopped = quillex(*args, str(path), str(clean))
    assert stopped.returncode == 1 and stopped.stdout == b""
    message = stopped.stderr.decode()
    assert message.count("\n") == 1 and message.startswith(f"quillex: {path}:{line}: {reason}"), message
    assert sorted(os.listdir(tmp_path)) == sorted([file_name, clean.name])  # no output, not even a partial one

    skipped = quillex(*args, "--skip-bad", "--ids-out", str(tmp_path / "ids"), str(path), str(clean))
    assert skipped.returncode == 0, skipped.stderr
    messages = skipped.stderr.decode().splitlines()
    assert messages[0].startswith(f"quillex: skipped {path}:{line}: {reason}")
    assert messages[1:] == ["quillex: skipped 1 bad document(s)"]
    if "jsonl" in file_name:
        field = options[1] if options[:1] == ["--field"] else "text"
        good = [(i, json.loads(text)[field]) for i, text in enumerate(lines) if i + 1 != line]
    elif "--lines" in options:
        good = [(i, text.decode()) for i, text in enumerate(lines) if i + 1 != line]
    else:
        good = []  # the bad byte spoils the whole document
    tokens, clean_tokens = sum(engine.count(text) for _, text in good), engine.count("all good here")
    assert skipped.stdout.decode().splitlines() == [
        f"{tokens}\t{path}", f"{clean_tokens}\t{clean}", f"{tokens + clean_tokens}\ttotal"
    ]
    records = [json.loads(text) for text in counts_out.read_text(encoding="utf-8").splitlines()]
    counted = [(r["index"], r["tokens"]) for r in records if r["source"] == str(path)]
    assert counted == [(i, engine.count(t)) for i, t in good]
    expected_ids = [*(engine.encode(text) for _, text in good), engine.encode("all good here")]
    assert list(IdsFolder(tmp_path / "ids")) == expected_ids


def test_standard_input_and_a_format_that_overrides_the_name(vocab: Path, engine: quillex_core.BPETokenizer,
                                                             tmp_path: Path) -> None:
    records = [generate_text(seed=40 + i, size=200) for i in range(30)]
    misnamed = tmp_path / "records.json"  # JSON Lines under a name that says otherwise
    misnamed.write_text("".join(json.dumps({"body": text}) + "\n" for text in records), encoding="utf-8")
    piped = "".join(json.dumps({"body": text}) + "\n" for text in records[:7]).encode()
    run = subprocess.run([sys.executable, "-m", "quillex", "corpus", "--vocab", str(vocab), "--format", "jsonl",
                          "--field", "body", "--counts-out", "-", str(misnamed), "-"],
                         input=piped, capture_output=True, timeout=120, check=False)
    assert run.returncode == 0, run.stderr
    counts = [engine.count(text) for text in records]
    expected = [{"source": str(misnamed), "index": i, "tokens": n} for i, n in enumerate(counts)]
    expected += [{"source": "<stdin>", "index": i, "tokens": n} for i, n in enumerate(counts[:7])]
    assert [json.loads(line) for line in run.stdout.splitlines()] == expected
    # The per-file counts go to standard error, standard output being taken.
    assert run.stderr.decode().splitlines() == [
        f"{sum(counts)}\t{misnamed}", f"{sum(counts[:7])}\t<stdin>", f"{sum(counts) + sum(counts[:7])}\ttotal"
    ]


def test_a_negative_id_cannot_go_to_the_uint32_output(tmp_path: Path) -> None:
    vocab = write_tokenizer_json(tmp_path / "odd.json", {"a": -5, "b": 1, "ab": 2}, ["a b"])
    text = tmp_path / "text.txt"
    text.write_text("ba a b", encoding="utf-8")
    counted = quillex("corpus", "--vocab", str(vocab), str(text))
    tokens = quillex_core.BPETokenizer.from_hf_json(str(vocab)).encode("ba a b")
    assert -5 in tokens and (counted.returncode, counted.stdout) == (0, f"{len(tokens)}\n".encode())
    refused = quillex("corpus", "--vocab", str(vocab), "--ids-out", str(tmp_path / "ids"), str(text))
    assert refused.returncode == 1
    assert refused.stderr.decode() == (
        f"quillex: {vocab}: token id -5 is negative, and the ids output holds uint32 ids\n"
    )
    assert not (tmp_path / "ids").exists()  # nor the folder the run made


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["--vocab", "{vocab}", "{missing}"], "{missing}: No such file or directory"),
        (["--vocab", "{vocab}", "{empty_folder}"], "{empty_folder}: the folder holds no file"),
        (["--vocab", "{missing}", "{text}"], "{missing}: No such file or directory"),
        (["--vocab", "{text}", "{text}"], "{text}: not a vocabulary"),
        # The flag reaches the vocabulary as each worker opens it.
        (["--vocab", "{vocab}", "--bert", "{text}"], "{vocab}: BERT normalisation needs a WordPiece vocab.txt"),
        (["--vocab", "{vocab}", "--field", "body", "{text}"],
         "{text}: --field is for JSON Lines, and this input is read"),
        (["--vocab", "{vocab}", "{text}", "-", "-"], "<stdin>: standard input is named twice"),
        (["--vocab", "{vocab}", "{text}", "{cut_short}"],
         "{cut_short}: gzip data is corrupt or cut short (Compressed file ended"),
        (["--vocab", "{vocab}", "--skip-bad", "{bad_gzip}"], "{bad_gzip}: gzip data is corrupt or cut short"),
    ],
)
def test_unusable_arguments_are_one_line(vocab: Path, tmp_path: Path, args: list[str], message: str) -> None:
    (tmp_path / "empty").mkdir()
    (tmp_path / "text.txt").write_text("some text", encoding="utf-8")
    (tmp_path / "cut.txt.gz").write_bytes(gzip.compress(generate_text(seed=1, size=20_000).encode())[:-100])
    (tmp_path / "bad.gz").write_bytes(gzip.compress(b"some text")[:12] + b"\xff" * 20)
    names = {"vocab": vocab, "missing": tmp_path / "missing", "empty_folder": tmp_path / "empty",
             "text": tmp_path / "text.txt",
             "cut_short": tmp_path / "cut.txt.gz", "bad_gzip": tmp_path / "bad.gz"}
    result = quillex("corpus", *(arg.format(**names) for arg in args))
    assert result.returncode == 1 and result.stdout == b""
    lines = result.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith("quillex: " + message.format(**names)), lines


def test_bert_normalisation_gives_the_ids_of_the_python_pipeline(tmp_path: Path) -> None:
    pytest.importorskip("quillex.bert")

    vocab = tmp_path / "vocab.txt"
    tokens = ["[PAD]", "[UNK]", "hello", "world", "##s", ",", "!", "caf", "##e"]
    vocab.write_text("\n".join(tokens) + "\n", encoding="utf-8")
    lines = ["Hello, WORLDs!", "Café\u00a0world", "HELLO\tworld"]
    path = tmp_path / "docs.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    result = quillex("corpus", "--vocab", str(vocab), "--bert", "--lines", "--ids-out", str(tmp_path / "ids"),
                     str(path))
    assert result.returncode == 0, result.stderr
    reference = open_vocabulary(vocab, bert=True)
    assert list(IdsFolder(tmp_path / "ids")) == [reference.encode(line) for line in lines]


# --- pipes, interruption, a dying worker ------------------------------------------


def _open_for_writing(fifo: Path, timeout: float = 60) -> int:
    """The write end of a named pipe, once the run's worker has opened it to read."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def _readers(group: int, fifo: Path, timeout: float = 20) -> list[int]:
    """The processes of a process group that have `fifo` open, once there are any."""
    deadline = time.monotonic() + timeout
    found: list[int] = []
    while not found and time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and os.getpgid(int(entry)) == group:
                    fds = os.listdir(f"/proc/{entry}/fd")
                    if any(os.readlink(f"/proc/{entry}/fd/{fd}") == str(fifo) for fd in fds):
                        found.append(int(entry))
            except OSError:  # gone meanwhile
                continue
        time.sleep(0.05)
    return found


def _group_is_gone(group: int, timeout: float = 20) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.killpg(group, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def test_a_named_pipe_is_read_as_a_stream(vocab: Path, engine: quillex_core.BPETokenizer, tmp_path: Path) -> None:
    fifo = tmp_path / "pipe.txt"
    os.mkfifo(fifo)
    text = generate_text(seed=9, size=30_000)

    def feed() -> None:
        with os.fdopen(_open_for_writing(fifo), "wb") as pipe:
            os.set_blocking(pipe.fileno(), True)
            pipe.write(text.encode())

    feeder = threading.Thread(target=feed)
    feeder.start()
    result = quillex("corpus", "--vocab", str(vocab), "--shard-size", "4K", str(fifo))
    feeder.join()
    assert (result.returncode, result.stdout) == (0, f"{engine.count(text)}\n".encode()), result.stderr


@pytest.mark.parametrize("stop", ["interrupt", "kill a worker", "kill the parent"])
def test_a_stopped_run_leaves_no_process_behind(vocab: Path, tmp_path: Path, stop: str) -> None:
    fifo = tmp_path / "pipe.txt"
    os.mkfifo(fifo)
    out = tmp_path / "ids"
    run = subprocess.Popen(
        [sys.executable, "-m", "quillex", "corpus", "--vocab", str(vocab), "--workers", "2", "--ids-out", str(out),
         "--counts-out", str(tmp_path / "counts.jsonl"), str(fifo)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
        # As from a terminal: a suite started in the background (`cmd &` in a
        # script) inherits SIGINT ignored, and so would the run, which is then
        # right to go on.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    writer = _open_for_writing(fifo)  # a worker is now reading the pipe, and waits for more
    try:
        os.write(writer, b"some text and no end yet ")
        if stop == "interrupt":
            os.killpg(run.pid, signal.SIGINT)  # what Ctrl-C in a terminal does
        elif stop == "kill the parent":
            os.kill(run.pid, signal.SIGKILL)  # no clean-up of its own: the workers must still go
        else:
            readers = _readers(run.pid, fifo)
            assert len(readers) == 1 and readers[0] != run.pid
            os.kill(readers[0], signal.SIGKILL)
        stdout, stderr = run.communicate(timeout=60)
    finally:
        os.close(writer)
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.communicate()
    assert _group_is_gone(run.pid), "a process of the run outlived it"
    if stop == "kill the parent":
        assert run.returncode == -signal.SIGKILL
        return
    if stop == "interrupt":
        assert (run.returncode, stdout, stderr) == (130, b"", b"")
    else:
        assert run.returncode == 1 and stdout == b""
        assert stderr.decode() == (
            "quillex: a worker process ended unexpectedly (killed by signal 9); "
            "out of memory? fewer workers need less\n"
        )
    assert os.listdir(tmp_path) == ["pipe.txt"]  # no output, nor the folder made for it
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
