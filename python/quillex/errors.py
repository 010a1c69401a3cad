"""The one error type for bad input that the user can fix.

The command line prints its message as one line on standard error and exits
non-zero, without a traceback; Python callers catch it like any exception.
Messages name the file (and line, where there is one) first: "data.txt:3:
invalid UTF-8".
"""


class InputError(Exception):
    """A file, an argument or a line of input that quillex cannot use."""
