"""Encodings by name: the published facts, where rank files are found, how they
are checked, the download from a server on the loopback address, and the
registry that loads each name once."""

from __future__ import annotations

import hashlib
import http.server
import os
import tempfile
import threading
import time
from collections.abc import Iterator
from pathlib import Path
from types import SimpleNamespace
from unittest import mock

import pytest
import tiktoken
import tiktoken.model
import tiktoken_ext.openai_public

import quillex
from quillex import cache, models, rank_files, registry
from quillex.errors import InputError
from quillex.published import ENCODINGS, RankFile, encoding_for_checksum

DATA = Path(__file__).resolve().parents[2] / "shared" / "data"
CONTENT = b"IQ== 0\nIg== 1\n"
TINY = RankFile("tiny_base.tiktoken", hashlib.sha256(CONTENT).hexdigest())


@pytest.fixture(autouse=True)
def isolated(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> SimpleNamespace:
    """No lookup leaves tmp_path: no user folder, empty caches (ours and
    tiktoken's), and downloads from a loopback server that has no file until
    a test gives it one."""
    for variable in ("QUILLEX_ENCODINGS", "DATA_GYM_CACHE_DIR", "XDG_CACHE_HOME"):
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("TIKTOKEN_CACHE_DIR", str(tmp_path / "tiktoken-cache"))
    monkeypatch.setenv("QUILLEX_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setenv("no_proxy", "*")
    monkeypatch.setattr(registry, "_loaded", {})
    return SimpleNamespace(peer_cache=tmp_path / "tiktoken-cache", cache=tmp_path / "cache")


@pytest.fixture(autouse=True)
def publisher(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[SimpleNamespace]:
    """An HTTP server on 127.0.0.1 in place of the publisher: it serves the
    files put in `folder` and records the paths asked for."""
    folder = tmp_path / "publisher"
    (folder / "encodings").mkdir(parents=True)
    requests: list[str] = []

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args: object, **kwargs: object) -> None:
            super().__init__(*args, directory=str(folder), **kwargs)  # type: ignore[arg-type]

        def do_GET(self) -> None:
            requests.append(self.path)
            super().do_GET()

        def log_message(self, *args: object) -> None:
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True)
    thread.start()
    monkeypatch.setattr(rank_files, "_download_base_url", f"http://127.0.0.1:{server.server_port}/encodings/")
    yield SimpleNamespace(files=folder / "encodings", requests=requests)
    server.shutdown()
    server.server_close()


def peer_cache_name(rank_file: RankFile) -> str:
    return hashlib.sha1(rank_file.url.encode()).hexdigest()


# --- the published facts ---------------------------------------------------------------


def tiktoken_constructor_arguments(name: str) -> dict[str, object]:
    """What tiktoken's own constructor for `name` gives, with the file it reads
    and that file's pinned hash in place of its ranks."""

    def ranks_of(path: str, expected_hash: str) -> dict[str, str]:
        return {"url": path, "sha256": expected_hash}

    gpt2_ranks = {"url": ENCODINGS["r50k_base"].ranks.url, "sha256": ENCODINGS["r50k_base"].ranks.sha256}
    with (
        mock.patch.object(tiktoken_ext.openai_public, "load_tiktoken_bpe", ranks_of),
        mock.patch.object(tiktoken_ext.openai_public, "data_gym_to_mergeable_bpe_ranks", lambda **_: gpt2_ranks),
    ):
        return dict(tiktoken_ext.openai_public.ENCODING_CONSTRUCTORS[name]())


@pytest.mark.parametrize("name", tiktoken.list_encoding_names())
def test_each_encoding_is_the_publishers(name: str) -> None:
    theirs = tiktoken_constructor_arguments(name)
    ours = ENCODINGS[name]
    assert ours.name == theirs["name"]
    assert ours.pat_str == theirs["pat_str"]
    assert dict(ours.special_tokens) == theirs["special_tokens"]
    assert list(ours.special_tokens) == list(theirs["special_tokens"])  # type: ignore[call-overload]
    assert ours.explicit_n_vocab == theirs.get("explicit_n_vocab")
    assert {"url": ours.ranks.url, "sha256": ours.ranks.sha256} == theirs["mergeable_ranks"]


def test_the_names_and_model_tables_are_tiktokens() -> None:
    assert quillex.list_encoding_names() == tiktoken.list_encoding_names()
    assert models.MODEL_TO_ENCODING == tiktoken.model.MODEL_TO_ENCODING
    # Prefixes are tried in order, so the order is part of the table.
    assert list(models.MODEL_PREFIX_TO_ENCODING.items()) == list(tiktoken.model.MODEL_PREFIX_TO_ENCODING.items())


MODELS = ["gpt-4o", "gpt-4o-mini-2024-07-18", "ft:gpt-4o-mini:org", "gpt-4-0613", "gpt-oss-120b", "gpt-5-nano", "ada"]


@pytest.mark.parametrize("model", MODELS)
def test_encoding_name_for_model_as_tiktoken(model: str) -> None:
    assert quillex.encoding_name_for_model(model) == tiktoken.encoding_name_for_model(model)


def test_an_unknown_model_is_tiktokens_key_error() -> None:
    with pytest.raises(KeyError) as theirs:
        tiktoken.encoding_name_for_model("llama-3")
    with pytest.raises(KeyError) as ours:
        quillex.encoding_name_for_model("llama-3")
    assert ours.value.args == theirs.value.args


def test_a_published_file_is_recognised_by_its_checksum() -> None:
    assert encoding_for_checksum(ENCODINGS["cl100k_base"].ranks.sha256) is ENCODINGS["cl100k_base"]
    assert encoding_for_checksum(ENCODINGS["gpt2"].ranks.sha256) is ENCODINGS["r50k_base"]
    assert encoding_for_checksum(ENCODINGS["p50k_edit"].ranks.sha256) is ENCODINGS["p50k_base"]
    assert encoding_for_checksum(TINY.sha256) is None


# --- where a rank file is found ------------------------------------------------------------


def test_the_folders_of_quillex_encodings_come_first_in_their_order(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, isolated: SimpleNamespace, publisher: SimpleNamespace
) -> None:
    second = tmp_path / "second"
    second.mkdir()
    (second / TINY.file_name).write_bytes(CONTENT)
    (isolated.cache).mkdir()
    (isolated.cache / TINY.file_name).write_bytes(b"a stale copy")
    monkeypatch.setenv("QUILLEX_ENCODINGS", os.pathsep.join(["", str(tmp_path / "missing"), str(second)]))
    assert rank_files.read_rank_file(TINY) == CONTENT
    assert publisher.requests == []


@pytest.mark.parametrize("variable", ["TIKTOKEN_CACHE_DIR", "DATA_GYM_CACHE_DIR", None])
def test_tiktokens_own_cache_is_used_where_tiktoken_would_look(
    variable: str | None, tmp_path: Path, monkeypatch: pytest.MonkeyPatch, publisher: SimpleNamespace
) -> None:
    monkeypatch.delenv("TIKTOKEN_CACHE_DIR")
    if variable is None:  # tiktoken's default: data-gym-cache in the temporary folder
        monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
        folder = tmp_path / "data-gym-cache"
    else:
        folder = tmp_path / variable
        monkeypatch.setenv(variable, str(folder))
    folder.mkdir()
    (folder / peer_cache_name(TINY)).write_bytes(CONTENT)
    assert rank_files.read_rank_file(TINY) == CONTENT
    assert publisher.requests == []


def test_an_empty_tiktoken_cache_dir_means_tiktoken_keeps_no_cache(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, publisher: SimpleNamespace
) -> None:
    monkeypatch.setenv("TIKTOKEN_CACHE_DIR", "")
    monkeypatch.setenv("DATA_GYM_CACHE_DIR", str(tmp_path))
    (tmp_path / peer_cache_name(TINY)).write_bytes(CONTENT)
    (publisher.files / TINY.file_name).write_bytes(CONTENT)
    assert rank_files.read_rank_file(TINY) == CONTENT
    assert publisher.requests == [f"/encodings/{TINY.file_name}"]


def test_a_download_is_kept_in_our_cache_whole_and_used_next_time(
    isolated: SimpleNamespace, publisher: SimpleNamespace
) -> None:
    (publisher.files / TINY.file_name).write_bytes(CONTENT)
    assert rank_files.read_rank_file(TINY) == CONTENT
    assert rank_files.read_rank_file(TINY) == CONTENT
    assert publisher.requests == [f"/encodings/{TINY.file_name}"]
    assert sorted(path.name for path in isolated.cache.iterdir()) == [TINY.file_name]  # no temporary left
    assert (isolated.cache / TINY.file_name).read_bytes() == CONTENT


def test_with_the_cache_off_every_load_downloads_and_nothing_is_written(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, publisher: SimpleNamespace
) -> None:
    monkeypatch.setenv("QUILLEX_CACHE_DIR", "off")
    monkeypatch.chdir(tmp_path)
    (publisher.files / TINY.file_name).write_bytes(CONTENT)
    assert rank_files.read_rank_file(TINY) == rank_files.read_rank_file(TINY) == CONTENT
    assert len(publisher.requests) == 2
    assert not (tmp_path / "off").exists()


def test_a_cache_that_cannot_be_written_costs_only_the_download(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, publisher: SimpleNamespace
) -> None:
    (tmp_path / "a file").write_bytes(b"")
    monkeypatch.setenv("QUILLEX_CACHE_DIR", str(tmp_path / "a file" / "cache"))
    (publisher.files / TINY.file_name).write_bytes(CONTENT)
    assert rank_files.read_rank_file(TINY) == CONTENT


@pytest.mark.parametrize(
    ("quillex_cache_dir", "xdg_cache_home", "expected"),
    [
        ("/srv/quillex", "/xdg", "/srv/quillex"),
        ("off", "/xdg", None),
        ("", "/xdg", "/xdg/quillex"),
        ("", "relative/xdg", "~/.cache/quillex"),  # the XDG rules ignore a relative path
        ("", "", "~/.cache/quillex"),
    ],
)
def test_the_cache_folder_follows_the_xdg_rules(
    quillex_cache_dir: str, xdg_cache_home: str, expected: str | None, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("QUILLEX_CACHE_DIR", quillex_cache_dir)
    monkeypatch.setenv("XDG_CACHE_HOME", xdg_cache_home)
    assert cache.cache_folder() == (None if expected is None else Path(expected).expanduser())


# --- files that are not the publisher's, and files that are nowhere ---------------------------


def test_a_users_file_that_is_not_the_publishers_is_refused_naming_it(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, isolated: SimpleNamespace
) -> None:
    (tmp_path / TINY.file_name).write_bytes(CONTENT + b"IyM= 2\n")
    isolated.cache.mkdir()
    (isolated.cache / TINY.file_name).write_bytes(CONTENT)  # a good copy elsewhere does not hide the bad one
    monkeypatch.setenv("QUILLEX_ENCODINGS", str(tmp_path))
    with pytest.raises(rank_files.RankFileChecksumError) as error:
        rank_files.read_rank_file(TINY)
    assert str(error.value).startswith(f"{tmp_path / TINY.file_name}: not the published {TINY.file_name}: ")
    assert isinstance(error.value, ValueError) and isinstance(error.value, InputError)
    assert TINY.sha256 in str(error.value)


def test_a_download_that_is_not_the_publishers_is_refused_and_not_kept(
    isolated: SimpleNamespace, publisher: SimpleNamespace
) -> None:
    (publisher.files / TINY.file_name).write_bytes(CONTENT.replace(b"1", b"2"))
    with pytest.raises(rank_files.RankFileChecksumError, match=f"/encodings/{TINY.file_name}: the download is not"):
        rank_files.read_rank_file(TINY)
    assert not isolated.cache.exists()


def test_damaged_cached_copies_are_passed_over_and_ours_is_replaced(
    isolated: SimpleNamespace, publisher: SimpleNamespace
) -> None:
    for folder, name in ((isolated.peer_cache, peer_cache_name(TINY)), (isolated.cache, TINY.file_name)):
        folder.mkdir()
        (folder / name).write_bytes(CONTENT[:-3])
    (publisher.files / TINY.file_name).write_bytes(CONTENT)
    assert rank_files.read_rank_file(TINY) == CONTENT
    assert (isolated.cache / TINY.file_name).read_bytes() == CONTENT
    assert (isolated.peer_cache / peer_cache_name(TINY)).read_bytes() == CONTENT[:-3]  # tiktoken's is not ours to fix


def test_a_file_that_is_nowhere_gives_one_error_naming_it_the_places_and_the_remedy(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, isolated: SimpleNamespace
) -> None:
    monkeypatch.setenv("QUILLEX_ENCODINGS", str(tmp_path / "mine"))
    with pytest.raises(rank_files.RankFileNotFoundError) as error:
        rank_files.read_rank_file(TINY)
    message = str(error.value)
    assert isinstance(error.value, FileNotFoundError) and isinstance(error.value, InputError)
    assert message.startswith(f"{TINY.file_name}: not found in ")
    for place in (tmp_path / "mine" / TINY.file_name, isolated.peer_cache, isolated.cache / TINY.file_name):
        assert str(place) in message
    assert "HTTP Error 404" in message
    assert "QUILLEX_ENCODINGS" in message and "openaipublic.blob.core.windows.net" in message
    assert "\n" not in message


def test_an_unreachable_publisher_is_the_same_error(monkeypatch: pytest.MonkeyPatch) -> None:
    with ClosedPort() as port:
        monkeypatch.setattr(rank_files, "_download_base_url", f"http://127.0.0.1:{port}/")
        with pytest.raises(rank_files.RankFileNotFoundError, match=r"failed .*refused"):
            rank_files.read_rank_file(TINY)


class ClosedPort:
    """A loopback port with nothing listening on it, for the span of a with block."""

    def __enter__(self) -> int:
        import socket

        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
        return int(self.socket.getsockname()[1])

    def __exit__(self, *exc: object) -> None:
        self.socket.close()


# --- the registry ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("name", "error"),
    [
        (b"cl100k_base", "Expected a string in get_encoding, got <class 'bytes'>"),
        ("cl100k", "Unknown encoding cl100k.\n"),
    ],
)
def test_get_encoding_refuses_what_is_not_a_known_name(name: object, error: str) -> None:
    with pytest.raises(ValueError) as ours:
        quillex.get_encoding(name)  # type: ignore[arg-type]
    with pytest.raises(ValueError) as theirs:
        tiktoken.get_encoding(name)  # type: ignore[arg-type]
    assert str(ours.value).startswith(error) and str(theirs.value).startswith(error)


def test_concurrent_first_calls_build_each_name_once(monkeypatch: pytest.MonkeyPatch) -> None:
    builds: list[str] = []

    def slow_build(published: object) -> object:
        builds.append(published.name)  # type: ignore[attr-defined]
        time.sleep(0.05)
        return object()

    monkeypatch.setattr(registry, "_build", slow_build)
    names = ["cl100k_base", "o200k_base"] * 8
    results: list[object] = [None] * len(names)

    def load(index: int) -> None:
        results[index] = quillex.get_encoding(names[index])

    threads = [threading.Thread(target=load, args=(i,)) for i in range(len(names))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(builds) == ["cl100k_base", "o200k_base"]
    assert all(results[i] is results[i % 2] for i in range(len(names)))
    assert results[0] is not results[1]


needs_data = pytest.mark.skipif(not (DATA / "r50k_base.tiktoken").exists(), reason="../shared/data is absent")


@needs_data
def test_get_encoding_builds_a_published_encoding_from_a_download(
    isolated: SimpleNamespace, publisher: SimpleNamespace
) -> None:
    (publisher.files / "r50k_base.tiktoken").write_bytes((DATA / "r50k_base.tiktoken").read_bytes())
    encoding = quillex.get_encoding("gpt2")
    assert quillex.get_encoding("gpt2") is encoding
    assert (encoding.name, encoding.n_vocab, encoding.eot_token) == ("gpt2", 50257, 50256)
    assert encoding.encode("hello world") == [31373, 995]
    assert quillex.get_encoding("r50k_base") is not encoding  # one object per name, from the same file
    assert publisher.requests == ["/encodings/r50k_base.tiktoken"]  # the second came from our cache
    assert quillex.encoding_for_model("davinci") is quillex.get_encoding("r50k_base")


@needs_data
@pytest.mark.parametrize("name", ["cl100k_base", "o200k_base", "o200k_harmony"])
def test_get_encoding_finds_the_files_of_quillex_encodings(name: str, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("QUILLEX_ENCODINGS", str(DATA))
    encoding = quillex.get_encoding(name)
    published = ENCODINGS[name]
    assert (encoding.name, encoding._pat_str, encoding._special_tokens) == (
        name,
        published.pat_str,
        dict(published.special_tokens),
    )
    assert encoding.decode(encoding.encode("<|endoftext|> hi", allowed_special="all")) == "<|endoftext|> hi"
