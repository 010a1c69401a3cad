"""quillex's native encodings: the publishers' patterns and special tokens over the quillex engine"""

# pybind11 makes each class it registers with a metaclass of its own
# (pybind11_builtins.pybind11_type). Callers never see it; stubtest compares it.
class _pybind11_type(type): ...

class PieceSplitter(metaclass=_pybind11_type):
    """The pieces of a pre-tokenizer pattern (Rust regex syntax), cut as tiktoken cuts them"""

    def __init__(self, pattern: str) -> None:
        """Raises ValueError with the offset when the pattern does not compile"""

    def split(self, text: str) -> list[str]:
        """The pieces of text, in order"""

    @property
    def kind(self) -> str:
        """The scanner that cuts: 'r50k', 'cl100k', 'o200k', or 'regex' for the general engine"""
