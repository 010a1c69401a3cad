"""quillex: tiktoken's interface over the quillex engine, the command line, and helpers.

The publishers' encodings, with tiktoken's interface, ids and errors:

>>> import quillex as tiktoken
>>> enc = tiktoken.get_encoding("cl100k_base")            # doctest: +SKIP
>>> enc.encode("hello world")                             # doctest: +SKIP
[15339, 1917]
>>> tiktoken.encoding_for_model("gpt-4o")                 # doctest: +SKIP
<Encoding 'o200k_base'>

The engine's own reading of any vocabulary file (`quillex_core`):

>>> from quillex.vocab import open_vocabulary
>>> vocab = open_vocabulary("cl100k_base.tiktoken")      # doctest: +SKIP
>>> vocab.count("Hello world")                            # doctest: +SKIP
2

The `quillex` console script (see `quillex --help`) is a thin layer over the
modules here.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from quillex.errors import InputError
from quillex.vocab import Vocabulary, detect_kind, open_vocabulary

if TYPE_CHECKING:
    from quillex.encoding import Encoding
    from quillex.models import encoding_for_model, encoding_name_for_model
    from quillex.registry import get_encoding, list_encoding_names

__all__ = [
    "Encoding",
    "InputError",
    "Vocabulary",
    "detect_kind",
    "encoding_for_model",
    "encoding_name_for_model",
    "get_encoding",
    "list_encoding_names",
    "open_vocabulary",
]

# Loaded on first use, so that `import quillex` (and every run of the command)
# stays cheap: the encodings' native module is only loaded when one is used.
_LAZY = {
    "Encoding": "quillex.encoding",
    "encoding_for_model": "quillex.models",
    "encoding_name_for_model": "quillex.models",
    "get_encoding": "quillex.registry",
    "list_encoding_names": "quillex.registry",
}


def __getattr__(name: str) -> Any:
    module_name = _LAZY.get(name)
    if module_name is None:
        raise AttributeError(f"module 'quillex' has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(module_name), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
