"""Comparisons of atoms of every numeric and temporal kind, and `not` of
every atom, written as operators give what the built-ins give when called
by name: inside function bodies (their compiled form) and at top level (the
tree walker's values worked out in place). Pairs whose units do not meet,
and atoms no operator takes, fail the same way on both."""
import pytest

from engine_support import new_engine, plain

# Atoms by the source that makes them: one of each kind the comparisons
# widen, at values where widening and signs matter.
ATOMS = {
    "vtrue": "1b",
    "vfalse": "0b",
    "vu8": '"u8" $ 200',
    "vi16": '"i16" $ -3',
    "vi32": '"i32" $ -70000',
    "vi64": "5",
    "vneg": "-70000",
    "vf32": '"f32" $ 2.5',
    "vf64": "-0.0",
    "vnan": "0.0 / 0.0",
    "vdate": '"date" $ 5',
    "vdneg": '"date" $ -3',
    "vtime": '"time" $ 5',
    "vdt": '"datetime" $ 5',
    "vts": '"timestamp" $ 5',
    "vdur": '"duration" $ -3',
    "vnull": "0n",
    "vsym": "`s",
}

COMPARISONS = ["<", ">", "=", "!=", "<=", ">="]


@pytest.fixture(scope="module")
def engine():
    engine = new_engine(tarvik=True)
    engine.eval("; ".join(f"{name}: {source}" for name, source in ATOMS.items()), "")
    return engine


def outcome(engine, source):
    """The value with its type, a NaN equal to another; or the error's
    class and message (the last line of a located report)."""
    try:
        value = engine.eval(source, "")
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return (type(error).__name__, str(error).split("\n")[-1])
    if isinstance(value, float) and value != value:
        return ("float", "nan")
    return (type(value).__name__, repr(plain(value)))


def test_the_atoms_are_of_their_kinds(engine):
    kinds = {name: engine.eval(f"type {name}", "") for name in ATOMS}
    assert len({kinds[name] for name in ["vu8", "vi16", "vi32", "vi64", "vf32", "vf64", "vdate", "vtime", "vdt",
                                         "vts", "vdur"]}) == 11, kinds


@pytest.mark.parametrize("op", COMPARISONS)
def test_comparisons_of_every_pair_of_atoms_match_the_built_in(engine, op):
    engine.eval(f"inline: {{[a; b] a {op} b}}; named: {{[a; b] {op}[a; b]}}", "")
    differ = []
    for left in ATOMS:
        for right in ATOMS:
            by_name = outcome(engine, f"named[{left}; {right}]")
            compiled = outcome(engine, f"inline[{left}; {right}]")
            top_level = outcome(engine, f"{left} {op} {right}")
            if not by_name == compiled == top_level:
                differ.append((left, right, by_name, compiled, top_level))
    assert differ == []


@pytest.mark.parametrize("op", COMPARISONS)
def test_comparison_as_a_loop_condition_matches_the_built_in(engine, op):
    # The comparison that ends a loop or picks a branch takes the jump's own
    # step, not the operator's.
    engine.eval(f"jumps: {{[a; b] $[a {op} b; `yes; `no]}}; njumps: {{[a; b] $[{op}[a; b]; `yes; `no]}}", "")
    for left in ATOMS:
        for right in ["vtrue", "vu8", "vi32", "vf32", "vdate", "vts", "vnan"]:
            assert outcome(engine, f"jumps[{left}; {right}]") == outcome(engine, f"njumps[{left}; {right}]"), \
                (left, right)


def test_not_of_every_atom_matches_the_built_in(engine):
    engine.eval("inot: {[a] not a}; nnot: {[a] not[a]}", "")
    for name in [*ATOMS, "(1; 0b)", '"ab"', "1 0 2", "{[x] x}"]:
        by_name = outcome(engine, f"nnot[{name}]")
        assert outcome(engine, f"inot[{name}]") == by_name, name
        assert outcome(engine, f"not {name}") == by_name, name


def test_not_rebound_takes_effect_at_once():
    engine = new_engine(tarvik=True)
    engine.eval("f: {[a] not a}", "")
    assert engine.eval("f[0]", "") is True
    engine.eval("not: {[a] a + 1}", "")
    assert engine.eval("f[0]", "") == 1
    engine.eval("f2: {[a] not: {[x] x * 10}; not a}", "")
    assert engine.eval("f2[3]", "") == 30
