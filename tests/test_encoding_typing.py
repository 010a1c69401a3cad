"""Type information of tiktoken's interface in quillex: mypy --strict passes on
the modules and on a program that uses them as tiktoken is used, and the stub
of the native module is true to the built module."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

MODULES = ["quillex", "quillex.encoding", "quillex.registry", "quillex.models", "quillex.rank_files"]
MODULES += ["quillex.cache", "quillex.published"]

PROGRAM = '''
import quillex as tiktoken

enc: tiktoken.Encoding = tiktoken.get_encoding("cl100k_base")
ids: list[int] = enc.encode("hello", allowed_special="all") + enc.encode_ordinary("x")
count: int = enc.count("hello", disallowed_special=())
text: str = enc.decode(ids, errors="strict")
offsets: tuple[str, list[int]] = enc.decode_with_offsets(ids)
stable, completions = enc.encode_with_unstable("hello fan")
batches: list[list[int]] = enc.encode_batch(["a", "b"], num_threads=2)
name: str = tiktoken.encoding_name_for_model("gpt-4o")
names: list[str] = tiktoken.list_encoding_names()
other = tiktoken.Encoding("mine", pat_str=r"\\S+", mergeable_ranks={b"a": 0}, special_tokens={})
reveal_type(enc.encode_to_numpy("hello"))
enc.encode(b"hello")
'''


def run_mypy(*arguments: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, MYPY_CACHE_DIR=str(cwd / ".mypy_cache"))
    command = [sys.executable, "-m", "mypy", *arguments]
    return subprocess.run(command, check=False, capture_output=True, text=True, timeout=600, cwd=cwd, env=env)


def test_the_modules_and_a_tiktoken_style_program_pass_mypy_strict(tmp_path: Path) -> None:
    (tmp_path / "program.py").write_text(PROGRAM)
    modules = [argument for module in MODULES for argument in ("-m", module)]
    result = run_mypy("--strict", *modules, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    result = run_mypy("--strict", "program.py", cwd=tmp_path)
    lines = result.stdout.splitlines()
    revealed = [line for line in lines if "Revealed type is" in line]
    assert len(revealed) == 1 and "numpy.ndarray" in revealed[0] and "_32Bit" in revealed[0], result.stdout
    errors = [line for line in lines if ": error:" in line]  # the one call a tiktoken user gets wrong
    assert len(errors) == 1 and errors[0].startswith("program.py:15:") and '"bytes"' in errors[0], result.stdout


def test_stubtest_finds_the_native_stub_true_to_the_built_module(tmp_path: Path) -> None:
    env = dict(os.environ, MYPY_CACHE_DIR=str(tmp_path / ".mypy_cache"))
    command = [sys.executable, "-m", "mypy.stubtest", "quillex._native"]
    result = subprocess.run(command, check=False, capture_output=True, text=True, timeout=600, cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
