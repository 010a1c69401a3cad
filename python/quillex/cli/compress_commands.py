"""`quillex compress` and `quillex decompress`: the engine's Compressor from the shell."""

from __future__ import annotations

import argparse
from collections.abc import Callable

import quillex_core
from quillex import textio
from quillex.cli.common import Commands, add_command
from quillex.outputs import STDOUT_NAME, OutputFile


def _rewrite(args: argparse.Namespace, change: Callable[[quillex_core.Compressor, str], str]) -> int:
    # The output is checked before the input is read: a long pipe into a
    # folder named by mistake fails at once.
    with OutputFile(args.output) as output:
        text = textio.read_text(args.path)
        output.write(change(quillex_core.Compressor(), text).encode("utf-8"))
    return 0


def run_compress(args: argparse.Namespace) -> int:
    return _rewrite(args, quillex_core.Compressor.compress)


def run_decompress(args: argparse.Namespace) -> int:
    return _rewrite(args, quillex_core.Compressor.decompress)


def _arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("path", nargs="?", default=textio.STDIN_NAME, metavar="PATH",
                        help='a text file (UTF-8), "-" for standard input (the default)')
    parser.add_argument("-o", "--output", default=STDOUT_NAME, metavar="FILE",
                        help='where to write the text (default "-": standard output); an existing file is '
                        "replaced only once the text is complete")


def add_compress_commands(commands: Commands) -> None:
    compress = add_command(
        commands,
        "compress",
        summary="shorten English prose before it is tokenized",
        description="Normalise whitespace and replace wordy English phrases by shorter ones "
        '("in order to" by "to"), so the text takes fewer tokens.',
        examples=[
            ("quillex compress notes.txt", "the shortened text on standard output"),
            ("cat prompt.txt | quillex compress -o prompt.short.txt", "standard input to a file"),
        ],
        run=run_compress,
    )
    _arguments(compress)
    decompress = add_command(
        commands,
        "decompress",
        summary="expand the short forms of compress for human readers",
        description='Expand short forms into their phrases ("ASAP" into "as soon as possible"), for human '
        'readers. Not the inverse of compress: ordinary words that are short forms ("to", "if") are expanded '
        "too, and the whitespace that compress normalised stays so.",
        examples=[
            ("quillex decompress reply.txt", "the expanded text on standard output"),
            ("quillex compress a.txt | quillex decompress", "a round trip"),
        ],
        run=run_decompress,
    )
    _arguments(decompress)
