"""The module's whole Python surface as data, hostile values to call it with,
and the property every call must keep: it returns the type its member
documents or raises an ordinary Python exception, and the process lives on.

Used by tests/test_surface.py (a bounded run in the test suite) and by
fuzz/surface_fuzzer.py (a run of a given length against the sanitized
module). A `Call` names the objects and files it uses (`Ref`) instead of
holding them, so a finding can be written down as an explicit example before
any file exists; `World` makes those objects and files in a directory.
"""

from __future__ import annotations

import array
import math
import pathlib
from collections.abc import Callable
from dataclasses import dataclass, field
from decimal import Decimal
from pathlib import Path

from hypothesis import strategies as st

import quillex_core as qc
from vocab_files import write_tiktoken, write_tokenizer_json

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

# --- hostile values ---------------------------------------------------------------


class BoomError(Exception):
    """What the hostile objects below raise on purpose."""


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


class IntSub(int):
    pass


class ListSub(list):
    pass


class LyingLength(list):
    """A list whose __len__ claims another length (or a value that is no
    length at all: negative, beyond Py_ssize_t, not an int)."""

    def __init__(self, items, claimed):
        super().__init__(items)
        self.claimed = claimed

    def __len__(self):
        return self.claimed

    def __repr__(self):
        return f"LyingLength({list.copy(self)!r}, claimed={self.claimed!r})"


class RaisingLength(list):
    def __len__(self):
        raise BoomError("__len__")

    def __repr__(self):
        return f"RaisingLength({list.copy(self)!r})"


class IndexedSequence:
    """A sequence by __len__ and __getitem__ alone, not a list. Its
    __getitem__ raises at `raise_at`, and at `mutate_at` it empties the list
    that backs it (and so ends the iteration early)."""

    def __init__(self, items, raise_at=None, mutate_at=None):
        self.items, self.raise_at, self.mutate_at = list(items), raise_at, mutate_at

    def __len__(self):
        return len(self.items)

    def __getitem__(self, position):
        if position == self.raise_at:
            raise BoomError("__getitem__")
        value = self.items[position]
        if position == self.mutate_at:
            self.items.clear()
        return value

    def __repr__(self):
        return f"IndexedSequence({self.items!r}, raise_at={self.raise_at}, mutate_at={self.mutate_at})"


class MutatingList(list):
    """A list that empties itself as soon as an item is read from it."""

    def __getitem__(self, position):
        value = list.__getitem__(self, position)
        self.clear()
        return value

    def __iter__(self):
        return (self[position] for position in range(list.__len__(self)))

    def __repr__(self):
        return f"MutatingList({list.copy(self)!r})"


class Index:
    """An id by __index__: it returns `value`, or raises, or first changes the
    list it sits in (`owner`), which the conversion is reading, or calls the
    module again from inside the conversion."""

    def __init__(self, value=97, action="return"):
        self.value, self.action, self.owner = value, action, None

    def __index__(self):
        if self.action == "raise":
            raise BoomError("__index__")
        if self.action == "reenter":
            qc.BPETokenizer().decode([97, 98])
            qc.Compressor().compress(" in order to ")
        if self.owner is not None:
            if self.action == "clear":
                self.owner.clear()
            elif self.action == "grow":
                self.owner.extend([97] * 64)
        return self.value

    def __repr__(self):
        return f"Index({self.value!r}, {self.action!r})"


def list_with_owner(items):
    """A list whose Index items know it, so their __index__ can change it."""
    for item in items:
        if isinstance(item, Index):
            item.owner = items
    return items


def recursive_list(items):
    items.append(items)
    return items


def raising_generator(items, raise_after):
    def generate():
        yield from items[:raise_after]
        raise BoomError("generator")

    return generate()


def generator_of(items):
    return (item for item in items)


CONTAINERS: dict[str, Callable[[list], object]] = {
    "list": list,
    "tuple": tuple,
    "ListSub": ListSub,
    "set": set,
    "frozenset": frozenset,
    "generator": generator_of,
    "iterator": iter,  # an iterator that is no generator: refused
    "map": lambda items: map(lambda item: item, items),  # noqa: C417 - a map object is the kind of argument tried
    "zip": zip,
    "dict": dict.fromkeys,
    "dict keys": lambda items: dict.fromkeys(items).keys(),
    "dict values": lambda items: dict(enumerate(items)).values(),
    "dict items": lambda items: dict(enumerate(items)).items(),
    "nested": lambda items: [items],
    "recursive": recursive_list,
    "owned": list_with_owner,
    "raising len": RaisingLength,
    "mutating": MutatingList,
}


def make_container(make, items):
    try:
        return make(items)
    except TypeError:  # unhashable items for a set or a dict
        return list(items)


HUGE_RANGES = [
    range(2**40),  # more ids than memory holds
    range(2**62),
    range(-(2**63), 2**63),  # no len(): OverflowError
    range(2**31, 2**31 + 2**30),  # first id already beyond 32 bits
    range(INT32_MAX - 3, INT32_MAX + 3),
    range(0, 2**40, 2**28),
    range(255, -1, -1),
]


def weighted(*choices: tuple[int, st.SearchStrategy]) -> st.SearchStrategy:
    """one_of with weights: a strategy of weight 3 is drawn three times as often."""
    table = [strategy for weight, strategy in choices for _ in range(weight)]
    return st.integers(0, len(table) - 1).flatmap(lambda position: table[position])


id_elements = st.one_of(
    st.integers(0, 300),
    st.sampled_from([INT32_MIN, INT32_MAX, INT32_MAX + 1, INT32_MIN - 1, 2**63, -(2**64), 10**100]),
    st.integers(),
    st.booleans(),
    st.integers(0, 300).map(IntSub),
    st.sampled_from([Decimal("2.7"), Decimal("-0"), Decimal("NaN"), Decimal("sNaN"), Decimal("Infinity")]),
    st.decimals(allow_nan=True),
    st.fractions(),
    st.floats(),
    st.builds(Index, st.integers(0, 300) | st.sampled_from([2**40, -1, "a", None, 1.5]),
              st.sampled_from(["return", "raise", "clear", "grow", "reenter"])),
    st.sampled_from([None, "1", b"1", (), object()]),
)

ids = st.one_of(
    st.lists(st.integers(0, 300), max_size=40),  # the plain case, as encode returns it
    st.tuples(st.sampled_from(list(CONTAINERS)), st.lists(id_elements, max_size=12)).map(
        lambda pair: make_container(CONTAINERS[pair[0]], pair[1])
    ),
    st.builds(LyingLength, st.lists(st.integers(0, 300), max_size=8),
              st.sampled_from([0, 1, 3, 2**20, 2**40, 2**62, -1, 2**63, 1.5, "3"])),
    st.builds(IndexedSequence, st.lists(st.integers(0, 300), max_size=8),
              st.none() | st.integers(0, 8), st.none() | st.integers(0, 8)),
    st.builds(raising_generator, st.lists(st.integers(0, 300), max_size=8), st.integers(0, 8)),
    st.sampled_from(HUGE_RANGES),
    st.lists(st.integers(0, 255), max_size=20).map(bytearray),
    st.lists(st.integers(INT32_MIN, INT32_MAX), max_size=8).map(lambda items: array.array("q", items)),
    st.lists(st.integers(0, 255), max_size=20).map(lambda items: memoryview(bytes(items))),
)

# Text with what has no UTF-8 form (lone surrogates), NUL, and the spaces and
# phrases the tokenizers and the compressor act on. Random characters rarely
# hit the few code points that matter, so those come as chunks of their own.
special_chunks = st.sampled_from(["\x00", "\ud800", "\udc80", "\udfff", "\xa0", "\u3000", "\r\n", "\t", "##", "aaa"])
phrases = st.sampled_from([" as soon as possible ", " in order to ", " by the way ", " ASAP ", " to ", "hello "])
plain_texts = st.lists(
    weighted(
        (4, st.text(st.characters(codec=None, exclude_categories=()), max_size=12)), (2, phrases), (1, special_chunks)
    ),
    max_size=6,
).map("".join)

texts = weighted(
    (8, plain_texts),
    (2, plain_texts.map(StrSub)),
    (2, st.binary(max_size=40)),
    (1, st.binary(max_size=40).map(BytesSub)),
    (1, st.binary(max_size=40).map(bytearray)),
    (1, st.binary(max_size=40).map(memoryview)),
    (1, plain_texts.map(pathlib.PurePosixPath)),
)

scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.sampled_from([2**31, 2**63, 2**64, -(2**63) - 1]),
    st.integers(0, 9).map(IntSub),
    st.floats(),
    st.sampled_from([math.nan, math.inf]),
    st.decimals(allow_nan=True),
    st.fractions(),
)

# --- the world the calls run in -----------------------------------------------------


class CompressorSub(qc.Compressor):
    pass


class BPETokenizerSub(qc.BPETokenizer):
    pass


class WordPieceTokenizerSub(qc.WordPieceTokenizer):
    pass


@dataclass(frozen=True)
class Ref:
    """A named object or file of the `World`."""

    name: str

    def __repr__(self):
        return f"Ref({self.name!r})"


@dataclass(frozen=True)
class Uninitialised:
    """A fresh instance of the named class, made by __new__ alone."""

    cls: str

    def __repr__(self):
        return f"Uninitialised({self.cls!r})"


CLASSES = {
    "Compressor": qc.Compressor,
    "BPETokenizer": qc.BPETokenizer,
    "WordPieceTokenizer": qc.WordPieceTokenizer,
    "CompressorSub": CompressorSub,
    "BPETokenizerSub": BPETokenizerSub,
    "WordPieceTokenizerSub": WordPieceTokenizerSub,
}

VOCAB_TXT = b"[PAD]\na\n##a\n##b\nb\n\nab\nhello\n##s\n"


def write_files(directory: Path) -> dict[str, object]:
    ranks = {bytes([b]): b for b in range(256)}
    ranks.update({b"ab": 256, b"he": 257, b"ll": 258, b"hell": 259, b"hello": 260})
    files = {
        "ranks": write_tiktoken(directory / "ranks.tiktoken", ranks),
        "tokenizer.json": write_tokenizer_json(
            directory / "tokenizer.json", {"a": 0, "b": 1, "ab": 2, " ": 3}, ["a b"]
        ),
        "vocab.txt": directory / "vocab.txt",
        "bad rank": directory / "bad_rank.tiktoken",
        "binary": directory / "binary",
        "empty": directory / "empty",
    }
    files["vocab.txt"].write_bytes(VOCAB_TXT)
    files["bad rank"].write_bytes(b"YQ== 1\nYg== x\n")
    files["binary"].write_bytes(bytes(range(256)) * 4)
    files["empty"].write_bytes(b"")
    paths: dict[str, object] = {f"file {name}": str(path) for name, path in files.items()}
    paths["file missing"] = str(directory / "missing")
    paths["file directory"] = str(directory)
    paths["file NUL"] = str(files["ranks"]) + "\x00.txt"
    paths["file bytes"] = bytes(files["ranks"])
    non_utf8 = bytes(directory) + b"/\xff\xfe.txt"
    with open(non_utf8, "wb") as file:
        file.write(VOCAB_TXT)
    paths["file non-UTF-8"] = non_utf8
    return paths


class World:
    """The objects and files that calls refer to, made once per run. Nothing
    here changes afterwards: the module's objects never do, and a second
    __init__ of an initialised object is ignored."""

    def __init__(self, directory: Path):
        self.items: dict[str, object] = dict(write_files(directory))
        self.items.update(CLASSES)
        ranks, vocab = self.items["file ranks"], self.items["file vocab.txt"]
        self.items.update(
            {
                "Compressor()": qc.Compressor(),
                "BPETokenizer()": qc.BPETokenizer(),
                "BPETokenizer ranks": qc.BPETokenizer.from_tiktoken_file(ranks),
                "BPETokenizer json": qc.BPETokenizer.from_hf_json(self.items["file tokenizer.json"]),
                "WordPieceTokenizer": qc.WordPieceTokenizer(vocab),
                "CompressorSub()": CompressorSub(),
                "BPETokenizerSub()": BPETokenizerSub(),
                "WordPieceTokenizerSub": WordPieceTokenizerSub(vocab),
                "object()": object(),
            }
        )

    def resolve(self, value):
        if isinstance(value, Ref):
            return self.items[value.name]
        if isinstance(value, Uninitialised):
            cls = CLASSES[value.cls]
            return cls.__new__(cls)
        return value


# --- the members ----------------------------------------------------------------------


def is_ids(result) -> bool:
    return type(result) is list and all(type(i) is int and INT32_MIN <= i <= INT32_MAX for i in result)


@dataclass(frozen=True)
class Member:
    owner: str
    name: str
    kind: str  # "method", "init", "static", "new", or "conduit" (pybind11's own)
    parameters: tuple[str, ...]  # kinds of the arguments after self: "text", "ids", "path", "any"
    result: Callable[[object], bool]
    keywords: tuple[str, ...] = ()  # parameters that may be given by keyword

    @property
    def cls(self) -> type:
        return CLASSES[self.owner]

    def __repr__(self):
        return f"{self.owner}.{self.name}"


def _members() -> dict[str, Member]:
    text_methods = {"encode": is_ids, "count": lambda r: type(r) is int and r >= 0}
    members = [
        Member("Compressor", "__init__", "init", (), lambda r: r is None),
        Member("Compressor", "compress", "method", ("text",), lambda r: type(r) is str),
        Member("Compressor", "decompress", "method", ("text",), lambda r: type(r) is str),
        Member("BPETokenizer", "__init__", "init", (), lambda r: r is None),
        *[
            Member("BPETokenizer", factory, "static", ("path",), lambda r: type(r) is qc.BPETokenizer and r.is_loaded(),
                   keywords=(keyword,))
            for factory, keyword in [("from_hf_json", "tokenizer_json_path"), ("from_tiktoken_file", "path")]
        ],
        *[Member("BPETokenizer", name, "method", ("text",), check) for name, check in text_methods.items()],
        Member("BPETokenizer", "decode", "method", ("ids",), lambda r: type(r) is str),
        Member("BPETokenizer", "is_loaded", "method", (), lambda r: type(r) is bool),
        Member("WordPieceTokenizer", "__init__", "init", ("path",), lambda r: r is None, keywords=("vocab_txt_path",)),
        *[Member("WordPieceTokenizer", name, "method", ("text",), check) for name, check in text_methods.items()],
        Member("WordPieceTokenizer", "decode", "method", ("ids",), lambda r: type(r) is str),
    ]
    for owner in ["Compressor", "BPETokenizer", "WordPieceTokenizer"]:
        members.append(Member(owner, "__new__", "new", ("any",), lambda r: True))
        members.append(Member(owner, "_pybind11_conduit_v1_", "conduit", ("any", "any", "any"), lambda r: r is None))
    return {repr(member): member for member in members}


MEMBERS = _members()

# --- a call and what it must do ----------------------------------------------------------


def converts_to_text(value) -> bool:
    """Whether the binding's text conversion takes `value`."""
    if isinstance(value, str):
        try:
            value.encode()
        except UnicodeEncodeError:
            return False
        return True
    return isinstance(value, (bytes, bytearray))


def is_utf8(value) -> bool:
    try:
        (value.encode() if isinstance(value, str) else bytes(value)).decode()
    except UnicodeError:
        return False
    return True


def is_plain_ids(value) -> bool:
    """A list or tuple of plain ints: converting it runs no Python code."""
    return type(value) in (list, tuple) and all(type(item) is int for item in value)


ALLOWED_ERRORS = (TypeError, ValueError, RuntimeError, MemoryError, IndexError, OverflowError, BoomError)


@dataclass
class Call:
    """`member` called with `args` and `kwargs`. Through an instance, `target`
    names the object whose attribute is called; through the class, `target`
    is None and the first of `args` is a method's `self`."""

    member: str
    args: tuple = ()
    kwargs: dict = field(default_factory=dict)
    target: object = None


def expected_outcome(member: Member, instance, args: list, kwargs: dict, uninitialised: Callable) -> str:
    """What the call must do, as far as its arguments decide it:
    "mismatch" (the argument-mismatch TypeError), "uninitialised" (TypeError:
    self has no native object), "ignored" (a second __init__, which returns
    None), "returns" (the documented type), "decodes" (a str, or
    UnicodeDecodeError where the bytes are not UTF-8), or "any" (the
    documented type or an ordinary exception).

    `instance` is the object called through, None for a call through the
    class; `uninitialised(obj)` tells an object made by __new__ alone."""
    if member.kind in ("new", "conduit"):
        return "any"
    needs_self = member.kind in ("method", "init")
    if needs_self and instance is None:
        if not args:
            return "mismatch"
        instance, args = args[0], args[1:]
    if needs_self and not isinstance(instance, member.cls):
        return "mismatch"
    if member.kind == "init" and not uninitialised(instance):
        return "ignored"
    if len(args) + len(kwargs) != len(member.parameters) or not set(kwargs) <= set(member.keywords):
        return "mismatch"
    if member.kind == "method" and uninitialised(instance):
        return "uninitialised"
    values = [*args, *kwargs.values()]
    for kind, value in zip(member.parameters, values):
        if kind in ("text", "path") and not converts_to_text(value):
            return "mismatch"
        if kind == "ids" and is_plain_ids(value) and not all(INT32_MIN <= i <= INT32_MAX for i in value):
            return "mismatch"
    if member.kind == "init":
        return "any" if member.parameters else "returns"
    if member.name in ("encode", "count", "is_loaded"):
        return "returns"
    if member.name in ("compress", "decompress"):
        return "returns" if is_utf8(values[0]) else "decodes"
    if member.name == "decode" and is_plain_ids(values[0]):
        return "decodes"
    return "any"


def check(world: World, call: Call) -> None:
    """Makes the call and asserts what it must do."""
    member = MEMBERS[call.member]
    fresh: list[object] = []

    def resolve(value):
        resolved = world.resolve(value)
        if isinstance(value, Uninitialised):
            fresh.append(resolved)
        return resolved

    through_instance = call.target is not None
    receiver = resolve(call.target) if through_instance else member.cls
    args = [resolve(arg) for arg in call.args]
    kwargs = {name: resolve(value) for name, value in call.kwargs.items()}
    outcome = expected_outcome(
        member, receiver if through_instance else None, args, kwargs, lambda obj: any(obj is f for f in fresh)
    )
    try:
        result = getattr(receiver, member.name)(*args, **kwargs)
    except ALLOWED_ERRORS as error:
        message = str(error)
        if outcome == "mismatch":
            assert type(error) is TypeError, f"{call!r}: {error!r}"
            assert "incompatible" in message or "invalid or missing `self`" in message, f"{call!r}: {message}"
        elif outcome == "uninitialised":
            assert type(error) is TypeError and "is not initialised" in message, f"{call!r}: {error!r}"
        elif outcome in ("returns", "ignored"):
            raise AssertionError(f"{call!r} raised {error!r}; it must return") from error
        elif outcome == "decodes":
            assert isinstance(error, UnicodeDecodeError), f"{call!r}: {error!r}"
        return
    assert outcome not in ("mismatch", "uninitialised"), f"{call!r} returned {result!r}; it must raise TypeError"
    if outcome == "ignored":
        assert result is None, f"{call!r} returned {result!r}"
        return
    assert member.result(result), f"{call!r} returned {result!r}"
    if member.kind == "new":
        assert type(result) is args[0], f"{call!r} returned {result!r}"
    if member.name == "encode":
        # count is the length of what encode gives, for the same text.
        assert receiver.count(*args) == len(result), f"{call!r}"


# --- random calls -------------------------------------------------------------------------

INSTANCES = {
    "Compressor": ["Compressor()", "CompressorSub()"],
    "BPETokenizer": ["BPETokenizer()", "BPETokenizer ranks", "BPETokenizer json", "BPETokenizerSub()"],
    "WordPieceTokenizer": ["WordPieceTokenizer", "WordPieceTokenizerSub"],
}
FILES = [
    "file ranks", "file tokenizer.json", "file vocab.txt", "file bad rank", "file binary", "file empty",
    "file missing", "file directory", "file NUL", "file bytes", "file non-UTF-8",
]
OTHER_OBJECTS = [*CLASSES, "object()"]


def instances_of(owner: str) -> st.SearchStrategy:
    """An object of the class or of its Python subclass: a made one, or now
    and then one made by __new__ alone."""
    return weighted(
        (3, st.sampled_from(INSTANCES[owner]).map(Ref)),
        (1, st.sampled_from([owner, owner + "Sub"]).map(Uninitialised)),
    )


anything = st.deferred(
    lambda: st.one_of(
        scalars,
        texts,
        ids,
        st.sampled_from([name for names in INSTANCES.values() for name in names] + OTHER_OBJECTS).map(Ref),
        st.sampled_from(["Compressor", "BPETokenizer", "WordPieceTokenizer"]).map(Uninitialised),
    )
)

# Mostly values of the parameter's own kind, so that most calls get past the
# conversion into the engine, and now and then anything at all.
ARGUMENTS = {
    "text": weighted((6, texts), (1, anything)),
    "ids": weighted((6, ids), (1, anything)),
    "path": weighted((4, st.sampled_from(FILES).map(Ref)), (2, texts), (1, anything)),
    "any": anything,
}
KEYWORDS = ["text", "ids", "path", "tokenizer_json_path", "vocab_txt_path", "self"]


# The engine's own members are drawn most often.
MEMBER_WEIGHTS = {"method": 3, "static": 2, "init": 1, "new": 1, "conduit": 1}
WEIGHTED_MEMBERS = [member for member in MEMBERS.values() for _ in range(MEMBER_WEIGHTS[member.kind])]


@st.composite
def calls(draw) -> Call:
    member = draw(st.sampled_from(WEIGHTED_MEMBERS))
    target, args = None, []
    if draw(st.booleans()):
        target = draw(instances_of(member.owner))
    elif member.kind in ("method", "init", "conduit") and draw(st.integers(0, 19)):
        args.append(draw(weighted((6, instances_of(member.owner)), (1, anything))))
    parameters = list(member.parameters)
    if member.kind == "new":
        parameters[0] = "class"
    count = max(0, len(parameters) + draw(st.sampled_from([0] * 18 + [-1, 1])))
    for position in range(count):
        kind = parameters[position] if position < len(parameters) else "any"
        if kind == "class":
            args.append(draw(st.one_of(st.sampled_from(list(CLASSES)).map(Ref), anything)))
        else:
            args.append(draw(ARGUMENTS[kind]))
    kwargs = {}
    if args and draw(st.integers(0, 9)) == 0:
        kwargs[draw(st.sampled_from([*member.keywords, *KEYWORDS]))] = args.pop()
    return Call(repr(member), tuple(args), kwargs, target)
