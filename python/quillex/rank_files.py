"""Finding a published rank file, checked against its publisher's SHA-256.

A file is looked for, in this order:

1. in each folder named by `QUILLEX_ENCODINGS` (separated like `PATH`), as
   `<name>.tiktoken`: the way to work offline, or with files of one's own;
2. in tiktoken's own download cache, where a user of tiktoken already has it
   (`TIKTOKEN_CACHE_DIR`, else `DATA_GYM_CACHE_DIR`, else `data-gym-cache` in
   the temporary folder; each file named by the SHA-1 of its URL);
3. in quillex's cache folder (see `quillex.cache`);
4. at the publisher's address, then kept in quillex's cache.

Every file is checked against the SHA-256 the publisher pins before it is
used. Only the publisher's fixed https address is ever fetched, and only data
comes from it. A file of the user's (in QUILLEX_ENCODINGS) that fails the
check is refused with an error naming it; a cached copy that fails it is
passed over (ours is downloaded again), since caches may hold anything.
"""

from __future__ import annotations

import hashlib
import os
from pathlib import Path

from quillex.cache import cache_folder, write_whole
from quillex.errors import InputError
from quillex.published import PUBLISHER_BASE_URL, RankFile

ENCODINGS_VARIABLE = "QUILLEX_ENCODINGS"

# Where downloads come from. Not configurable by users: the tests point it at a
# server on the loopback address to exercise the download path.
_download_base_url = PUBLISHER_BASE_URL
_DOWNLOAD_TIMEOUT_SECONDS = 60
# The largest published file is 3.6 MB; anything far beyond is not it.
_MAX_DOWNLOAD_BYTES = 64 << 20


class RankFileNotFoundError(InputError, FileNotFoundError):
    """The rank file is in none of the places looked, and could not be downloaded."""


class RankFileChecksumError(InputError, ValueError):
    """A rank file whose content is not the publisher's."""


def read_rank_file(rank_file: RankFile) -> bytes:
    """The content of the published `rank_file`, checked; see the module's
    docstring for where it is looked for. Raises RankFileChecksumError for a file of
    the user's, or a download, that is not the publisher's, and RankFileNotFoundError
    when the file is nowhere and the download fails."""
    looked: list[str] = []
    for path in _user_paths(rank_file):
        data = _read_if_present(path)
        if data is None:
            looked.append(str(path))
            continue
        if not _is_published(data, rank_file):
            raise RankFileChecksumError(
                f"{path}: not the published {rank_file.file_name}: its SHA-256 is {_sha256(data)}, "
                f"the publisher's is {rank_file.sha256}"
            )
        return data
    ours = _our_cache_path(rank_file)
    for cached in (_peer_cache_path(rank_file), ours):
        if cached is not None:
            data = _read_if_present(cached)
            if data is not None and _is_published(data, rank_file):
                return data
            looked.append(str(cached))
    data = _download_or_explain(rank_file, looked)
    if ours is not None:
        try:
            write_whole(ours, data)
        except OSError:
            pass  # a read-only or full cache costs a download next time, nothing more
    return data


def _user_paths(rank_file: RankFile) -> list[Path]:
    folders = os.environ.get(ENCODINGS_VARIABLE, "").split(os.pathsep)
    return [Path(folder).expanduser() / rank_file.file_name for folder in folders if folder]


def _peer_cache_path(rank_file: RankFile) -> Path | None:
    """Where tiktoken keeps its download of the file, by tiktoken's own rules:
    the first of its two variables that is set wins, even when it is empty,
    and an empty one means that tiktoken keeps no cache."""
    if "TIKTOKEN_CACHE_DIR" in os.environ:
        folder = os.environ["TIKTOKEN_CACHE_DIR"]
    elif "DATA_GYM_CACHE_DIR" in os.environ:
        folder = os.environ["DATA_GYM_CACHE_DIR"]
    else:
        import tempfile  # imported here, as the download modules are: most loads need neither

        folder = os.path.join(tempfile.gettempdir(), "data-gym-cache")
    if not folder:
        return None
    return Path(folder) / hashlib.sha1(rank_file.url.encode()).hexdigest()


def _our_cache_path(rank_file: RankFile) -> Path | None:
    folder = cache_folder()
    return None if folder is None else folder / rank_file.file_name


def _read_if_present(path: Path) -> bytes | None:
    try:
        with open(path, "rb", buffering=0) as file:
            return file.read()
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
        return None


def _sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def _is_published(data: bytes, rank_file: RankFile) -> bool:
    return _sha256(data) == rank_file.sha256


def _download_or_explain(rank_file: RankFile, looked: list[str]) -> bytes:
    # The download modules (HTTP, sockets, e-mail headers) cost more to import
    # than a compiled encoding costs to load: only a download imports them.
    import http.client
    from urllib.parse import urlsplit

    url = _download_base_url + rank_file.file_name
    try:
        data = _download(url)
    except (OSError, http.client.HTTPException) as error:
        host = urlsplit(PUBLISHER_BASE_URL).hostname
        raise RankFileNotFoundError(
            f"{rank_file.file_name}: not found in {', '.join(looked) or 'no folder'}, "
            f"and the download from {url} failed ({_reason(error)}). "
            f"Put the file in a folder named by {ENCODINGS_VARIABLE} (folders separated by {os.pathsep!r}), "
            f"or let quillex reach {host}"
        ) from None
    if not _is_published(data, rank_file):
        raise RankFileChecksumError(
            f"{url}: the download is not the published {rank_file.file_name}: its SHA-256 is {_sha256(data)}, "
            f"the publisher's is {rank_file.sha256}; try again later"
        )
    return data


def _download(url: str) -> bytes:
    import urllib.error
    import urllib.request

    request = urllib.request.Request(url, headers={"User-Agent": "quillex"})
    try:
        with urllib.request.urlopen(request, timeout=_DOWNLOAD_TIMEOUT_SECONDS) as response:
            data: bytes = response.read(_MAX_DOWNLOAD_BYTES + 1)
    except urllib.error.HTTPError as error:
        error.close()  # it holds the connection open otherwise
        raise
    if len(data) > _MAX_DOWNLOAD_BYTES:
        raise OSError(f"more than {_MAX_DOWNLOAD_BYTES} bytes")
    return data


def _reason(error: BaseException) -> str:
    import urllib.error

    if isinstance(error, urllib.error.URLError) and not isinstance(error, urllib.error.HTTPError):
        error = error.reason if isinstance(error.reason, BaseException) else error  # the socket's own error
    return str(error) or type(error).__name__
