"""Random queries of both syntaxes over small tables of awkward values, and
random function bodies run compiled and on the tree walker, on fixed seeds.

COREHOST_RANDOM_ROUNDS raises the number of rounds per seed (40 by default)
and COREHOST_RANDOM_SEEDS names other seeds (comma-separated) for a longer
search; random_queries.py run as a script does the same with more options."""
import os

import pytest

from random_queries import search

ROUNDS = int(os.environ.get("COREHOST_RANDOM_ROUNDS", "40"))
SEEDS = [int(s) for s in os.environ.get("COREHOST_RANDOM_SEEDS", "1,2,3").split(",")]


@pytest.mark.parametrize("seed", SEEDS)
def test_random_queries_and_bodies_answer_as_the_rules_say(seed):
    findings = search(seed, ROUNDS, stop_at=3)
    assert not findings, "\n\n".join(findings)
