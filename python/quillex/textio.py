"""Reading text and ids from files and standard input, with errors a user can act on.

Text is read as bytes and decoded as strict UTF-8 here, not by the engine, so
an undecodable byte is reported with its file and line instead of being
tokenized as raw bytes.
"""

from __future__ import annotations

import re
import sys
from collections.abc import Iterator

from quillex.errors import InputError

STDIN_NAME = "-"
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
_ID = re.compile(r"-?[0-9]+")


def display_name(path: str) -> str:
    return "<stdin>" if path == STDIN_NAME else path


def read_bytes(path: str) -> bytes:
    """The whole content of a file, or of standard input for "-"."""
    if path == STDIN_NAME:
        return sys.stdin.buffer.read()
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError as error:
        raise InputError.from_os(path, error) from None


def decode_utf8(data: bytes, name: str, first_line: int = 1) -> str:
    """`data` as text; InputError naming the line of the first undecodable byte."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = first_line + data.count(b"\n", 0, error.start)
        raise InputError.at(display_name(name), f"invalid UTF-8 (byte 0x{data[error.start]:02x})", line) from None


def read_text(path: str) -> str:
    return decode_utf8(read_bytes(path), path)


def parse_ids(text: str, name: str) -> Iterator[int]:
    """Whitespace-separated decimal token ids, each within the signed 32-bit range."""
    for line_number, line in enumerate(text.splitlines(), start=1):
        for word in line.split():
            if not _ID.fullmatch(word):
                raise InputError.at(display_name(name), f"not a token id: {word[:40]!r}", line_number)
            # A long digit string is out of range anyway; int() of thousands of digits refuses.
            if len(word.lstrip("-").lstrip("0")) > 10 or not INT32_MIN <= int(word) <= INT32_MAX:
                raise InputError.at(display_name(name), f"token id out of range: {word[:40]}", line_number)
            yield int(word)
