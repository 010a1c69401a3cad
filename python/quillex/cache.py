"""Where quillex keeps what it can make again: downloaded rank files.

The folder is `quillex` under `$XDG_CACHE_HOME` (by default `~/.cache`), or
the folder named by `QUILLEX_CACHE_DIR`; `QUILLEX_CACHE_DIR=off` keeps
everything in memory. Anything in it may be deleted at any time: it is never
trusted without a check, and files appear in it whole or not at all.
"""

from __future__ import annotations

import os
from pathlib import Path

CACHE_DIR_VARIABLE = "QUILLEX_CACHE_DIR"
OFF = "off"


def cache_folder() -> Path | None:
    """The cache folder (not necessarily existing yet), or None when it is off."""
    chosen = os.environ.get(CACHE_DIR_VARIABLE, "")
    if chosen == OFF:
        return None
    if chosen:
        return Path(chosen).expanduser()
    # The XDG rules: an unset, empty or relative XDG_CACHE_HOME means the default.
    xdg = os.environ.get("XDG_CACHE_HOME", "")
    base = Path(xdg) if os.path.isabs(xdg) else Path.home() / ".cache"
    return base / "quillex"


def write_whole(path: Path, data: bytes) -> None:
    """Writes `data` to `path` so that readers see the old file, or the new one
    complete, never a part: a temporary file in the same folder, renamed into
    place. Several processes doing it at once are safe; the last one wins.
    Raises OSError when the folder cannot be made or written."""
    path.parent.mkdir(parents=True, exist_ok=True)
    import tempfile  # imported here: only downloads write through this module

    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
