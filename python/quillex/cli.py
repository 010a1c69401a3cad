"""The `quillex` command line: a thin argparse layer over the package's modules.

Exit status: 0 on success, 1 for bad input (one line on standard error, no
traceback), 2 for a usage error (argparse's own), 130 when interrupted.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable, Sequence

from quillex import textio
from quillex.convert import convert
from quillex.errors import InputError
from quillex.vocab import open_vocabulary

Command = Callable[[argparse.Namespace], None]


def write_out(text: str) -> None:
    """Text to standard output as UTF-8, whatever the locale says."""
    sys.stdout.buffer.write(text.encode("utf-8"))


# --- count, encode, decode ---------------------------------------------------


def run_count(args: argparse.Namespace) -> None:
    vocab = open_vocabulary(args.vocab, bert=args.bert)
    paths = args.paths or [textio.STDIN_NAME]
    counts = [vocab.count(textio.read_text(path)) for path in paths]
    if len(paths) == 1:
        write_out(f"{counts[0]}\n")
        return
    lines = [f"{count}\t{textio.display_name(path)}\n" for count, path in zip(counts, paths)]
    write_out("".join(lines) + f"{sum(counts)}\ttotal\n")


def run_encode(args: argparse.Namespace) -> None:
    vocab = open_vocabulary(args.vocab, bert=args.bert)
    ids = vocab.encode(textio.read_text(args.path))
    write_out(" ".join(map(str, ids)) + "\n")


def run_decode(args: argparse.Namespace) -> None:
    vocab = open_vocabulary(args.vocab)
    ids = list(textio.parse_ids(textio.read_text(textio.STDIN_NAME), textio.STDIN_NAME))
    try:
        text = vocab.decode(ids)
    except UnicodeDecodeError:
        raise InputError("<stdin>: the ids end inside a UTF-8 character, so they decode to no text") from None
    write_out(text)


# --- convert -------------------------------------------------------------------


def run_convert(args: argparse.Namespace) -> None:
    result = convert(args.tokenizer_json, args.out)
    for note in result.notes:
        print(f"quillex: note: {note}", file=sys.stderr)
    write_out(f"wrote {args.out}: {result.ranks:,} ranks\n")


def add_convert_command(commands: argparse._SubParsersAction) -> None:
    convert_parser = commands.add_parser(
        "convert",
        help="turn a byte-level BPE tokenizer.json (GPT-2 style) into a .tiktoken rank file",
        description="Write the .tiktoken rank file of a byte-level BPE tokenizer.json, so that "
        "BPETokenizer.from_tiktoken_file gives HuggingFace's ids for it on ASCII text. A file whose "
        "merges a rank file cannot reproduce is refused, naming the merge or token; nothing is written "
        "then. What a rank file cannot carry (prefix space, normaliser, special tokens) is named on "
        "standard error.",
    )
    convert_parser.add_argument("tokenizer_json", metavar="TOKENIZER_JSON")
    convert_parser.add_argument("out", metavar="OUT.tiktoken")
    convert_parser.set_defaults(run=run_convert)


# --- the parser --------------------------------------------------------------


def _vocab_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--vocab",
        required=True,
        metavar="FILE",
        help="a .tiktoken rank file, a tokenizer.json or a vocab.txt (recognised by content)",
    )


def _bert_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--bert",
        action="store_true",
        help="with a vocab.txt: lower-case, strip accents and split punctuation as BERT does first "
        "(the ids of HuggingFace's uncased BERT tokenizer, without [CLS] and [SEP])",
    )


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="quillex", description="Count, encode and decode tokens with quillex_core.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    count = commands.add_parser("count", help="count the tokens of files or of standard input")
    _vocab_option(count)
    _bert_option(count)
    count.add_argument("paths", nargs="*", metavar="PATH", help="text files (default: standard input)")
    count.set_defaults(run=run_count)

    encode = commands.add_parser("encode", help="print the token ids of a file or of standard input")
    _vocab_option(encode)
    _bert_option(encode)
    encode.add_argument("path", nargs="?", default=textio.STDIN_NAME, metavar="PATH")
    encode.set_defaults(run=run_encode)

    decode = commands.add_parser("decode", help="turn whitespace-separated ids on standard input into text")
    _vocab_option(decode)
    decode.set_defaults(run=run_decode)

    add_convert_command(commands)
    return parser


def _silence_stdout() -> None:
    # The reader went away (`quillex encode ... | head`); Python would otherwise
    # report the broken pipe again when it flushes stdout at exit.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    command: Command = args.run
    try:
        command(args)
        sys.stdout.flush()
    except InputError as error:
        print(f"quillex: {error}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        _silence_stdout()
        return 1
    except KeyboardInterrupt:
        return 130
    return 0
