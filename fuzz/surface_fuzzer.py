"""The fuzz target of the Python surface: random calls of every member of the
module with hostile arguments, for a given number of seconds. The native
targets call the engine directly and cannot reach the binding layer (argument
conversion, `self`, exception translation); this one reaches nothing else.

    .venv/bin/python fuzz/surface_fuzzer.py SECONDS

`./run fuzz` runs it against the ASan/UBSan build of the module. The calls
and what each must do are those of tests/test_surface.py (surface_calls.py);
here hypothesis draws new ones batch after batch until the time is up. A
failing call is shrunk and reported, and kept in a hypothesis database under
build/fuzz/ so the next run replays it first. A crash ends the process before
hypothesis can report it, so every call is written to
build/fuzz/logs/surface.last before it is made.
"""

from __future__ import annotations

import argparse
import faulthandler
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis.database import DirectoryBasedExampleDatabase  # noqa: E402

import surface_calls  # noqa: E402

BATCH = 500  # examples per hypothesis run; the time is checked between runs


class LastCall:
    """Keeps the call about to be made in a file, for a crash to leave behind."""

    def __init__(self, path: Path):
        path.parent.mkdir(parents=True, exist_ok=True)
        self.file = open(path, "w", encoding="utf-8", errors="backslashreplace")

    def write(self, call: surface_calls.Call) -> None:
        try:
            text = repr(call)
        except Exception as error:  # a hostile value's repr may fail; the member still helps
            text = f"{call.member} (repr failed: {error!r})"
        self.file.seek(0)
        self.file.write(text + "\n")
        self.file.truncate()
        self.file.flush()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seconds", type=float)
    options = parser.parse_args()
    faulthandler.enable()
    last_call = LastCall(ROOT / "build" / "fuzz" / "logs" / "surface.last")
    database = DirectoryBasedExampleDatabase(str(ROOT / "build" / "fuzz" / "surface-hypothesis"))
    examples = 0

    with tempfile.TemporaryDirectory() as directory:
        world = surface_calls.World(Path(directory))

        @settings(
            max_examples=BATCH,
            deadline=None,
            database=database,
            suppress_health_check=[HealthCheck.too_slow],
            print_blob=True,
        )
        @given(call=surface_calls.calls())
        def surface(call):
            nonlocal examples
            examples += 1
            last_call.write(call)
            surface_calls.check(world, call)

        started = time.monotonic()
        while time.monotonic() - started < options.seconds:
            surface()
        elapsed = time.monotonic() - started
    print(f"surface: {examples} examples in {elapsed:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
