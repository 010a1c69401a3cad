"""Every writer of the command against every kind of thing at its output path,
run as users run it: a subprocess, with a umask of its own.

A writer that succeeds must give the same bytes wherever they go; one that
fails must leave the path as it was, report the output's problem before the
input's when the output's can be known in advance (each failing row gives a
bad input too, so a check made after the work would report the input
instead), and leave no temporary file or folder of its own behind.
"""

from __future__ import annotations

import ctypes
import json
import os
import stat
import subprocess
import sys
import threading
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import pytest

from quillex.convert import byte_stand_ins
from vocab_files import generate_text, train_byte_pairs, write_tiktoken

UMASK = 0o027  # not the usual 022, so that the mode shows it comes from the umask
TEXT = generate_text(seed=21, size=3000)


@dataclass(frozen=True)
class Inputs:
    vocab: Path
    tokenizer_json: Path
    text: Path
    bad_text: Path  # not UTF-8
    not_json: Path


@pytest.fixture(scope="module")
def inputs(tmp_path_factory: pytest.TempPathFactory) -> Inputs:
    folder = tmp_path_factory.mktemp("inputs")
    stand_ins = byte_stand_ins()
    byte_level = {
        "model": {"type": "BPE", "vocab": {**stand_ins, "he": 256, "Ġhe": 257}, "merges": ["h e", "Ġ he"]},
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "use_regex": True},
    }
    (folder / "tokenizer.json").write_text(json.dumps(byte_level), encoding="utf-8")
    (folder / "text.txt").write_text(TEXT + "\nas soon as possible, in order to  ship\n", encoding="utf-8")
    (folder / "bad.txt").write_bytes(b"fine\nnot \xff UTF-8\n")
    (folder / "not.json").write_text("no JSON here", encoding="utf-8")
    vocab = write_tiktoken(folder / "ranks.tiktoken", train_byte_pairs(TEXT, merges=100))
    return Inputs(vocab, folder / "tokenizer.json", folder / "text.txt", folder / "bad.txt", folder / "not.json")


@dataclass(frozen=True)
class Writer:
    name: str
    args: Callable[[Inputs, bool, str], list[str]]  # (inputs, good input?, output path) => arguments
    bad_input: str  # the start of the message for the bad input, after "quillex: "
    folder: bool = False  # the output is a folder


WRITERS = [
    Writer("convert", lambda i, good, out: ["convert", str(i.tokenizer_json if good else i.not_json), out],
           "{not_json}:1: not JSON"),
    Writer("compress", lambda i, good, out: ["compress", str(i.text if good else i.bad_text), "-o", out],
           "{bad_text}:2: invalid UTF-8"),
    Writer("counts-out", lambda i, good, out: ["corpus", "--vocab", str(i.vocab), "--workers", "1", "--lines",
                                               "--counts-out", out, str(i.text if good else i.bad_text)],
           "{bad_text}:2: invalid UTF-8"),
    Writer("ids-out", lambda i, good, out: ["corpus", "--vocab", str(i.vocab), "--workers", "1", "--lines",
                                            "--ids-out", out, str(i.text if good else i.bad_text)],
           "{bad_text}:2: invalid UTF-8", folder=True),
]


def _drop_file_privileges() -> None:
    """Without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, root is held to a
    folder's mode as anyone is, and still reads its own interpreter (which
    another user, such as nobody, may not reach under /root)."""
    libc = ctypes.CDLL(None, use_errno=True)
    for capability in (1, 2):
        if libc.prctl(24, capability, 0, 0, 0) != 0:  # PR_CAPBSET_DROP, effective at exec
            raise OSError(ctypes.get_errno(), "cannot drop a capability")


def quillex(*args: str, unprivileged: bool = False) -> subprocess.CompletedProcess[bytes]:
    def prepare() -> None:
        os.umask(UMASK)
        if unprivileged and os.geteuid() == 0:
            _drop_file_privileges()

    return subprocess.run([sys.executable, "-m", "quillex", *args], capture_output=True, timeout=120, check=False,
                          preexec_fn=prepare)


# --- what is at the output path ------------------------------------------------


def _device(folder: Path, name: str, minor: int) -> Path:
    path = folder / name
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))  # 1,3: as /dev/null; 1,7: as /dev/full
        os.close(os.open(path, os.O_WRONLY))  # a folder mounted nodev refuses it
    except (PermissionError, OSError) as error:
        pytest.skip(f"cannot make a device node here: {error}")
    return path


def _read_only_folder(folder: Path) -> Path:
    locked = folder / "locked"
    locked.mkdir(mode=0o555)
    probe = quillex("--version", unprivileged=True)  # the child can drop its privileges at all
    if probe.returncode != 0:
        pytest.skip(f"cannot run the command without file privileges: {probe.stderr.decode()[-200:]}")
    return locked / "out"


def _old_file(path: Path) -> Path:
    path.write_bytes(b"the old content\n")
    path.chmod(0o604)
    return path


def _link(folder: Path, folder_output: bool) -> Path:
    target = folder / "target"
    target.mkdir() if folder_output else _old_file(target)
    (folder / "out").symlink_to("target")
    return folder / "out"


def _full_folder(folder: Path) -> Path:
    (folder / "out").mkdir()
    (folder / "out" / "keep.txt").write_text("mine", encoding="utf-8")
    return folder / "out"


TARGETS: dict[str, Callable[[Path, bool], Path]] = {
    "nothing": lambda folder, _: folder / "out",
    "regular file": lambda folder, _: _old_file(folder / "out"),
    "symbolic link": _link,
    "device": lambda folder, _: _device(folder, "out", 3),
    "full device": lambda folder, _: _device(folder, "out", 7),
    "named pipe": lambda folder, _: (os.mkfifo(folder / "out"), folder / "out")[1],
    "standard output": lambda folder, _: Path("-"),
    "empty folder": lambda folder, _: (os.mkdir(folder / "out"), folder / "out")[1],
    "folder with a file": lambda folder, _: _full_folder(folder),
    "missing folders": lambda folder, _: folder / "made" / "for" / "out",
    "read-only folder": lambda folder, _: _read_only_folder(folder),
}

WRITTEN = "written"
BAD_INPUT = "bad input"  # the run fails on its input
NOT_A_FILE = "a folder is there, where a file is to be written"
NOT_A_FOLDER = "a file is there, where a folder is to be written"

# target => (the good input?, what file writers do, what the folder writer does)
CASES: list[tuple[str, bool, str, str]] = [
    ("nothing", True, WRITTEN, WRITTEN),
    ("regular file", True, WRITTEN, NOT_A_FOLDER),
    ("regular file", False, BAD_INPUT, NOT_A_FOLDER),
    ("symbolic link", True, WRITTEN, WRITTEN),
    ("device", True, WRITTEN, NOT_A_FOLDER),
    ("full device", True, "No space left on device", NOT_A_FOLDER),
    ("named pipe", True, WRITTEN, NOT_A_FOLDER),
    ("standard output", True, WRITTEN, "this output is a folder, and cannot go to standard output"),
    ("empty folder", True, NOT_A_FILE, WRITTEN),
    ("empty folder", False, NOT_A_FILE, BAD_INPUT),
    ("folder with a file", False, NOT_A_FILE, "the folder is not empty"),
    ("missing folders", True, WRITTEN, WRITTEN),
    ("missing folders", False, BAD_INPUT, BAD_INPUT),
    ("read-only folder", False, "Permission denied", "Permission denied"),
]


def _snapshot(folder: Path) -> dict[str, tuple[int, bytes | None]]:
    """Every entry below `folder`: its mode and, for a regular file, its bytes."""
    found = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = Path(root, name)
            mode = path.lstat().st_mode
            found[str(path.relative_to(folder))] = (mode, path.read_bytes() if stat.S_ISREG(mode) else None)
    return found


def _written(out: Path, folder_output: bool) -> dict[str, bytes]:
    if folder_output:
        return {name: (out / name).read_bytes() for name in sorted(os.listdir(out))}
    return {"": out.read_bytes()}


@pytest.fixture(scope="module")
def reference(inputs: Inputs, tmp_path_factory: pytest.TempPathFactory) -> dict[str, dict[str, bytes]]:
    """What each writer writes to a path where nothing was."""
    made = {}
    for writer in WRITERS:
        out = tmp_path_factory.mktemp(writer.name) / "out"
        done = quillex(*writer.args(inputs, True, str(out)))
        assert done.returncode == 0, done.stderr
        made[writer.name] = _written(out, writer.folder)
    return made


def _read_pipe(path: Path, into: list[bytes]) -> threading.Thread:
    def read() -> None:
        with open(path, "rb") as pipe:
            into.append(pipe.read())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader


@pytest.mark.parametrize("writer", WRITERS, ids=[writer.name for writer in WRITERS])
@pytest.mark.parametrize(("target", "good", "files", "folders"), CASES,
                         ids=[f"{target}{'' if good else ', bad input'}" for target, good, *_ in CASES])
def test_each_writer_on_each_kind_of_output_path(
    inputs: Inputs, reference: dict[str, dict[str, bytes]], tmp_path: Path,
    writer: Writer, target: str, good: bool, files: str, folders: str,
) -> None:
    expected = folders if writer.folder else files
    out = TARGETS[target](tmp_path, writer.folder)
    before = _snapshot(tmp_path)
    piped: list[bytes] = []
    reader = _read_pipe(out, piped) if target == "named pipe" and expected == WRITTEN else None

    done = quillex(*writer.args(inputs, good, str(out)), unprivileged=target == "read-only folder")

    if reader:
        reader.join(timeout=60)
    if expected != WRITTEN:
        assert done.returncode == 1 and done.stdout == b""
        names = {"not_json": inputs.not_json, "bad_text": inputs.bad_text}
        message = writer.bad_input.format(**names) if expected == BAD_INPUT else f"{out}: {expected}"
        assert done.stderr.decode().startswith(f"quillex: {message}"), done.stderr
        assert _snapshot(tmp_path) == before  # not a file or a folder more, nor a byte changed
        return
    assert done.returncode == 0, done.stderr
    after = _snapshot(tmp_path)
    assert not [name for name in after if Path(name).name.startswith(".")]  # no temporary file left
    if target == "standard output":
        assert {"": done.stdout} == reference[writer.name]
    elif target == "named pipe":
        assert piped == [reference[writer.name][""]] and stat.S_ISFIFO(out.lstat().st_mode)
    elif target == "device":
        assert stat.S_ISCHR(out.lstat().st_mode)
    else:
        assert _written(out, writer.folder) == reference[writer.name]
        resolved = out.resolve()
        assert out.is_symlink() == (target == "symbolic link")
        if not writer.folder:  # a new or replaced file takes the umask's mode, not the old file's
            assert stat.S_IMODE(resolved.stat().st_mode) == 0o666 & ~UMASK
    if target not in ("device", "standard output", "named pipe") and not writer.folder:
        assert set(after) == set(before) | {str(out.relative_to(tmp_path))} | {
            str(p.relative_to(tmp_path)) for p in out.parents if tmp_path in p.parents}


def test_an_interrupted_run_leaves_no_output_and_no_folder_it_made(inputs: Inputs, tmp_path: Path) -> None:
    out = tmp_path / "made" / "short.txt"
    fifo = tmp_path / "input"
    os.mkfifo(fifo)
    run = subprocess.Popen([sys.executable, "-m", "quillex", "compress", str(fifo), "-o", str(out)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(fifo, "wb") as writer:  # the command waits on its input, its output prepared
        writer.write(b"some text")
        writer.flush()
        for _ in range(600):
            if (tmp_path / "made").exists():
                break
            threading.Event().wait(0.05)
        run.terminate()
        _, stderr = run.communicate(timeout=60)
    assert run.returncode == 128 + 15, stderr
    assert sorted(os.listdir(tmp_path)) == ["input"]
