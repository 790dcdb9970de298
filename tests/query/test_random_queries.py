"""Random queries of both syntaxes over small tables of awkward values, and
random function bodies run compiled and on the tree walker, on fixed seeds
(random_queries.py searches further on others)."""
import pytest

from random_queries import search


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_queries_and_bodies_answer_as_the_rules_say(seed):
    findings = search(seed, 40, stop_at=3)
    assert not findings, "\n\n".join(findings)
