"""Writing outputs safely: whatever is at the path, a run that fails leaves it as it was.

An output is checked and prepared when it is opened, before any work, so a
problem that can be known in advance (a folder in the way, a folder that
cannot be written) is reported before a long run, not after it. What happens
depends on what the path names:

- nothing, or a regular file: the output goes to a temporary file in the
  same folder, which replaces the path in one rename when the run succeeds;
  until then an old file stays whole. The file gets the permissions the umask
  gives a new file, as with the shell's `>`;
- a symbolic link: the link is followed, and its target is written as above
  (the link stays a link);
- a device or a named pipe: written directly, there being nothing to rename;
- "-": standard output, written directly;
- a folder: an error (`OutputFolder` is for outputs that are folders).

Folders missing on the way to the path are made, and removed again when the
run fails, so a failed or interrupted run leaves nothing that was not there
before. A device, a pipe or standard output has of course received what was
written up to the failure.

>>> with OutputFile("out/counts.jsonl") as output:   # doctest: +SKIP
...     output.write(b'{"tokens": 3}\\n')
"""

from __future__ import annotations

import errno
import os
import stat
import sys
from collections.abc import Iterable
from types import TracebackType
from typing import BinaryIO, NoReturn

from quillex.errors import InputError

STDOUT_NAME = "-"

# Room left in a file name for the temporary name's dot, tag and suffix.
_MAX_BASE_CHARS = 200


def _make_folders(folder: str) -> list[str]:
    """Makes `folder` and the folders missing above it; the ones made, outermost first."""
    missing: list[str] = []
    while not os.path.lexists(folder):
        missing.append(folder)
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    made: list[str] = []
    try:
        for path in reversed(missing):
            os.mkdir(path)
            made.append(path)
    except OSError:
        _remove_folders(made)
        raise
    return made


def _remove_folders(made: list[str]) -> None:
    """Removes folders that `_make_folders` made, innermost first, if they are still empty."""
    for path in reversed(made):
        try:
            os.rmdir(path)
        except OSError:
            return  # something else put a file there: it stays, and so do the folders above it


def _create_beside(target: str) -> tuple[int, str]:
    """A new file in the folder of `target`, under a hidden name of its own.

    Made with mode 0o666 so that the umask (and any default ACL of the
    folder) sets its permissions, as for any new file."""
    folder, base = os.path.split(target)
    while True:
        temporary = os.path.join(folder, f".{base[:_MAX_BASE_CHARS]}.{os.urandom(4).hex()}.partial")
        try:
            return os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666), temporary
        except FileExistsError:
            continue


class OutputFile:
    """One output file, complete when `commit` returns and absent after `discard`.

    Opening checks the path and raises InputError naming it when it cannot be
    written. `write` raises InputError too, except a broken pipe on standard
    output, which the command line handles as `head` expects. As a context
    manager it commits when the block ends normally and discards on any
    exception, Ctrl-C included.
    """

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = os.fspath(path)
        self._made: list[str] = []
        self._temporary: str | None = None  # renamed to _target on commit
        self._target = ""
        self._is_stdout = self.path == STDOUT_NAME
        try:
            self.file = sys.stdout.buffer if self._is_stdout else self._open()
        except OSError as error:
            _remove_folders(self._made)
            raise InputError.from_os(self.path, error) from None

    def _open(self) -> BinaryIO:
        if self.path.endswith(os.sep):
            raise IsADirectoryError(errno.EISDIR, "the name ends with a slash, so it names a folder, not a file")
        try:
            # Links followed by the system, which also knows /dev/stdout and
            # /proc/self/fd/N for what they are.
            mode: int | None = os.stat(self.path).st_mode
        except FileNotFoundError:
            mode = None
        if mode is not None and stat.S_ISDIR(mode):
            raise IsADirectoryError(errno.EISDIR, "a folder is there, where a file is to be written")
        if mode is not None and not stat.S_ISREG(mode):
            return open(self.path, "wb")  # a device or a pipe: written directly
        target = os.path.realpath(self.path)  # the file to replace, or to make where a link points
        if mode is not None and not os.access(target, os.W_OK):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
        self._made = _make_folders(os.path.dirname(target))
        handle, self._temporary = _create_beside(target)
        self._target = target
        return os.fdopen(handle, "wb")

    def write(self, data: bytes) -> None:
        try:
            self.file.write(data)
        except OSError as error:
            self._failed(error)

    def writelines(self, lines: Iterable[bytes]) -> None:
        try:
            self.file.writelines(lines)
        except OSError as error:
            self._failed(error)

    def _failed(self, error: OSError) -> NoReturn:
        if self._is_stdout and isinstance(error, BrokenPipeError):
            raise error
        raise InputError.from_os(self.path, error) from None

    def commit(self) -> None:
        """Makes the output complete: flushes it, and renames a temporary file into place."""
        try:
            self.file.flush()
            if self._temporary is not None:
                # On disk before the rename, so that a crash leaves the old file or the new one, whole.
                os.fsync(self.file.fileno())
                self.file.close()
                os.replace(self._temporary, self._target)
                self._temporary = None
            elif not self._is_stdout:
                self.file.close()
        except OSError as error:
            self.discard()
            self._failed(error)
        self._made = []

    def discard(self) -> None:
        """Removes what the output made (its temporary file and folders); safe to call twice."""
        if not self._is_stdout:
            try:
                self.file.close()
            except OSError:
                pass  # the data is being thrown away: a failed flush changes nothing
        if self._temporary is not None:
            try:
                os.unlink(self._temporary)
            except FileNotFoundError:
                pass
            self._temporary = None
        _remove_folders(self._made)
        self._made = []

    def __enter__(self) -> OutputFile:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, traceback: TracebackType | None
    ) -> None:
        if kind is None:
            self.commit()
        else:
            self.discard()


class OutputFolder:
    """An output that is a folder of files: a missing folder is made, an empty
    one is used; a non-empty folder, a file or "-" is an error (InputError).

    The files go in with `file(name)`, each an OutputFile; `discard` removes
    the folders that were made, once the files' own `discard` has run.
    """

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = os.fspath(path)
        if self.path == STDOUT_NAME:
            raise InputError.at(self.path, "this output is a folder, and cannot go to standard output")
        folder = os.path.realpath(self.path)
        self._made: list[str] = []
        try:
            if os.path.lexists(folder):
                self._check_existing(folder)
            else:
                self._made = _make_folders(folder)
        except OSError as error:
            raise InputError.from_os(self.path, error) from None

    def _check_existing(self, folder: str) -> None:
        if not os.path.isdir(folder):
            raise NotADirectoryError(errno.ENOTDIR, "a file is there, where a folder is to be written")
        if os.listdir(folder):
            raise InputError.at(self.path, "the folder is not empty: name a new or an empty folder")
        if not os.access(folder, os.W_OK | os.X_OK):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))

    def file(self, name: str) -> OutputFile:
        return OutputFile(os.path.join(self.path, name))

    def commit(self) -> None:
        self._made = []

    def discard(self) -> None:
        _remove_folders(self._made)
        self._made = []
