"""`quillex info` and `quillex convert`: what a vocabulary file is, and a
byte-level tokenizer.json turned into the rank file that gives its ids."""

from __future__ import annotations

import argparse

from quillex.cli.common import (
    Commands,
    add_command,
    bert_option,
    fixed_rules_option,
    json_option,
    tell,
    vocab_option,
    write_out,
)
from quillex.cli.formats import info_json, info_text
from quillex.outputs import STDOUT_NAME

# quillex.info and quillex.convert are imported by their commands alone: every
# run of the command builds the whole parser, and most runs count tokens.


def run_info(args: argparse.Namespace) -> int:
    from quillex.info import describe

    info = describe(args.vocab, bert=args.bert, fixed_rules=args.fixed_rules)
    write_out(info_json(info) if args.json else info_text(info))
    return 0


def run_convert(args: argparse.Namespace) -> int:
    from quillex.convert import convert

    result = convert(args.tokenizer_json, args.out)
    for note in result.notes:
        tell(f"note: {note}")
    done = f"wrote {args.out}: {result.ranks:,} ranks"
    if args.out == STDOUT_NAME:
        tell(done)  # standard output holds the rank file
    else:
        write_out(done + "\n")
    return 0


def add_info_command(commands: Commands) -> None:
    info = add_command(
        commands,
        "info",
        summary="say what a vocabulary file is and how it will be used",
        description="Describe a vocabulary file: its kind (recognised by content), how many tokens it holds, the "
        "tokens the engine treats specially, the pattern that cuts text into pieces before the vocabulary "
        "applies, and whether it is a published file that quillex knows (by its SHA-256).",
        examples=[
            ("quillex info --vocab cl100k_base.tiktoken", "kind, size, special tokens, pattern, publisher's name"),
            ("quillex info --vocab vocab.txt --bert --json", "the same as one JSON object, with BERT's steps"),
        ],
        run=run_info,
    )
    vocab_option(info)
    fixed_rules_option(info)
    bert_option(info)
    json_option(info, "one object with the same facts")


def add_convert_command(commands: Commands) -> None:
    parser = add_command(
        commands,
        "convert",
        summary="turn a byte-level BPE tokenizer.json (GPT-2 style) into a .tiktoken rank file",
        description="Write the .tiktoken rank file of a byte-level BPE tokenizer.json, so that "
        "BPETokenizer.from_tiktoken_file gives HuggingFace's ids for it on ASCII text. A file whose merges a "
        "rank file cannot reproduce is refused, naming the merge or token; nothing is written then. What a rank "
        "file cannot carry (prefix space, normaliser, special tokens) is named on standard error. An existing "
        "file at OUT is replaced only once the rank file is complete; a device or a pipe is written directly.",
        examples=[
            ("quillex convert gpt2/tokenizer.json gpt2.tiktoken", "the rank file of GPT-2's tokenizer.json"),
            ("quillex convert tokenizer.json - | sha256sum", "to standard output"),
        ],
        run=run_convert,
    )
    parser.add_argument("tokenizer_json", metavar="TOKENIZER_JSON", help='the tokenizer.json, "-" for standard input')
    parser.add_argument("out", metavar="OUT", help='the rank file to write, "-" for standard output')
