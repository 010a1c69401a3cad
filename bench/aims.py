"""The performance targets quillex_core holds itself to, checked against a benchmark run's rows.

Each target names the rows it reads (by section and case, or by the figures a suite leaves
in a row beside the table's columns: "ns per id", "cost vs prose", "linearity", "added MB")
and says the measured range, the worst row, and whether it is met. A target whose rows are
absent (data or peer missing) is "not measured"; a row whose ids differ from the peer's
fails its target whatever its speed.
"""

from __future__ import annotations

import re
from collections.abc import Callable, Iterable
from dataclasses import dataclass

RANK_FILES = r"rank file (cl100k_base|o200k_base)"
LATIN = r"(english|code)"
MULTILINGUAL = r"(multilingual|cjk|mixed-script)"
HF_PIPELINES = r"hf pipeline (llama3-style|gpt2-bytelevel)"
# A piece ten times longer may cost somewhat more per byte once it outgrows the caches;
# beyond a quarter more, the cost grows faster than the length.
LINEAR_LIMIT = 1.25

Entry = tuple[str, "float | None"]  # label, value (None: the ids differed, the row failed)


@dataclass(frozen=True)
class Aim:
    text: str
    select: Callable[[list[dict]], list[Entry]]
    limit: float
    at_most: bool = False  # the value must stay at or below the limit (costs), not reach it (speed-ups)
    unit: str = "x"

    def verdict(self, rows: list[dict]) -> str:
        entries = self.select(rows)
        if not entries:
            return f"- {self.text}: not measured"
        failed = [label for label, value in entries if value is None]
        if failed:
            return f"- {self.text}: **not met**, ids differ from the peer's in {', '.join(failed)}"
        values = [value for _, value in entries]
        worst_label, worst = (max if self.at_most else min)(entries, key=lambda entry: entry[1])
        met = worst <= self.limit if self.at_most else worst >= self.limit
        measured = f"{worst:.{self.digits}f}{self.unit} ({worst_label})"
        if len(values) > 1:
            measured = (f"{min(values):.{self.digits}f} to {max(values):.{self.digits}f}{self.unit} over "
                        f"{len(values)} rows, worst {measured}")
        return f"- {self.text}: {measured}: " + ("met" if met else "**not met**")

    @property
    def digits(self) -> int:
        return 1 if self.unit.strip() == "ns per id" else 2


def label(row: dict) -> str:
    return f"{row['section'].removeprefix('rank file ')}: {row['case']}"


def ours(rows: Iterable[dict], section: str, case: str) -> list[dict]:
    return [row for row in rows if row.get("tool") in ("quillex_core", "quillex")
            and re.fullmatch(section, row.get("section", "")) and re.search(case, row.get("case", ""))]


def speedups(section: str, case: str) -> Callable[[list[dict]], list[Entry]]:
    """The peer's time over ours, on rows whose ids were checked."""
    def select(rows: list[dict]) -> list[Entry]:
        entries = []
        for row in ours(rows, section, case):
            checked = row.get("same ids") == "yes"
            if checked or str(row.get("same ids", "")).startswith("NO"):
                entries.append((label(row), row["ratio"] if checked else None))
        return entries
    return select


def load_speedups(rows: list[dict]) -> list[Entry]:
    return [(label(row), row["ratio"]) for row in ours(rows, RANK_FILES, r"^load ")]


def load_memory(rows: list[dict]) -> list[Entry]:
    """Memory the load added, ours over the peer's in the same section."""
    entries = []
    for row in ours(rows, RANK_FILES, r"^load "):
        peers = [other for other in rows if other.get("section") == row["section"]
                 and other.get("case") == row["case"] and other.get("tool") != "quillex_core"]
        if peers and peers[0].get("added MB"):
            entries.append((label(row), row["added MB"] / peers[0]["added MB"]))
    return entries


def figure(key: str, section: str, case: str = "") -> Callable[[list[dict]], list[Entry]]:
    def select(rows: list[dict]) -> list[Entry]:
        return [(label(row), row[key]) for row in ours(rows, section, case) if key in row]
    return select


AIMS = (
    Aim("encode, English and code: at least 5x tiktoken", speedups(RANK_FILES, rf"^encode {LATIN}$"), 5),
    Aim("encode, multilingual, CJK and mixed-script text: at least 3x tiktoken",
        speedups(RANK_FILES, rf"^encode {MULTILINGUAL}$"), 3),
    Aim("count, English and code: at least 8x tiktoken", speedups(RANK_FILES, rf"^count {LATIN}$"), 8),
    Aim("count, multilingual, CJK and mixed-script text: at least 4x tiktoken",
        speedups(RANK_FILES, rf"^count {MULTILINGUAL}$"), 4),
    Aim("short texts, one call each: at least 3x tiktoken", speedups(RANK_FILES, r"short texts"), 3),
    Aim("decode: at least 2.5x tiktoken", speedups(RANK_FILES, r"^decode "), 2.5),
    Aim("building the result (encode minus count): at most 10 ns per id",
        figure("ns per id", RANK_FILES, r"^building the result"), 10, at_most=True, unit=" ns per id"),
    Aim("one long piece (1 and 10 MB, every kind), count: at most 2x the cost per byte of prose",
        figure("cost vs prose", r"scaling cl100k_base", r", count$"), 2, at_most=True),
    Aim("one long piece (1 and 10 MB, every kind), encode: at most 2x the cost per byte of prose",
        figure("cost vs prose", r"scaling cl100k_base", r", encode$"), 2, at_most=True),
    Aim(f"one long piece, linear: 10 MB cost per byte at most {LINEAR_LIMIT}x that at 1 MB",
        figure("linearity", r"scaling cl100k_base"), LINEAR_LIMIT, at_most=True),
    Aim("load a rank file: at most half of tiktoken's time (at least 2x)", load_speedups, 2),
    Aim("load a rank file: added memory at most 1/3 of tiktoken's", load_memory, 1 / 3, at_most=True),
    Aim("get_encoding with a warm cache (a compiled vocabulary): at most 5% of tiktoken's load time, worst run",
        figure("load share %", r"compiled vocabularies", r"^get_encoding"), 5, at_most=True, unit="%"),
    Aim("the one-line count command with a warm cache: at most 1/3 of tiktoken's in a fresh interpreter, worst run",
        figure("time share", r"compiled vocabularies", r"quillex count"), 1 / 3, at_most=True),
    Aim("a corpus run with 2 workers on o200k_base: the vocabulary adds at most 1.3x what it adds with 1, worst run",
        figure("memory vs one worker", r"compiled vocabularies", r"^corpus"), 1.3, at_most=True),
    Aim("tokenizer.json BPE, one call for the whole text: at least 25x HuggingFace",
        speedups(r"tokenizer\.json .*", r"one call$"), 25),
    Aim("tokenizer.json BPE, one call a line: at least 25x HuggingFace",
        speedups(r"tokenizer\.json .*", r"one call a line"), 25),
    Aim("WordPiece, whole text (encode and count): at least 25x HuggingFace",
        speedups(r"WordPiece .*", r"(one call|len of encode\))$"), 25),
    Aim("WordPiece, one call a line: at least 25x HuggingFace", speedups(r"WordPiece .*", r"one call a line"), 25),
    Aim("tokenizer.json pipelines (Llama-3-style, GPT-2), whole text: at least 10x HuggingFace",
        speedups(HF_PIPELINES, r"^encode \w+, one call$"), 10),
    Aim("tokenizer.json pipelines (Llama-3-style, GPT-2), one call a line: at least 5x HuggingFace",
        speedups(HF_PIPELINES, r"one call a line"), 5),
    Aim("tokenizer.json pipelines (Llama-3-style, GPT-2), encode_batch on 2 threads: at least 3x HuggingFace's",
        speedups(HF_PIPELINES, r"^encode_batch"), 3),
)


def report(rows: list[dict]) -> str:
    """The targets as a Markdown section: each with its measured figure and met or not met."""
    lines = ["## Aims", "",
             "The targets quillex_core is built to: each with the rows that measure it in the table above."]
    lines += ["", *(aim.verdict(rows) for aim in AIMS)]
    return "\n".join(lines) + "\n"
