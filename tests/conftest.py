import pytest

import quillex_core


@pytest.fixture(scope="session")
def qc():
    return quillex_core
