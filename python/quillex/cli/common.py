"""What the subcommands of `quillex` share: how one is declared (a description
and examples in its --help), the options several take, and how results and
messages reach the terminal."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Callable, Sequence
from typing import TypeAlias

from quillex.encoding_engine import SPECIAL_TOKEN_RULES
from quillex.errors import InputError
from quillex.vocab import Vocabulary, open_encoding, open_vocabulary

# A subcommand's work: its exit status (0, or 1 when some input was bad).
Run = Callable[[argparse.Namespace], int]
# What add_subparsers returns; argparse has no public name for it.
Commands: TypeAlias = "argparse._SubParsersAction[argparse.ArgumentParser]"

_EXAMPLES = "examples:\n"


class HelpFormatter(argparse.HelpFormatter):
    """Descriptions wrapped to the terminal, an epilog of examples kept line for line."""

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        if text.startswith(_EXAMPLES):
            return "".join(indent + line for line in text.splitlines(keepends=True))
        return super()._fill_text(text, width, indent)


def examples_epilog(examples: Sequence[tuple[str, str]]) -> str:
    """The epilog of a --help: each example command with what it does beneath it."""
    return _EXAMPLES + "\n".join(f"  {command}\n      {what}" for command, what in examples)


def add_command(
    commands: Commands,
    name: str,
    *,
    summary: str,
    description: str,
    examples: Sequence[tuple[str, str]],
    run: Run,
) -> argparse.ArgumentParser:
    """A subcommand with its help; `run` does its work."""
    parser: argparse.ArgumentParser = commands.add_parser(
        name, help=summary, description=description, epilog=examples_epilog(examples), formatter_class=HelpFormatter
    )
    # The parser travels with the arguments, so that a usage error found
    # after parsing shows this command's usage, not the top level's.
    parser.set_defaults(run=run, command_parser=parser)
    return parser


def vocab_option(parser: argparse.ArgumentParser, *, by_name: bool = False) -> None:
    """--vocab FILE; with `by_name`, or --encoding NAME in its place."""
    vocab_help = (
        "a .tiktoken rank file, a tokenizer.json or a vocab.txt (recognised by content). A published rank file "
        "(r50k_base, p50k_base, cl100k_base, o200k_base: recognised by its SHA-256) runs its publisher's pattern "
        "and gives tiktoken's ids; a tokenizer.json with a normalizer, pre-tokenizer or decoder runs that "
        "pipeline and gives HuggingFace tokenizers' ids, and one whose pipeline cannot be reproduced exactly is "
        "refused, naming what"
    )
    if not by_name:
        parser.add_argument("--vocab", required=True, metavar="FILE", help=vocab_help)
        return
    from quillex.published import ENCODINGS

    choice = parser.add_mutually_exclusive_group(required=True)
    choice.add_argument("--vocab", metavar="FILE", help=vocab_help)
    choice.add_argument(
        "--encoding",
        metavar="NAME",
        choices=list(ENCODINGS),
        help=f"a published encoding by name ({', '.join(ENCODINGS)}), as tiktoken.get_encoding gives it: its "
        "rank file is looked for in $QUILLEX_ENCODINGS, then in tiktoken's cache, then downloaded",
    )


def fixed_rules_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--fixed-rules",
        action="store_true",
        help="read the vocabulary as quillex_core does: its fixed pre-tokenizer, a tokenizer.json's tokens "
        "as spelled, no pipeline and no special tokens, even for a published rank file",
    )


def special_tokens_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--special-tokens",
        choices=SPECIAL_TOKEN_RULES,
        help='how special tokens written in a text (such as "<|endoftext|>") are read: "text" as ordinary '
        "text, the default for rank files and --encoding (tiktoken's encode_ordinary); \"special\" as the "
        "special token, the default for a tokenizer.json's pipeline (HuggingFace's encode). Vocabularies read "
        "with fixed rules have no special tokens",
    )


def open_chosen_vocabulary(args: argparse.Namespace) -> Vocabulary:
    """The vocabulary the options name: --vocab or --encoding, with --fixed-rules,
    --special-tokens and --bert where the command has them."""
    bert = getattr(args, "bert", False)
    special_tokens = getattr(args, "special_tokens", None)
    name = getattr(args, "encoding", None)
    if name is None:
        return open_vocabulary(args.vocab, bert=bert, fixed_rules=args.fixed_rules, special_tokens=special_tokens)
    for flag, given in (("--fixed-rules", args.fixed_rules), ("--bert", bert)):
        if given:
            args.command_parser.error(f"{flag} is for a --vocab file; --encoding gives the publisher's ids")
    return open_encoding(name, special_tokens=special_tokens)


def bert_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--bert",
        action="store_true",
        help="with a vocab.txt: lower-case, strip accents and split punctuation as BERT does first "
        "(the ids of HuggingFace's uncased BERT tokenizer, without [CLS] and [SEP])",
    )


def json_option(parser: argparse.ArgumentParser, what: str) -> None:
    parser.add_argument("--json", action="store_true", help=f"JSON Lines on standard output: {what}")


def write_out(text: str) -> None:
    """Text to standard output as UTF-8, whatever the locale says. A file name
    that is not UTF-8 comes out as the bytes it has on disk."""
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))


def write_err(text: str) -> None:
    """Results to standard error, when standard output carries other results."""
    sys.stdout.flush()
    sys.stderr.buffer.write(text.encode("utf-8", "surrogateescape"))
    sys.stderr.flush()


def tell(message: str) -> None:
    """A line on standard error after what standard output has so far, so a
    terminal shows the two in the order they happened."""
    sys.stdout.flush()
    sys.stderr.buffer.write(f"quillex: {message}\n".encode("utf-8", "surrogateescape"))
    sys.stderr.flush()


def report(error: InputError) -> None:
    tell(str(error))
