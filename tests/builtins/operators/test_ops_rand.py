"""The process-wide generator and `?`: find, permute and seeded draws."""
import polars as pl
import pytest

import corehost_testkit as tk
from ops_support import I, call, err, series_of, unsupported

MASK = (1 << 64) - 1


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


def splitmix_state(seed):
    words = []
    for k in range(1, 5):
        z = (seed + k * 0x9E3779B97F4A7C15) & MASK
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        words.append(z ^ (z >> 31))
    return words


def next_output(s):
    result = (rotl((s[0] + s[3]) & MASK, 23) + s[0]) & MASK
    t = (s[1] << 17) & MASK
    s[2] ^= s[0]
    s[3] ^= s[1]
    s[1] ^= s[2]
    s[0] ^= s[3]
    s[2] ^= t
    s[3] = rotl(s[3], 45)
    return result


def test_seed_zero_state_and_first_draws():
    assert splitmix_state(0) == [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x6C45D188009454F, 0xF88BB8A8724C81EC]
    tk.rng_seed(0)
    reference = splitmix_state(0)
    assert [tk.rng_next() for _ in range(5)] == [next_output(reference) for _ in range(5)]
    tk.rng_seed(-1)
    reference = splitmix_state(MASK)
    assert tk.rng_next() == next_output(reference)


def test_draws_follow_the_call_seed():
    # A call seeds its own generator from one global output.
    tk.rng_seed(0)
    seed = next_output(splitmix_state(0))
    local = splitmix_state(seed)
    expected = [next_output(local) >> 63 == 0 for _ in range(6)]
    tk.rng_seed(0)
    assert call("?", 6, True)[2] == expected
    tk.rng_seed(0)
    local = splitmix_state(seed)
    out = []
    while len(out) < 5:
        m = (next_output(local) >> 32) * 10
        if (m & 0xFFFFFFFF) >= (2**32 - 10) % 10:
            out.append(m >> 32)
    tk.rng_seed(0)
    assert call("?", 5, ("i32", 10))[2] == out


def test_reseeding_repeats_every_kind_of_draw():
    for args in ([5, 10], [-3, 10], [4, 1.5], [3, [1, "a", b"x"]], [None, pl.Series(range(6))],
                 [2, pl.Series(range(9))], [-2, ("matrix", [[1.0], [2.0], [3.0]])]):
        tk.rng_seed(42)
        first = call("?", *args)
        tk.rng_seed(42)
        assert call("?", *args) == first


FIND = [
    ([1, "a", 2.5], "a", I(1)),
    ([1, "a", 2.5], 7, I(3)),
    ([], 1, I(0)),
    ({"x": 1, "y": 2}, 2, ("sym", "y")),
    ({"x": 1, "y": 2}, 3, ("sym", "")),
]


@pytest.mark.parametrize("left,right,expected", FIND)
def test_find(left, right, expected):
    assert call("?", left, right) == expected


def test_draws():
    assert call("?", 0, 10)[1:] == ("i64s", [], "")
    five = call("?", 5, 3)
    assert five[1] == "i64s" and len(five[2]) == 5 and set(five[2]) <= {0, 1, 2}
    assert sorted(call("?", -3, 3)[2]) == [0, 1, 2]
    big = call("?", -5, 2**62)[2]
    assert len(set(big)) == 5 and all(0 <= v < 2**62 for v in big)
    floats = call("?", 3, 1.5)
    assert floats[1] == "f64s" and all(0 <= v < 1.5 for v in floats[2])
    assert call("?", 3, ("f32", 2.0))[1] == "f32s"
    assert call("?", 4, ("u8", 3))[1] == "u8s"
    assert call("?", 2, ("timestamp", 10))[1] == "timestamps"
    assert call("?", -1, ("date", 5))[1:] == ("dates", [__import__("datetime").date(1970, 1, 1)], "")
    assert call("?", -1, True)[2] == [False]
    assert len(call("?", 3, True)[2]) == 3
    perm = series_of("?", None, pl.Series("p", [5, 6, 7, 8, 9]))
    assert sorted(perm.to_list()) == [5, 6, 7, 8, 9] and perm.name == "p"
    assert sorted(call("?", None, [1, 2, 3])[1], key=str) == [I(1), I(2), I(3)]
    assert len(call("?", 4, [1, 2])[1]) == 4
    assert call("?", -2, ("matrix", [[1.0], [2.0]]))[0] == "matrix"
    rows = call("?", -2, pl.DataFrame({"a": [1, 2, 3]}))
    assert rows[0] == "df" and rows[1].height == 2


ERRORS = [
    (-4, 3, "Requires num less than and equals to collection length '3' for no repeats rand(?), got '4'"),
    (-1, 0, "Requires the upper of the range > 0 for no-repeat rand(?), got '0'"),
    (5, -2, "Requires the upper of the range >= 0 for repeat rand(?), got '-2'"),
    (-5, -2, "Requires the upper of the range >= 0 for repeat rand(?), got '-2'"),
    (-2, ("date", 5), "Requires num less than and equals to collection length '1' for no repeats rand(?), got '2'"),
    (-2, 1.5, "Unsupported float type for no-repeat rand(?), got '1.5'"),
    (2, b"a", "Unsupported 'str' for repeat rand(?)"),
    (-1, b"a", "Unsupported 'str' for no-repeat rand(?)"),
    (None, 5, "Unsupported permute rand(?) for 'i64'"),
    (-3, [1, 2], "Requires num less than and equals to collection length '2' for no repeats rand(?), got '3'"),
    (2, 0, "Requires the upper of the range > 0 for repeat rand(?), got '0'"),
    (2, [], "Requires a non-empty collection for repeat rand(?), got 'list'"),
]


@pytest.mark.parametrize("left,right,message", ERRORS)
def test_errors(left, right, message):
    assert call("?", left, right) == err("Err", message)


def test_refused_left_operands_and_impossible_counts():
    assert call("?", True, 3) == unsupported("?", "bool", "i64")
    assert call("?", pl.Series([1]), 3) == unsupported("?", "i64s", "i64")
    out = call("?", 2**62, 10)
    assert out[:2] == ("error", "Err") and "fits in memory" in out[2]
    assert call("?", [("col", "a")], 1) == err("MismatchedTypeErr", "Failed to refer bool from expr")


def test_draws_from_polars_text_columns():
    import corehost
    import polars as pl

    engine = corehost.HostCore(tarvik=True)
    engine.set_var("t", pl.DataFrame({"a": [1, 2, 3], "s": ["x", "y", "z"]}))
    engine.set_var("s", pl.Series("s", ["x", "y", "z"]))
    assert sorted(engine.eval("-3?t", "")["s"].to_list()) == ["x", "y", "z"]
    assert set(engine.eval("5?s", "").to_list()) <= {"x", "y", "z"}
