"""The module surface: import, registration, argument and result conversion,
exception translation and the interpreter version guard."""

import array
import importlib
import os
import pathlib
import shutil
import subprocess
import sys
from decimal import Decimal

import pytest

from vocab_files import write_tiktoken, write_tokenizer_json

DOCSTRING = "Quillex C++ engine \u2014 production-grade BPE/WordPiece tokenizer with token compressor"
CLASS_ORDER = ["Compressor", "BPETokenizer", "WordPieceTokenizer"]
# What the interpreter itself puts on every extension module.
INTERPRETER_ATTRS = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def existing_classes(qc):
    return [name for name in CLASS_ORDER if hasattr(qc, name)]


# --- the module ------------------------------------------------------------------


def test_docstring_has_its_em_dash(qc):
    assert qc.__doc__ == DOCSTRING


def test_attributes_are_the_docstring_and_the_classes(qc):
    own = set(vars(qc)) - INTERPRETER_ATTRS
    assert "BPETokenizer" in own
    assert own <= set(CLASS_ORDER)
    assert all(isinstance(getattr(qc, name), type) for name in own)


def test_no_module_level_functions(qc):
    assert [name for name, value in vars(qc).items() if callable(value) and not isinstance(value, type)] == []


def test_classes_are_registered_in_order(qc):
    registered = [name for name in vars(qc) if name in CLASS_ORDER]
    assert registered == existing_classes(qc)


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_class_belongs_to_the_module_and_has_no_docstring(qc, name):
    if not hasattr(qc, name):
        pytest.skip(f"{name} is not built yet")
    cls = getattr(qc, name)
    assert cls.__module__ == "quillex_core"
    assert cls.__doc__ is None
    assert hasattr(cls, "_pybind11_conduit_v1_")


def test_reimport_after_removal_gives_the_same_module_and_classes(qc):
    classes = {name: getattr(qc, name) for name in existing_classes(qc)}
    saved = sys.modules.pop("quillex_core")
    try:
        again = importlib.import_module("quillex_core")
    finally:
        sys.modules["quillex_core"] = saved
    assert again is saved
    assert all(getattr(again, name) is cls for name, cls in classes.items())


def test_unknown_attribute_cannot_be_set(qc):
    tokenizer = qc.BPETokenizer()
    with pytest.raises(AttributeError):
        tokenizer.vocab = {}
    assert not hasattr(tokenizer, "__dict__")


def test_objects_are_neither_copied_nor_pickled_and_compare_by_identity(qc):
    import copy
    import pickle

    tokenizer = qc.BPETokenizer()
    for operation in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError):
            operation(tokenizer)
    assert tokenizer == tokenizer
    assert tokenizer != qc.BPETokenizer()


# --- members and their docstrings -------------------------------------------------


@pytest.mark.parametrize(
    "factory, argument, doc",
    [
        ("from_hf_json", "tokenizer_json_path", "Load from a HuggingFace tokenizer.json file"),
        ("from_tiktoken_file", "path", "Load from a tiktoken .tiktoken file"),
    ],
)
def test_factory_docstrings(qc, factory, argument, doc):
    lines = [line for line in getattr(qc.BPETokenizer, factory).__doc__.splitlines() if line]
    assert lines[0].startswith(f"{factory}({argument}: str)")
    assert lines[1:] == [doc]


@pytest.mark.parametrize("method", ["__init__", "encode", "decode", "count", "is_loaded"])
def test_other_members_have_no_docstring_of_their_own(qc, method):
    # pybind11 writes the signature line; nothing may follow it.
    lines = [line for line in getattr(qc.BPETokenizer, method).__doc__.splitlines() if line]
    assert len(lines) == 1 and lines[0].startswith(f"{method}(self")


def test_results_have_their_python_types(qc, byte_tokenizer):
    assert type(byte_tokenizer.is_loaded()) is bool
    assert type(byte_tokenizer.count("ab")) is int
    assert type(byte_tokenizer.encode("ab")) is list
    assert type(byte_tokenizer.decode([97])) is str


# --- keyword and positional arguments ----------------------------------------------


def test_factories_take_their_argument_by_keyword(qc, tmp_path):
    rank_file = write_tiktoken(tmp_path / "r.tiktoken", {b"a": 7})
    json_file = write_tokenizer_json(tmp_path / "t.json", {"a": 7})
    assert qc.BPETokenizer.from_tiktoken_file(path=str(rank_file)).encode("a") == [7]
    assert qc.BPETokenizer.from_hf_json(tokenizer_json_path=str(json_file)).encode("a") == [7]
    with pytest.raises(TypeError):
        qc.BPETokenizer.from_hf_json(path=str(json_file))
    with pytest.raises(TypeError):
        qc.BPETokenizer.from_tiktoken_file(tokenizer_json_path=str(rank_file))


@pytest.mark.parametrize(
    "method, keyword, value", [("encode", "text", "a"), ("count", "text", "a"), ("decode", "ids", [1])]
)
def test_methods_refuse_keyword_arguments(qc, method, keyword, value):
    with pytest.raises(TypeError):
        getattr(qc.BPETokenizer(), method)(**{keyword: value})


@pytest.mark.parametrize("arguments", [(), ("a", "b")])
def test_missing_or_surplus_argument_is_a_type_error(qc, arguments):
    with pytest.raises(TypeError):
        qc.BPETokenizer().encode(*arguments)


# --- text conversion -----------------------------------------------------------------


class Str(str):
    pass


class Bytes(bytes):
    pass


@pytest.mark.parametrize(
    "text, ids",
    [
        ("é", [0xC3, 0xA9]),  # a str arrives as its UTF-8 bytes
        (Str("ab"), [97, 98]),
        ("\x00", [0]),
        ("a\x00b", [97, 0, 98]),
        (b"\xff\x00_", [0xFF, 0x00, 0x5F]),  # bytes pass unchecked: not UTF-8 here
        (bytearray(b"\xc3("), [0xC3, 0x28]),
        (Bytes(b"\x80"), [0x80]),
    ],
)
def test_text_arguments(byte_tokenizer, text, ids):
    assert byte_tokenizer.encode(text) == ids
    assert byte_tokenizer.count(text) == len(ids)


def test_nul_character_reaches_the_engine_as_a_zero_byte(qc, byte_tokenizer):
    assert byte_tokenizer.decode(byte_tokenizer.encode("\x00")) == "\x00"
    # One word for the word numbering: the zero byte is not whitespace.
    assert qc.BPETokenizer().encode("a\x00b") == [0]


@pytest.mark.parametrize("text", ["\udc80", "a\ud800b", None, 5, memoryview(b"a"), pathlib.PurePath("a"), ["a"]])
@pytest.mark.parametrize("method", ["encode", "count"])
def test_text_arguments_refused(byte_tokenizer, method, text):
    # A lone surrogate has no UTF-8 form; the caller sees the argument
    # mismatch, not a UnicodeEncodeError.
    with pytest.raises(TypeError) as caught:
        getattr(byte_tokenizer, method)(text)
    assert caught.type is TypeError


def test_path_arguments_take_bytes_but_not_path_objects(qc, tmp_path):
    path = write_tiktoken(tmp_path / "r.tiktoken", {b"a": 7})
    assert qc.BPETokenizer.from_tiktoken_file(bytes(path)).encode("a") == [7]
    assert qc.BPETokenizer.from_tiktoken_file(bytearray(bytes(path))).encode("a") == [7]
    with pytest.raises(TypeError):
        qc.BPETokenizer.from_tiktoken_file(path)


def test_non_utf8_path_is_passed_to_the_os_unchanged(qc, tmp_path):
    path = bytes(tmp_path) + b"/\xff\xfe.tiktoken"
    with open(path, "wb") as file:
        file.write(b"YQ== 7\n")
    assert qc.BPETokenizer.from_tiktoken_file(path).encode("a") == [7]


# --- id-sequence conversion ----------------------------------------------------------


class WithIndex:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Int(int):
    pass


def generator():
    yield from (97, 98)


@pytest.mark.parametrize(
    "ids, text",
    [
        ([], ""),
        ([97, 98], "ab"),
        ((97, 98), "ab"),
        (range(97, 100), "abc"),
        ((i for i in (97, 98)), "ab"),
        (generator(), "ab"),
        ({97}, "a"),
        (frozenset([98]), "b"),
        ({97: "x", 98: "y"}.keys(), "ab"),
        ({"x": 97, "y": 98}.values(), "ab"),
        (map(int, ["97", "98"]), "ab"),
        (array.array("i", [97, 98]), "ab"),
        (bytearray(b"\x01\x02"), "\x01\x02"),  # a sequence of small ints
        ([True, False], "\x01\x00"),
        ([Int(97), WithIndex(98)], "ab"),
        ([Decimal("2.7")], "\x02"),  # int() truncates toward zero
        ([Decimal("99.9"), Decimal("-0.5")], "c\x00"),
        ([97, 2**31 - 1, -(2**31), 98], "ab"),  # both bounds accepted; no token there
    ],
)
def test_id_sequence_kinds_and_elements(byte_tokenizer, ids, text):
    assert byte_tokenizer.decode(ids) == text


@pytest.mark.parametrize(
    "ids",
    [
        "ab",
        b"ab",
        {97: 0},
        {97: 0}.items(),
        zip([97]),
        97,
        None,
        [2**31],
        [-(2**31) - 1],
        [2**64],
        [1.0],
        [97, 1.0],  # one bad element fails the whole call
        ["1"],
        [None],
        [97, [98]],
    ],
)
def test_id_sequences_refused(byte_tokenizer, ids):
    with pytest.raises(TypeError) as caught:
        byte_tokenizer.decode(ids)
    assert caught.type is TypeError  # never OverflowError or ValueError


def test_errors_raised_while_reading_the_sequence_pass_through(byte_tokenizer):
    def failing():
        yield 97
        raise KeyError("from the generator")

    class FailingLength(list):
        def __len__(self):
            raise ZeroDivisionError("from len")

    with pytest.raises(KeyError, match="from the generator"):
        byte_tokenizer.decode(failing())
    with pytest.raises(ZeroDivisionError, match="from len"):
        byte_tokenizer.decode(FailingLength([97]))


# --- result text and exception translation ------------------------------------------


@pytest.mark.parametrize("ids", [[0xE2], [0xE2, 0xE2], list("日".encode())[:-1], [97, 0xFF, 98]])
def test_invalid_utf8_result_raises_unicode_decode_error(byte_tokenizer, ids):
    with pytest.raises(UnicodeDecodeError):
        byte_tokenizer.decode(ids)


def test_native_exceptions_are_translated(qc, tmp_path):
    cases = [
        # std::out_of_range
        (b"YQ== 2147483648\n", qc.BPETokenizer.from_tiktoken_file, IndexError, "stoi argument out of range"),
        # std::invalid_argument
        (b"YQ== x\n", qc.BPETokenizer.from_tiktoken_file, ValueError, "invalid stoi argument"),
        # std::runtime_error
        (b"", qc.BPETokenizer.from_tiktoken_file, RuntimeError, "tiktoken file loaded but vocab is empty."),
        # an exception of the JSON library, which is no std::runtime_error
        (
            b'{"model": {"vocab": {"a": "1"}}}',
            qc.BPETokenizer.from_hf_json,
            RuntimeError,
            "[json.exception.type_error.302] type must be number, but is string",
        ),
    ]
    for number, (content, factory, error, message) in enumerate(cases):
        path = tmp_path / f"file{number}"
        path.write_bytes(content)
        with pytest.raises(error) as caught:
            factory(str(path))
        assert caught.type is error
        assert str(caught.value) == message


# --- the interpreter version guard ----------------------------------------------------

# Imports the built file, linked in a folder under the plain name
# "quillex_core.so" that every interpreter version looks for, with the
# interpreter's default (eager) symbol binding: the file must load far enough
# under another minor version for the guard to refuse it.
LOAD_BY_PATH = """
import sys
sys.path.insert(0, sys.argv[1])
try:
    import quillex_core
except ImportError as error:
    print("ImportError:", error)
else:
    print("loaded:", quillex_core.__doc__)
"""

MISMATCH = (
    "Python version mismatch: module was compiled for Python 3.12, "
    "but the interpreter version is incompatible: {}."
)


def run_python(executable, *args, env=None):
    result = subprocess.run([executable, *args], capture_output=True, text=True, timeout=60, env=env, check=False)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


@pytest.mark.parametrize("version", ["3.11.7", "3.13.0", "3.12"])
def test_guard_under_real_interpreters(qc, version, tmp_path):
    found = sorted((pathlib.Path.home() / ".pyenv" / "versions").glob(f"{version}*/bin/python3"))
    if not found:
        pytest.skip(f"no Python {version} interpreter on this machine")
    executable = str(found[0])
    full_version = run_python(executable, "-c", "import sys; print(sys.version)")
    (tmp_path / "quillex_core.so").symlink_to(qc.__file__)
    outcome = run_python(executable, "-c", LOAD_BY_PATH, str(tmp_path))
    if full_version.startswith("3.12."):
        assert outcome == f"loaded: {DOCSTRING}"
    else:
        assert outcome == "ImportError: " + MISMATCH.format(full_version)


FAKE_VERSION_C = r"""
#include <stdlib.h>
/* Stands in for the interpreter's own Py_GetVersion when preloaded. */
const char *Py_GetVersion(void) { return getenv("FAKE_PYTHON_VERSION"); }
"""


@pytest.fixture(scope="module")
def fake_version_shim(tmp_path_factory):
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler")
    directory = tmp_path_factory.mktemp("shim")
    (directory / "fake_version.c").write_text(FAKE_VERSION_C)
    shim = directory / "fake_version.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(shim), str(directory / "fake_version.c")], check=True)
    return shim


@pytest.mark.parametrize(
    "version, accepted",
    [
        ("3.120.0 (fake)", False),  # starts with "3.12" but is not 3.12
        ("3.121", False),
        ("3.1", False),
        ("3.13.1 (fake)", False),
        ("2.12.0 (fake)", False),
        ("3.12.99+ (fake)", True),  # any 3.12 patch level
        ("3.12", True),
    ],
)
def test_guard_against_a_faked_version(qc, fake_version_shim, version, accepted):
    # The real guard runs in this very interpreter, but the version string it
    # reads comes from the preloaded shim.
    # Libraries already preloaded (a sanitizer's runtime) stay, and first.
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(fake_version_shim)]))
    env = dict(os.environ, LD_PRELOAD=preload, FAKE_PYTHON_VERSION=version)
    probe = "import ctypes; f = ctypes.pythonapi.Py_GetVersion; f.restype = ctypes.c_char_p; print(f().decode())"
    if run_python(sys.executable, "-c", probe, env=env) != version:
        pytest.skip("this interpreter does not let a preloaded library replace Py_GetVersion")
    env["PYTHONPATH"] = os.path.dirname(qc.__file__)
    importer = "import quillex_core; print('loaded:', quillex_core.__doc__)"
    result = subprocess.run([sys.executable, "-c", importer], capture_output=True, text=True, timeout=60, env=env,
                            check=False)
    if accepted:
        assert result.stdout.strip() == f"loaded: {DOCSTRING}", result.stderr
    else:
        assert result.returncode != 0
        assert result.stderr.strip().splitlines()[-1] == "ImportError: " + MISMATCH.format(version)
