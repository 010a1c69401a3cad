"""quillex: the command line and Python helpers around the quillex_core engine.

The engine (`quillex_core`) turns text into token ids and back; this package
meets users with the files and workflows they already have:

>>> from quillex.vocab import open_vocabulary
>>> vocab = open_vocabulary("cl100k_base.tiktoken")      # doctest: +SKIP
>>> vocab.count("Hello world")                            # doctest: +SKIP
2

The `quillex` console script (see `quillex --help`) is a thin layer over the
modules here.
"""

from quillex.errors import InputError
from quillex.vocab import Vocabulary, detect_kind, open_vocabulary

__all__ = ["InputError", "Vocabulary", "detect_kind", "open_vocabulary"]
