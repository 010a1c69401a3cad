"""`quillex corpus`: counts and ids of a large corpus on every core, or on Ray."""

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
    write_err,
    write_out,
)
from quillex.cli.formats import count_lines
from quillex.outputs import STDOUT_NAME

# Skipped documents named one by one at the end of a run; the rest are counted.
_SKIPPED_SHOWN = 10
_SIZE_UNITS = {"": 1, "K": 1024, "M": 1024**2, "G": 1024**3}


def run_corpus_command(args: argparse.Namespace) -> int:
    from quillex.corpus import CorpusJob, run_corpus  # imported here: `count` should not pay for it
    from quillex.corpus.shards import DEFAULT_SHARD_BYTES

    job = CorpusJob(
        vocab=args.vocab, inputs=args.inputs, bert=args.bert, engine=args.engine, workers=args.workers,
        lines=args.lines, format=args.format, field=args.field, counts_out=args.counts_out, ids_out=args.ids_out,
        skip_bad=args.skip_bad, shard_bytes=args.shard_size or DEFAULT_SHARD_BYTES, fixed_rules=args.fixed_rules,
    )
    summary = run_corpus(job)
    counts = count_lines([source.name for source in summary.sources], summary.tokens, as_json=args.json)
    if args.counts_out == STDOUT_NAME:
        write_err(counts)  # standard output holds the per-document counts
    else:
        write_out(counts)
    if summary.skipped_count:
        for skipped in summary.skipped[:_SKIPPED_SHOWN]:
            tell(f"skipped {skipped}")
        more = summary.skipped_count - min(len(summary.skipped), _SKIPPED_SHOWN)
        tail = f" ({more} not shown)" if more else ""
        tell(f"skipped {summary.skipped_count} bad document(s){tail}")
    return 0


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


def add_corpus_command(commands: Commands) -> None:
    corpus = add_command(
        commands,
        "corpus",
        summary="count or encode a large corpus on every core, or on a Ray cluster",
        description="Count the tokens of files and folders (plain or gzip, text or JSON Lines) on every core "
        "or on Ray; print the counts as `quillex count` does and optionally write per-document counts and ids. "
        "The first bad document stops the run (unless --skip-bad), and a run that stops leaves no output behind. "
        "Outputs are checked before the run starts.",
        examples=[
            ("quillex corpus --vocab cl100k_base.tiktoken books/ news.jsonl.gz", "per file, then the total"),
            ("quillex corpus --vocab V --lines --counts-out counts.jsonl prompts.txt", "a count per line, to a file"),
            ("quillex corpus --vocab V --ids-out ids/ crawl/", "every id, in ids/tokens.bin and ids/offsets.bin"),
            ("zcat dump.gz | quillex corpus --vocab V --format jsonl --field body -", "JSON Lines on standard input"),
        ],
        run=run_corpus_command,
    )
    vocab_option(corpus)
    fixed_rules_option(corpus)
    bert_option(corpus)
    corpus.add_argument("--engine", choices=["processes", "ray"], default="processes",
                        help="worker processes on this machine (default), or Ray Data (RAY_ADDRESS: a cluster)")
    corpus.add_argument("--workers", type=_positive_int, metavar="N",
                        help="workers to run (default: one per core; with ray, one per CPU of the cluster)")
    layout = corpus.add_mutually_exclusive_group()
    layout.add_argument("--lines", action="store_true", help="one document per line of a text file")
    layout.add_argument("--format", choices=["text", "lines", "jsonl"],
                        help="read every input so, whatever its name: one document, one document a line, or "
                        "JSON Lines (default: *.jsonl and *.ndjson are JSON Lines, other files one document)")
    corpus.add_argument("--field", metavar="NAME",
                        help='the field of a JSON Lines record that holds the text (default "text"); every input '
                        "must then be read as JSON Lines")
    corpus.add_argument("--counts-out", metavar="FILE",
                        help='JSON Lines, one {"source", "index", "tokens"} object per document in input order '
                        '("-": standard output, and the per-file counts go to standard error)')
    corpus.add_argument("--ids-out", metavar="DIR",
                        help="a new or empty folder for the ids: DIR/tokens.bin (uint32), DIR/offsets.bin (uint64), "
                        "DIR/index.json")
    corpus.add_argument("--skip-bad", action="store_true",
                        help="skip bad JSON lines and undecodable text, count them and report them at the end")
    corpus.add_argument("--shard-size", type=_size, metavar="SIZE",
                        help="bytes of input per unit of work (default 4M); memory grows with it times workers")
    json_option(corpus, '{"source": NAME, "tokens": COUNT} per input, then {"total": COUNT}')
    corpus.add_argument("inputs", nargs="+", metavar="INPUT",
                        help='text, JSON Lines or gzip files, folders of them, or "-" for standard input')
