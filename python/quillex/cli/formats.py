"""How the command shows results, kept apart from computing them.

Counts follow `wc`: the bare count for one input; for several, a
COUNT<TAB>NAME line each and a total. Ids: space-separated, with a tab and the
name after them when there are several inputs. With --json, JSON Lines: one
object per input, and for counts a total object last.

>>> counts = CountFormat(several=True, as_json=False)
>>> counts.item("a.txt", 3) + counts.item("b.txt", 4) + counts.end()
'3\\ta.txt\\n4\\tb.txt\\n7\\ttotal\\n'
>>> CountFormat(several=False, as_json=True).item("<stdin>", 3)
'{"source": "<stdin>", "tokens": 3}\\n'
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from quillex.info import VocabInfo


def _json_line(value: object) -> str:
    import json  # imported here: a plain count of one text is the command's commonest run, and needs none

    return json.dumps(value, ensure_ascii=False) + "\n"


class CountFormat:
    """The lines of counts, one input at a time, then `end` for the total."""

    def __init__(self, *, several: bool, as_json: bool) -> None:
        self.several = several
        self.as_json = as_json
        self.total = 0

    def item(self, name: str, count: int) -> str:
        self.total += count
        if self.as_json:
            return _json_line({"source": name, "tokens": count})
        return f"{count}\t{name}\n" if self.several else f"{count}\n"

    def end(self) -> str:
        if self.as_json:
            return _json_line({"total": self.total})
        return f"{self.total}\ttotal\n" if self.several else ""


def count_lines(names: Sequence[str], counts: Sequence[int], *, as_json: bool = False) -> str:
    """All the lines of `CountFormat` for inputs that were all read."""
    counted = CountFormat(several=len(names) > 1, as_json=as_json)
    return "".join(counted.item(name, count) for name, count in zip(names, counts)) + counted.end()


class IdsFormat:
    """The line of ids of each input."""

    def __init__(self, *, several: bool, as_json: bool) -> None:
        self.several = several
        self.as_json = as_json

    def item(self, name: str, ids: Sequence[int]) -> str:
        if self.as_json:
            return _json_line({"source": name, "ids": list(ids)})
        line = " ".join(map(str, ids))
        return f"{line}\t{name}\n" if self.several else f"{line}\n"


def info_text(info: VocabInfo) -> str:
    """One "label: value" line a fact, values aligned."""
    rows = info.rows()
    width = max(len(label) for label, _ in rows) + 2
    return "".join(f"{label + ':':<{width}}{value}\n" for label, value in rows)


def info_json(info: VocabInfo) -> str:
    import dataclasses

    return _json_line(dataclasses.asdict(info))
