"""Which encoding each OpenAI model uses, by exact name or by name prefix.

>>> encoding_name_for_model("gpt-4o-mini-2024-07-18")
'o200k_base'
>>> encoding_name_for_model("gpt-3.5-turbo")
'cl100k_base'

Prefixes spare a release for every dated model version; they also match names
of models that do not exist ("gpt-4-fake"). They are tried in the order below,
so a longer prefix that must win ("ft:gpt-4o") comes before a shorter one
("ft:gpt-4").
"""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from quillex.encoding import Encoding

_O200K, _CL100K, _P50K, _R50K = "o200k_base", "cl100k_base", "p50k_base", "r50k_base"

MODEL_TO_ENCODING: dict[str, str] = {
    # reasoning
    "o1": _O200K,
    "o3": _O200K,
    "o4-mini": _O200K,
    # chat
    "gpt-5": _O200K,
    "gpt-4.1": _O200K,
    "gpt-4o": _O200K,
    "gpt-4": _CL100K,
    "gpt-3.5-turbo": _CL100K,
    "gpt-3.5": _CL100K,
    "gpt-35-turbo": _CL100K,  # Azure's deployment name
    # base
    "davinci-002": _CL100K,
    "babbage-002": _CL100K,
    # embeddings
    "text-embedding-ada-002": _CL100K,
    "text-embedding-3-small": _CL100K,
    "text-embedding-3-large": _CL100K,
    # retired text models
    "text-davinci-003": _P50K,
    "text-davinci-002": _P50K,
    "text-davinci-001": _R50K,
    "text-curie-001": _R50K,
    "text-babbage-001": _R50K,
    "text-ada-001": _R50K,
    "davinci": _R50K,
    "curie": _R50K,
    "babbage": _R50K,
    "ada": _R50K,
    # retired code models
    "code-davinci-002": _P50K,
    "code-davinci-001": _P50K,
    "code-cushman-002": _P50K,
    "code-cushman-001": _P50K,
    "davinci-codex": _P50K,
    "cushman-codex": _P50K,
    # retired edit models
    "text-davinci-edit-001": "p50k_edit",
    "code-davinci-edit-001": "p50k_edit",
    # retired embeddings
    "text-similarity-davinci-001": _R50K,
    "text-similarity-curie-001": _R50K,
    "text-similarity-babbage-001": _R50K,
    "text-similarity-ada-001": _R50K,
    "text-search-davinci-doc-001": _R50K,
    "text-search-curie-doc-001": _R50K,
    "text-search-babbage-doc-001": _R50K,
    "text-search-ada-doc-001": _R50K,
    "code-search-babbage-code-001": _R50K,
    "code-search-ada-code-001": _R50K,
    # open weights
    "gpt2": "gpt2",
    "gpt-2": "gpt2",
}

MODEL_PREFIX_TO_ENCODING: dict[str, str] = {
    "o1-": _O200K,
    "o3-": _O200K,
    "o4-mini-": _O200K,
    # chat
    "gpt-5": _O200K,
    "gpt-4.5-": _O200K,
    "gpt-4.1-": _O200K,
    "chatgpt-4o-": _O200K,
    "gpt-4o-": _O200K,  # gpt-4o-2024-05-13
    "gpt-4-": _CL100K,  # gpt-4-0314, gpt-4-32k
    "gpt-3.5-turbo-": _CL100K,  # gpt-3.5-turbo-0301
    "gpt-35-turbo-": _CL100K,  # Azure's deployment names
    "gpt-oss-": "o200k_harmony",
    # fine-tuned
    "ft:gpt-4o": _O200K,
    "ft:gpt-4": _CL100K,
    "ft:gpt-3.5-turbo": _CL100K,
    "ft:davinci-002": _CL100K,
    "ft:babbage-002": _CL100K,
}


def encoding_name_for_model(model_name: str) -> str:
    """The name of the encoding `model_name` uses; KeyError for a model not known."""
    if model_name in MODEL_TO_ENCODING:
        return MODEL_TO_ENCODING[model_name]
    for prefix, encoding_name in MODEL_PREFIX_TO_ENCODING.items():
        if model_name.startswith(prefix):
            return encoding_name
    raise KeyError(
        f"Could not automatically map {model_name} to a tokeniser. "
        "Please use `tiktoken.get_encoding` to explicitly get the tokeniser you expect."
    )


def encoding_for_model(model_name: str) -> Encoding:
    """The encoding `model_name` uses, loaded as `get_encoding` loads it."""
    from quillex.registry import get_encoding

    return get_encoding(encoding_name_for_model(model_name))
