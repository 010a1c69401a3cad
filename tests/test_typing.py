"""Type information as tools find it in an installed wheel: the stub-only
package quillex_core-stubs, checked by mypy --strict on a program that uses
every member, by stubtest against the built module, and against the calls
that the module itself refuses."""

import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys
import sysconfig

import pytest

import quillex_core

TESTS = pathlib.Path(__file__).resolve().parent
SOURCE_STUB = TESTS.parent / "python" / "quillex_core-stubs" / "__init__.pyi"


def run(*command, cwd):
    # No stray caches in the source tree: mypy writes its own to MYPY_CACHE_DIR.
    env = dict(os.environ, MYPY_CACHE_DIR=str(cwd / ".mypy_cache"))
    return subprocess.run(command, capture_output=True, text=True, timeout=600, cwd=cwd, env=env, check=False)


def test_the_wheel_installs_the_stub_package_and_no_stray_file():
    installed = {str(path) for path in importlib.metadata.files("quillex_core")}
    assert "quillex_core-stubs/__init__.pyi" in installed
    # At the top of site-packages: the extension module and nothing else.
    top_level_files = {path for path in installed if "/" not in path}
    assert top_level_files == {pathlib.Path(quillex_core.__spec__.origin).name}
    stub = pathlib.Path(sysconfig.get_paths()["platlib"]) / "quillex_core-stubs" / "__init__.pyi"
    assert stub.read_text() == SOURCE_STUB.read_text(), "the installed stub is stale: reinstall (./run test does)"


# Calls that the module refuses with TypeError, each of which mypy must also
# refuse: the stub is no looser than the binding.
REFUSED = [
    'tokenizer.encode(text="a")',  # positional only, as the binding's arguments are
    "tokenizer.count(None)",
    'tokenizer.encode(pathlib.Path("a"))',
    'quillex_core.Compressor().compress(memoryview(b"a"))',
    "tokenizer.decode(iter([1]))",  # an iterator that is no generator
    "tokenizer.decode([1.0])",
    'tokenizer.decode(["1"])',
    "tokenizer.decode(zip([1]))",
    "tokenizer.decode({1: 2}.items())",
    "tokenizer.decode(1)",
    'tokenizer.decode("1")',
    "tokenizer.is_loaded(1)",
    'quillex_core.BPETokenizer.from_tiktoken_file(pathlib.Path("x"))',
    'quillex_core.WordPieceTokenizer(path="x")',
    "quillex_core.WordPieceTokenizer()",
]

REVEAL = 'reveal_type(quillex_core.BPETokenizer.from_tiktoken_file("x").encode("a"))\n'


@pytest.fixture(scope="module")
def mypy_output(tmp_path_factory):
    """mypy --strict over the typed program, a reveal_type and the refused
    calls, in one run: its messages by file name."""
    directory = tmp_path_factory.mktemp("mypy")
    (directory / "typed_usage.py").write_text((TESTS / "typed_usage.py").read_text())
    (directory / "reveal.py").write_text("import quillex_core\n\n" + REVEAL)
    refused = "import pathlib\n\nimport quillex_core\n\ntokenizer = quillex_core.BPETokenizer()\n"
    (directory / "refused.py").write_text(refused + "".join(call + "\n" for call in REFUSED))
    result = run(sys.executable, "-m", "mypy", "--strict", "typed_usage.py", "reveal.py", "refused.py", cwd=directory)
    messages = {}
    for line in result.stdout.splitlines():
        found = re.match(r"^(\w+)\.py:(\d+): (error|note): (.*)$", line)
        if found:
            messages.setdefault(found[1], []).append((int(found[2]), found[3], found[4]))
    assert messages or result.returncode == 0, result.stdout + result.stderr
    return messages, refused.count("\n")


def test_a_program_using_every_member_passes_mypy_strict(mypy_output):
    messages, _ = mypy_output
    assert messages.get("typed_usage", []) == []


def test_reveal_type_of_encode(mypy_output):
    messages, _ = mypy_output
    # Recent mypy shows builtins.list[builtins.int] without the module prefix.
    assert messages["reveal"] in (
        [(3, "note", 'Revealed type is "builtins.list[builtins.int]"')],
        [(3, "note", 'Revealed type is "list[int]"')],
    )


def test_mypy_refuses_every_call_the_module_refuses(mypy_output):
    messages, first_line = mypy_output
    flagged = {line for line, kind, _ in messages.get("refused", []) if kind == "error"}
    missed = [call for number, call in enumerate(REFUSED, start=first_line + 1) if number not in flagged]
    assert missed == []


@pytest.mark.parametrize("call", REFUSED)
def test_the_module_refuses_those_calls(call):
    tokenizer = quillex_core.BPETokenizer()
    with pytest.raises(TypeError):
        eval(call, {"quillex_core": quillex_core, "pathlib": pathlib, "tokenizer": tokenizer})


def test_typed_usage_runs():
    subprocess.run([sys.executable, str(TESTS / "typed_usage.py")], check=True, timeout=60)


def test_stubtest_finds_the_stub_true_to_the_built_module(tmp_path):
    result = run(
        sys.executable, "-m", "mypy.stubtest", "quillex_core",
        cwd=tmp_path,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_quillex_package_passes_mypy_strict():
    # The project's settings (pyproject.toml): strict, and the cache in build/
    # that `./run lint` fills, so a second run checks only what changed.
    env = {name: value for name, value in os.environ.items() if name != "MYPY_CACHE_DIR"}
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "python/quillex"], capture_output=True,
                            text=True, timeout=600, cwd=TESTS.parent, env=env, check=False)
    assert result.returncode == 0, result.stdout + result.stderr


def test_every_type_ignore_in_the_package_says_why():
    unexplained = [
        f"{path.relative_to(TESTS.parent)}:{number}: {line.strip()}"
        for path in sorted((TESTS.parent / "python" / "quillex").rglob("*.py"))
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1)
        if re.search(r"# type: ignore(\[[^]]*\])?\s*$", line)
    ]
    assert unexplained == []
