"""The one error type for bad input that the user can fix, and the one shape of its messages.

The command line prints the message as one line on standard error and exits
non-zero, without a traceback; Python callers catch it like any exception.
A message names the file first, then the line where there is one:

>>> str(InputError.at("data.txt", "invalid UTF-8 (byte 0xff)", line=3))
'data.txt:3: invalid UTF-8 (byte 0xff)'
>>> str(InputError.from_os("missing.txt", FileNotFoundError(2, "No such file or directory")))
'missing.txt: No such file or directory'
"""

from __future__ import annotations


def located(name: str, reason: str, line: int | None = None) -> str:
    """ "name: reason", or "name:line: reason" when the line is known."""
    return f"{name}: {reason}" if line is None else f"{name}:{line}: {reason}"


class InputError(Exception):
    """A file, an argument or a line of input that quillex cannot use."""

    @classmethod
    def at(cls, name: str, reason: str, line: int | None = None) -> InputError:
        """The error for `name` (a file as the user named it), at `line` if given."""
        return cls(located(name, reason, line))

    @classmethod
    def from_os(cls, name: str, error: OSError) -> InputError:
        """The system's own words for why `name` cannot be used."""
        return cls.at(name, error.strerror or str(error))
