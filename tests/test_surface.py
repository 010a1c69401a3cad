"""No call from Python can crash the interpreter: every method checks its
`self`, and random calls of every member with hostile arguments return the
documented type or raise an ordinary exception (surface_calls.py says what
each call must do). fuzz/surface_fuzzer.py runs the same property for as long
as it is given, against the sanitized module."""

import pytest
from hypothesis import HealthCheck, example, given, settings

from surface_calls import (
    CLASSES,
    HUGE_RANGES,
    MEMBERS,
    Call,
    Index,
    IndexedSequence,
    LyingLength,
    MutatingList,
    Ref,
    Uninitialised,
    World,
    calls,
    check,
    list_with_owner,
)


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    return World(tmp_path_factory.mktemp("surface"))


# --- self -------------------------------------------------------------------------------

METHODS = [member for member in MEMBERS.values() if member.kind in ("method", "init")]
VALID_ARGUMENTS = {"text": "hello world", "ids": [104, 105], "path": Ref("file vocab.txt")}
# A call that shows an object works, with its result.
PROBES = {
    "Compressor": ("compress", "in order to", "to"),
    "BPETokenizer": ("encode", "hello world", [0, 1]),
    "WordPieceTokenizer": ("encode", "hello abab", [7, 6, 2, 3]),  # ab ##a ##b
}
OTHER_CLASS_OBJECT = {
    "Compressor": "BPETokenizer()",
    "BPETokenizer": "WordPieceTokenizer",
    "WordPieceTokenizer": "Compressor()",
}
UNINITIALISED = r"^(quillex_core\.)?\w+ object is not initialised: its __init__ did not complete$"


def make_self(world, kind, owner):
    """The `self` of each column of the table."""
    if kind == "None":
        return None
    if kind == "another class":
        return world.resolve(Ref(OTHER_CLASS_OBJECT[owner]))
    if kind == "object()":
        return object()
    if kind == "__new__ only":
        return world.resolve(Uninitialised(owner))
    if kind == "subclass, __new__ only":
        return world.resolve(Uninitialised(owner + "Sub"))
    assert kind == "subclass"
    sub = CLASSES[owner + "Sub"]
    return sub(world.resolve(VALID_ARGUMENTS["path"])) if owner == "WordPieceTokenizer" else sub()


def probe(obj, owner):
    name, text, result = PROBES[owner]
    assert getattr(obj, name)(text) == result


@pytest.mark.parametrize(
    "kind", ["None", "another class", "object()", "__new__ only", "subclass, __new__ only", "subclass"]
)
@pytest.mark.parametrize("member", METHODS, ids=repr)
def test_self_of_every_method(world, member, kind):
    this = make_self(world, kind, member.owner)
    arguments = [world.resolve(VALID_ARGUMENTS[parameter]) for parameter in member.parameters]
    method = getattr(member.cls, member.name)
    if kind in ("None", "another class", "object()"):
        # The ordinary argument mismatch, as for any other argument.
        with pytest.raises(TypeError) as caught:
            method(this, *arguments)
        if member.kind == "init":
            assert "called with invalid or missing `self`" in str(caught.value)
        else:
            assert f"{member.name}(): incompatible function arguments" in str(caught.value)
    elif kind == "subclass":
        assert member.result(method(this, *arguments))
        probe(this, member.owner)
    elif member.kind == "init":
        # __init__ is how an object made by __new__ gets its native part.
        assert method(this, *arguments) is None
        probe(this, member.owner)
    else:
        with pytest.raises(TypeError, match=UNINITIALISED):
            method(this, *arguments)
        # The refusal left the object as it was: __init__ still makes it.
        this.__init__(*[world.resolve(VALID_ARGUMENTS["path"])] if member.owner == "WordPieceTokenizer" else [])
        assert member.result(method(this, *arguments))
        probe(this, member.owner)


def test_an_object_whose_init_failed_stays_uninitialised(world):
    wordpiece = CLASSES["WordPieceTokenizer"].__new__(CLASSES["WordPieceTokenizer"])
    with pytest.raises(RuntimeError, match=r"^Cannot open vocab\.txt: "):
        wordpiece.__init__(world.resolve(Ref("file missing")))
    with pytest.raises(TypeError, match=UNINITIALISED):
        wordpiece.count("hello")
    wordpiece.__init__(world.resolve(Ref("file vocab.txt")))
    probe(wordpiece, "WordPieceTokenizer")


def test_a_second_init_is_ignored(world):
    tokenizer = world.resolve(Ref("BPETokenizer ranks"))
    before = tokenizer.encode("hello")
    assert type(tokenizer).__init__(tokenizer) is None
    assert tokenizer.is_loaded() and tokenizer.encode("hello") == before == [260]


# --- random calls of every member --------------------------------------------------------

# Each finding of the random calls, and the crashes that they were written
# for, stays here as an explicit example.
FINDINGS = [
    # A method called through its class with None as self: the generic
    # loader gave the method a null object.
    Call("BPETokenizer.encode", (None, "a")),
    Call("BPETokenizer.is_loaded", (None,)),
    Call("Compressor.decompress", (None, "a")),
    Call("WordPieceTokenizer.count", (None, "a")),
    Call("WordPieceTokenizer.decode", (None, [1])),
    # An object made by __new__ alone: the loader allocated raw memory for
    # its missing native object and the method ran on it.
    Call("BPETokenizer.encode", ("a",), target=Uninitialised("BPETokenizer")),
    Call("WordPieceTokenizer.encode", ("a",), target=Uninitialised("WordPieceTokenizer")),
    Call("Compressor.compress", (" " * 300,), target=Uninitialised("Compressor")),
    Call("BPETokenizer.decode", (Uninitialised("BPETokenizerSub"), [1])),
]

# Values the issue names, each once in an otherwise valid call, so every
# run meets them whatever the random search draws.
HOSTILE_IDS = [
    *HUGE_RANGES,
    LyingLength([97], 2**40),
    LyingLength([97, 98], 1),
    LyingLength([97], -1),
    IndexedSequence([97, 98, 99], raise_at=1),
    IndexedSequence([97, 98, 99], mutate_at=0),
    list_with_owner([97, Index(98, "clear"), 99]),
    list_with_owner([97, Index(98, "grow"), 99]),
    [Index(98, "raise")],
    [Index(98, "reenter")],
    MutatingList([97, 98, 99]),
]


HOSTILE_CALLS = [Call("BPETokenizer.decode", (ids,), target=Ref("BPETokenizer ranks")) for ids in HOSTILE_IDS]


def with_examples(calls_to_make):
    def decorate(test):
        for call in calls_to_make:
            test = example(call=call)(test)
        return test

    return decorate


@with_examples(FINDINGS + HOSTILE_CALLS)
@settings(max_examples=3000, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow])
@given(call=calls())
def test_every_call_returns_its_type_or_raises(world, call):
    check(world, call)
