"""`quillex count`, `encode` and `decode`: tokens of files and standard input.

count and encode read their inputs one by one as `wc` does: an input that
cannot be read or is not UTF-8 is reported on its own line on standard
error, the others still give their results, and the exit status is 1.
"""

from __future__ import annotations

import argparse
from collections.abc import Iterator, Sequence

from quillex import textio
from quillex.cli.common import (
    Commands,
    add_command,
    bert_option,
    fixed_rules_option,
    json_option,
    open_chosen_vocabulary,
    report,
    special_tokens_option,
    vocab_option,
    write_out,
)
from quillex.cli.formats import CountFormat, IdsFormat
from quillex.errors import InputError


class _Inputs:
    """The texts of the inputs that could be read, each with its name; the
    others reported as they come."""

    def __init__(self, paths: Sequence[str]) -> None:
        self.paths = list(paths) or [textio.STDIN_NAME]
        self.failed = False

    def texts(self) -> Iterator[tuple[str, str]]:
        for path in self.paths:
            try:
                text = textio.read_text(path)
            except InputError as error:
                report(error)
                self.failed = True
                continue
            yield textio.display_name(path), text

    @property
    def status(self) -> int:
        return 1 if self.failed else 0


def run_count(args: argparse.Namespace) -> int:
    vocab = open_chosen_vocabulary(args)
    inputs = _Inputs(args.paths)
    counts = CountFormat(several=len(inputs.paths) > 1, as_json=args.json)
    for name, text in inputs.texts():
        write_out(counts.item(name, vocab.count(text)))
    write_out(counts.end())
    return inputs.status


def run_encode(args: argparse.Namespace) -> int:
    vocab = open_chosen_vocabulary(args)
    inputs = _Inputs(args.paths)
    lines = IdsFormat(several=len(inputs.paths) > 1, as_json=args.json)
    for name, text in inputs.texts():
        write_out(lines.item(name, vocab.encode(text)))
    return inputs.status


def run_decode(args: argparse.Namespace) -> int:
    vocab = open_chosen_vocabulary(args)
    name = textio.display_name(args.path)
    ids = list(textio.parse_ids(textio.read_text(args.path), args.path))
    try:
        text = vocab.decode(ids)
    except UnicodeDecodeError:
        raise InputError.at(name, "the ids end inside a UTF-8 character, so they decode to no text") from None
    write_out(text)
    return 0


def _texts_options(parser: argparse.ArgumentParser, json_lines: str) -> None:
    """What count and encode both take: a vocabulary, its options, and texts."""
    vocab_option(parser, by_name=True)
    fixed_rules_option(parser)
    special_tokens_option(parser)
    bert_option(parser)
    json_option(parser, json_lines)
    parser.add_argument("paths", nargs="*", metavar="PATH", help='text files, "-" for standard input (the default)')


def add_count_command(commands: Commands) -> None:
    count = add_command(
        commands,
        "count",
        summary="count the tokens of files or of standard input",
        description="Count the tokens of each text file (UTF-8), or of standard input. One input gives the bare "
        "count; several give a COUNT<TAB>NAME line each and a total, as wc does. An input that cannot be read "
        "is named on standard error, the others are still counted, and the exit status is 1.",
        examples=[
            ("quillex count --encoding cl100k_base notes.txt", "the count alone, as tiktoken gives it"),
            ("quillex count --vocab cl100k_base.tiktoken a.txt b.txt", "a line per file, then the total"),
            ("cat notes.txt | quillex count --vocab tokenizer.json", "standard input, HuggingFace's count"),
            ("quillex count --vocab o200k_base.tiktoken --special-tokens special chat.txt",
             '"<|endoftext|>" in the text counted as the special token'),
            ("quillex count --vocab vocab.txt --bert --json *.txt", "BERT's counts, as JSON Lines"),
        ],
        run=run_count,
    )
    _texts_options(count, '{"source": NAME, "tokens": COUNT} per input, then {"total": COUNT}')


def add_encode_command(commands: Commands) -> None:
    encode = add_command(
        commands,
        "encode",
        summary="print the token ids of files or of standard input",
        description="Print the token ids of each text file (UTF-8), or of standard input, separated by spaces: "
        "one line per input, followed by a tab and the input's name when there are several. An input that "
        "cannot be read is named on standard error, the others are still encoded, and the exit status is 1.",
        examples=[
            ("quillex encode --vocab cl100k_base.tiktoken notes.txt", "the ids, on one line"),
            ("echo 'Hello world' | quillex encode --vocab vocab.txt --bert", "BERT's ids of standard input"),
            ("quillex encode --vocab r50k_base.tiktoken --json a.txt b.txt", '{"source": ..., "ids": [...]} lines'),
        ],
        run=run_encode,
    )
    _texts_options(encode, '{"source": NAME, "ids": [ID, ...]} per input')


def add_decode_command(commands: Commands) -> None:
    decode = add_command(
        commands,
        "decode",
        summary="turn token ids back into text",
        description="Read token ids (decimal, separated by whitespace) from a file or standard input and print "
        "the text they stand for.",
        examples=[
            ("quillex encode --vocab V notes.txt | quillex decode --vocab V", "the text of notes.txt again"),
            ("quillex decode --encoding cl100k_base ids.txt", "the ids of a file"),
        ],
        run=run_decode,
    )
    vocab_option(decode, by_name=True)
    fixed_rules_option(decode)
    decode.add_argument("path", nargs="?", default=textio.STDIN_NAME, metavar="PATH",
                        help='a file of ids, "-" for standard input (the default)')
