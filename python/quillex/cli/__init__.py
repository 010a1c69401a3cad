"""The `quillex` command line: a thin argparse layer over the package's modules.

One module per group of subcommands, each adding its subcommands with an
`add_*` function; `build_parser` puts them together.

Exit status: 0 on success, 1 for bad input (one line on standard error per
problem, no traceback), 2 for a usage error (with the usage of the command
that was given), 130 when interrupted by Ctrl-C, 128 + the signal's number
when stopped by SIGTERM or SIGHUP. A run that is stopped leaves no output
behind (`quillex.outputs`).
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import threading
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from types import FrameType

from quillex.cli.common import HelpFormatter, Run, examples_epilog, report
from quillex.cli.compress_commands import add_compress_commands
from quillex.cli.corpus_command import add_corpus_command
from quillex.cli.token_commands import add_count_command, add_decode_command, add_encode_command
from quillex.cli.vocab_commands import add_convert_command, add_info_command
from quillex.errors import InputError

__all__ = ["build_parser", "main"]


def _version() -> str:
    import importlib.metadata  # only --version asks, and the import costs more than a count

    try:
        return importlib.metadata.version("quillex_core")
    except importlib.metadata.PackageNotFoundError:
        return "unknown (not installed)"


class _VersionAction(argparse.Action):
    """argparse's "version" action, with the version looked up only when asked for."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS,
                 default: str = argparse.SUPPRESS, help: str = "show program's version number and exit") -> None:
        super().__init__(option_strings=option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: object,
                 option_string: str | None = None) -> None:
        parser._print_message(f"quillex {_version()}\n", sys.stdout)
        parser.exit()


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quillex",
        description="Count, encode and decode tokens with quillex_core, describe and convert vocabulary files, "
        "shorten prose, and tokenize whole corpora. `quillex COMMAND --help` tells more about each command.",
        epilog=examples_epilog([
            ("quillex count --vocab cl100k_base.tiktoken notes.txt", "the number of tokens"),
            ("quillex info --vocab tokenizer.json", "what a vocabulary file is"),
            ("quillex corpus --vocab cl100k_base.tiktoken --ids-out ids/ crawl/", "a corpus on every core"),
        ]),
        formatter_class=HelpFormatter,
    )
    parser.add_argument("--version", action=_VersionAction)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    add_count_command(commands)
    add_encode_command(commands)
    add_decode_command(commands)
    add_info_command(commands)
    add_convert_command(commands)
    add_compress_commands(commands)
    add_corpus_command(commands)
    return parser


def _parse(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = build_parser()
    args, extra = parser.parse_known_args(argv)
    if extra:
        command_parser: argparse.ArgumentParser = getattr(args, "command_parser", parser)
        command_parser.error(f"unrecognized arguments: {' '.join(extra)}")
    return args


class _Stopped(BaseException):
    """SIGTERM or SIGHUP arrived: unwind as for Ctrl-C, so outputs are removed."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal_number)
        self.signal_number = signal_number


def _stop(signal_number: int, frame: FrameType | None) -> None:
    raise _Stopped(signal_number)


@contextmanager
def _stopped_by_signals() -> Iterator[None]:
    """SIGTERM and SIGHUP raise _Stopped while the command runs, unless they
    are ignored (as `nohup` ignores SIGHUP) or this is not the main thread."""
    saved = []
    if threading.current_thread() is threading.main_thread():
        default = [number for number in (signal.SIGTERM, signal.SIGHUP) if signal.getsignal(number) == signal.SIG_DFL]
        saved = [(number, signal.signal(number, _stop)) for number in default]
    try:
        yield
    finally:
        for number, handler in saved:
            signal.signal(number, handler)


def _silence_stdout() -> None:
    # The reader went away (`quillex encode ... | head`); Python would otherwise
    # report the broken pipe again when it flushes stdout at exit.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


def main(argv: Sequence[str] | None = None) -> int:
    args = _parse(argv)
    run: Run = args.run
    try:
        with _stopped_by_signals():
            status = run(args)
            sys.stdout.flush()
    except InputError as error:
        report(error)
        return 1
    except BrokenPipeError:
        _silence_stdout()
        return 1
    except KeyboardInterrupt:
        return 130
    except _Stopped as stopped:
        return 128 + stopped.signal_number
    return status
