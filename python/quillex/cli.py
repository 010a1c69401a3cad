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
    """Text to standard output as UTF-8, whatever the locale says. A file name
    that is not UTF-8 comes out as the bytes it has on disk."""
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))


def write_counts(names: Sequence[str], counts: Sequence[int]) -> None:
    """The bare count for one input; for several, `wc` lines and a total."""
    if len(names) == 1:
        write_out(f"{counts[0]}\n")
        return
    lines = [f"{count}\t{name}\n" for count, name in zip(counts, names)]
    write_out("".join(lines) + f"{sum(counts)}\ttotal\n")


# --- count, encode, decode ---------------------------------------------------


def run_count(args: argparse.Namespace) -> None:
    vocab = open_vocabulary(args.vocab, bert=args.bert)
    paths = args.paths or [textio.STDIN_NAME]
    counts = [vocab.count(textio.read_text(path)) for path in paths]
    write_counts([textio.display_name(path) for path in paths], counts)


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


# --- corpus ------------------------------------------------------------------

# Skipped documents named one by one at the end of a run; the rest are counted.
_SKIPPED_SHOWN = 10
_SIZE_UNITS = {"": 1, "K": 1024, "M": 1024**2, "G": 1024**3}


def run_corpus_command(args: argparse.Namespace) -> None:
    from quillex.corpus import CorpusJob, run_corpus  # imported here: `count` should not pay for it

    job = CorpusJob(
        vocab=args.vocab, inputs=args.inputs, bert=args.bert, engine=args.engine, workers=args.workers,
        lines=args.lines, field=args.field, counts_out=args.counts_out, ids_out=args.ids_out,
        skip_bad=args.skip_bad, shard_bytes=args.shard_size,
    )
    summary = run_corpus(job)
    write_counts([source.path for source in summary.sources], summary.tokens)
    sys.stdout.flush()
    if summary.skipped_count:
        for skipped in summary.skipped[:_SKIPPED_SHOWN]:
            print(f"quillex: skipped {skipped}", file=sys.stderr)
        more = summary.skipped_count - min(len(summary.skipped), _SKIPPED_SHOWN)
        tail = f" ({more} not shown)" if more else ""
        print(f"quillex: skipped {summary.skipped_count} bad document(s){tail}", file=sys.stderr)


def _positive_int(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"not a positive whole number: {text!r}")
    return int(text)


def _size(text: str) -> int:
    """Bytes, with an optional K, M or G (powers of 1024): "4M" => 4194304."""
    number, unit = text.rstrip("KMGkmg"), text[len(text.rstrip("KMGkmg")) :].upper()
    if not number.isdigit() or unit not in _SIZE_UNITS or int(number) < 1:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (examples: 65536, 512K, 4M)")
    return int(number) * _SIZE_UNITS[unit]


def add_corpus_command(commands: argparse._SubParsersAction) -> None:  # type: ignore[type-arg]
    from quillex.corpus.shards import DEFAULT_SHARD_BYTES

    corpus = commands.add_parser(
        "corpus",
        help="count or encode a large corpus on every core, or on a Ray cluster",
        description="Count the tokens of files and folders (plain or gzip, text or JSON Lines) on every core "
        "or on Ray; print the counts as `quillex count` does and optionally write per-document counts and ids.",
    )
    _vocab_option(corpus)
    _bert_option(corpus)
    corpus.add_argument("--engine", choices=["processes", "ray"], default="processes",
                        help="worker processes on this machine (default), or Ray Data (RAY_ADDRESS: a cluster)")
    corpus.add_argument("--workers", type=_positive_int, metavar="N",
                        help="workers to run (default: one per core; with ray, one per CPU of the cluster)")
    corpus.add_argument("--lines", action="store_true", help="one document per line of a text file")
    corpus.add_argument("--field", default="text", metavar="NAME",
                        help='the field of a JSON Lines record (*.jsonl, *.ndjson) that holds the text (default "text")')
    corpus.add_argument("--counts-out", metavar="FILE",
                        help='JSON Lines, one {"source", "index", "tokens"} object per document in input order')
    corpus.add_argument("--ids-out", metavar="DIR",
                        help="write the ids: DIR/tokens.bin (uint32), DIR/offsets.bin (uint64), DIR/index.json")
    corpus.add_argument("--skip-bad", action="store_true",
                        help="skip bad JSON lines and undecodable text, count them and report them at the end")
    corpus.add_argument("--shard-size", type=_size, default=DEFAULT_SHARD_BYTES, metavar="SIZE",
                        help="bytes of input per unit of work (default 4M); memory grows with it times workers")
    corpus.add_argument("inputs", nargs="+", metavar="INPUT", help="text, JSON Lines or gzip files, or folders of them")
    corpus.set_defaults(run=run_corpus_command)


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
    add_corpus_command(commands)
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
