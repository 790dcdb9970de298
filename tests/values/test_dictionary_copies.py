"""Copies of a dictionary share its keys until one of them adds a key, and
its values until one of them changes: whatever either copy does after that
(change a value, add keys by the thousand, read keys that are not there),
the other keeps exactly the entries it had, in its order."""
import threading

import pytest

import corehost

KEYS = 2000
EXTRA = 3000  # enough new keys to make the index grow several times


def entries(value):
    return list(value.items())


pytestmark = [pytest.mark.tarvik,
              pytest.mark.variables(d={f"k{i}": i for i in range(KEYS)}, extra=[f"n{i}" for i in range(EXTRA)])]


@pytest.fixture(autouse=True)
def stopped_after(engine):
    yield
    engine.shutdown()


# The same steps at top level and inside a function: e is taken from d,
# changed, grown past many index sizes; then d gains a key of its own.
STEPS = ("e: d; e[`k7]: -1; i: 0; while[i < count extra; e[extra[i]]: i; i: i + 1]; "
         "d[`late]: 99; miss: (e[`late]; d[`n5]; e[`nowhere])")


@pytest.mark.parametrize("inside_function", [False, True])
def test_copies_keep_their_own_entries(engine, inside_function):
    if inside_function:
        d, e, miss = engine.eval("run: {[] " + STEPS + "; (d; e; miss)}; run[]", "")
        # the global was only read: the function's d is a local of its own
        assert entries(engine.get_var("d")) == [(f"k{i}", i) for i in range(KEYS)]
        engine.set_var("d", d)
        engine.set_var("e", e)
    else:
        d, e, miss = engine.eval(STEPS + "; (d; e; miss)", "")
    d_expected = [(f"k{i}", i) for i in range(KEYS)] + [("late", 99)]
    e_expected = [(f"k{i}", -1 if i == 7 else i) for i in range(KEYS)] + [(f"n{i}", i) for i in range(EXTRA)]
    assert entries(d) == d_expected
    assert entries(e) == e_expected
    assert miss == [None, None, None]
    # Every key is found again by a read through the index, in both.
    for name, expected in (("e", e_expected), ("d", d_expected)):
        engine.set_var("ks", [k for k, _ in expected])
        total = engine.eval(f"s: 0; i: 0; while[i < count ks; s: s + {name}[ks[i]]; i: i + 1]; s", "")
        assert total == sum(v for _, v in expected)


def test_original_untouched_after_a_copy_passed_in_and_changed(engine):
    engine.eval("f: {[x] x[`k1]: `changed; x[`new]: 1; x}; g: f d; h: f d", "")
    assert engine.get_var("d") == {f"k{i}": i for i in range(KEYS)}
    assert engine.eval("(g ~ h; count g; g[`k1]; d[`k1])", "") == [True, KEYS + 1, "changed", 1]


@pytest.mark.parametrize("source, expected", [
    # a copy with the same values again is equal; any change makes it differ
    ("a: `x`y!(1; 2); b: a; b[`x]: 1; a ~ b", True),
    ("a: `x`y!(1; 2); b: a; b[`x]: 5; a ~ b", False),
    ("a: `x`y!(1; 2); b: a; b[`z]: 1; a ~ b", False),
    # entry order does not count, keys built apart or from a shared start
    ("(`x`y!(1; 2)) ~ `y`x!(2; 1)", True),
    ("a: `x`y!(1; 2); b: a; b[`z]: 3; c: a; c[`z]: 3; b ~ c", True),
    ("a: `x`y!(1; 2); b: a; b[`z]: 3; c: `z`y`x!(3; 2; 1); b ~ c", True),
    ("a: `x`y!(1; 2); b: a; b[`z]: 3; c: `z`y`w!(3; 2; 1); b ~ c", False),
])
def test_equality_of_copies(engine, source, expected):
    assert engine.eval(source, "") is expected


@pytest.mark.parametrize("source, expected", [
    # order kept through the operations that build one dictionary from another
    ("a: `x`y`z!(1; 2; 3); b: a; b[`w]: 4; key reverse b", ["w", "z", "y", "x"]),
    ("a: `x`y`z!(1; 2; 3); b: a; b[`w]: 4; key 2 _ b", ["z", "w"]),
    ("a: `x`y`z!(1; 2; 3); b: a; b[`w]: 4; key -2 # b", ["z", "w"]),
    ("a: `x`y`z!(1; 2; 3); b: a; b[`w]: 4; (sum b; first b; last b)", [10, 1, 4]),
])
def test_dictionaries_made_from_a_copy(engine, source, expected):
    result = engine.eval(source, "")
    assert (result.to_list() if hasattr(result, "to_list") else result) == expected


def test_copies_grown_on_many_threads_at_once(engine):
    # Each thread takes copies of one global dictionary and grows them with
    # keys of its own: the copies share the global's keys when taken, and
    # no thread's keys reach another's copy or the global.
    engine.eval("grow: {[ks] x: d; i: 0; while[i < count ks; x[ks[i]]: i; i: i + 1]; x}", "")
    tags = [f"t{n}_" for n in range(4)]
    for tag in tags:
        engine.set_var(tag + "keys", [f"{tag}{i}" for i in range(300)])
    results = {}
    errors = []

    def work(tag):
        try:
            for _ in range(20):
                results[tag] = engine.eval(f"grow {tag}keys", "")
        except Exception as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(tag,)) for tag in tags]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    base = [(f"k{i}", i) for i in range(KEYS)]
    for tag, value in results.items():
        assert entries(value) == base + [(f"{tag}{i}", i) for i in range(300)]
    assert entries(engine.get_var("d")) == base


def test_keys_of_every_length_and_byte_are_told_apart(engine):
    # Keys that share a long prefix, differ only in a trailing zero byte or
    # in their length, are empty, or are not ASCII: each finds its own value.
    keys = ["", "\x00", "\x00\x00", "a", "a\x00", "é", "é\x00", "日本", "k" * 8, "k" * 9, "k" * 16, "k" * 17]
    keys += ["x" * n + "y" for n in range(40)] + ["x" * n for n in range(1, 40)]
    values = {k: i for i, k in enumerate(keys)}
    engine.set_var("m", values)
    engine.set_var("ks", keys + ["absent", "x" * 41, "\x00" * 3])
    engine.eval("f: {[d; k] r: d[k]; r}", "")
    for i, expected in enumerate(list(range(len(keys))) + [None, None, None]):
        assert engine.eval(f"(ks[{i}] in key m; m[ks[{i}]]; f[m; ks[{i}]])", "") == [expected is not None, expected,
                                                                                      expected], repr(keys[i:i + 1])
    assert entries(engine.get_var("m")) == list(values.items())


@pytest.mark.parametrize("source, error, text", [
    # the target is looked for before the value is worked out
    ("nope[`a]: alsonope", "NameError", "Name 'nope' is not defined"),
    ("dd: `a`b!(1; 2); dd[`a]: alsonope", "NameError", "Name 'alsonope' is not defined"),
    ("dd: `a`b!(1; 2); dd[nokey]: 1", "NameError", "Name 'nokey' is not defined"),
    ("f: {[] x: `a!1; x[`a]: alsonope}; f[]", "BrumoError", "Name 'alsonope' is not defined"),
    ("f: {[] x: `a!1; x[1]: 2}; f[]", "BrumoError", "refer str from i64"),
    ("l: (1; 2); l[`a]: 3", "BrumoEvalError", "Not support index assignment for"),
])
def test_refused_assignment_reports_as_before(engine, source, error, text):
    with pytest.raises(corehost.BrumoError) as caught:
        engine.eval(source, "")
    assert type(caught.value).__name__ == error
    assert text in str(caught.value)
    assert engine.get_var("d") == {f"k{i}": i for i in range(KEYS)}
