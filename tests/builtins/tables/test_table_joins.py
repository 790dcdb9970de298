"""The key joins ij, lj, fj, cj, semi and anti."""
import polars as pl
import pytest

import corehost

LEFT = pl.DataFrame({"k": [1, 2, 3], "v": [10, 20, 30], "a": ["p", "q", "r"]})
RIGHT = pl.DataFrame({"k": [1, 3, 4], "v": [None, 300, 400], "b": [1.5, 3.5, 4.5]})


pytestmark = [pytest.mark.tarvik, pytest.mark.variables(l=LEFT, r=RIGHT)]


def rows(df, by="k"):
    return sorted(df.rows(), key=lambda row: (row[0] is None, row[0]))


def test_lj_updates_overlapping_columns_from_partners(engine):
    out = engine.eval("lj[`k; l; r]", "")
    assert out.columns == ["k", "v", "a", "b"]
    # a partner's null replaces the left value; rows without one keep theirs
    assert rows(out) == [(1, None, "p", 1.5), (2, 20, "q", None), (3, 300, "r", 3.5)]


def test_ij_keeps_rows_with_partners(engine):
    assert rows(engine.eval("ij[`k; l; r]", "")) == [(1, None, "p", 1.5), (3, 300, "r", 3.5)]


def test_fj_merges_keys_and_takes_right_values_on_right_only_rows(engine):
    out = engine.eval("fj[`k; l; r]", "")
    assert out.columns == ["k", "v", "a", "b"]
    assert rows(out) == [(1, None, "p", 1.5), (2, 20, "q", None), (3, 300, "r", 3.5), (4, 400, None, 4.5)]


def test_semi_and_anti_keep_left_columns_only(engine):
    assert rows(engine.eval("semi[`k; l; r]", "")) == [(1, 10, "p"), (3, 30, "r")]
    assert rows(engine.eval("anti[`k; l; r]", "")) == [(2, 20, "q")]


def test_cj_pairs_every_row_and_suffixes_clashes(engine):
    engine.set_var("none", pl.Series("", [], dtype=pl.Categorical))
    out = engine.eval("cj[none; l; r]", "")
    assert out.shape == (9, 6) and "k_right" in out.columns and "v_right" in out.columns


@pytest.mark.parametrize("op", ["ij", "lj", "fj"])
def test_duplicate_right_keys_fail_validation(engine, op):
    engine.set_var("dup", pl.DataFrame({"k": [1, 1], "w": [0, 1]}))
    with pytest.raises(corehost.BrumoError, match="join keys did not fulfill"):
        engine.eval(f"{op}[`k; l; dup]", "")


DISTINCT_KEYS = list(range(0, 600_000, 3))


@pytest.mark.parametrize(
    "right, distinct",
    [
        (pl.DataFrame({"k": DISTINCT_KEYS}), True),
        (pl.DataFrame({"k": DISTINCT_KEYS + [DISTINCT_KEYS[-1]]}), False),  # the repeat comes last
        (pl.DataFrame({"k": [None] + DISTINCT_KEYS}), True),  # one null is a key of its own
        (pl.DataFrame({"k": [None] + DISTINCT_KEYS + [None]}), False),  # two nulls are alike
        (pl.DataFrame({"k": [k * 10**12 for k in DISTINCT_KEYS]}), True),  # too far apart for a bitmap
        (pl.DataFrame({"k": [k * 10**12 for k in DISTINCT_KEYS] + [0]}), False),
        (pl.DataFrame({"k": [f"t{k}" for k in DISTINCT_KEYS] + ["t0"]}), False),
        (pl.DataFrame({"k": DISTINCT_KEYS, "j": [1] * len(DISTINCT_KEYS)}), True),
        (pl.DataFrame({"k": DISTINCT_KEYS + [3], "j": [1] * len(DISTINCT_KEYS) + [2]}), True),
        (pl.DataFrame({"k": DISTINCT_KEYS + [3], "j": [1] * (len(DISTINCT_KEYS) + 1)}), False),
        # Pairs that share each part with another pair but are distinct.
        (pl.DataFrame({"k": DISTINCT_KEYS * 2, "j": [0] * len(DISTINCT_KEYS) + [7] * len(DISTINCT_KEYS)}), True),
        (pl.DataFrame({"k": DISTINCT_KEYS * 2, "j": [0] * len(DISTINCT_KEYS) + [7] * (len(DISTINCT_KEYS) - 1) + [0]}),
         False),
        (pl.DataFrame({"k": DISTINCT_KEYS + [3], "j": [None] * len(DISTINCT_KEYS) + [None]}), False),
        (pl.DataFrame({"k": DISTINCT_KEYS + [3], "j": [None] * len(DISTINCT_KEYS) + [5]}), True),
        (pl.DataFrame({"k": DISTINCT_KEYS, "j": [k * 10**9 for k in DISTINCT_KEYS]}), True),  # past a bitmap
        (pl.DataFrame({"k": DISTINCT_KEYS + [0], "j": [k * 10**9 for k in DISTINCT_KEYS] + [0]}), False),
    ],
)
@pytest.mark.parametrize("chunks", [1, 2])
def test_many_to_one_validation_over_large_right_tables(right, distinct, chunks):
    """Every right row is checked, on several threads, whether the left
    table needs its key or not."""
    keys = "`k`j" if "j" in right.columns else "`k"
    e = corehost.HostCore(tarvik=True)
    e.set_var("l", right.head(5).with_columns(v=pl.lit(1)))
    if chunks == 2:
        right = pl.concat([right.head(200_000), right.tail(right.height - 200_000)], rechunk=False)
    e.set_var("r", right.with_columns(w=pl.lit(2)))
    if distinct:
        assert e.eval(f"ij[{keys}; l; r]", "").height == right.head(5).drop_nulls().height  # nulls never match
    else:
        with pytest.raises(corehost.BrumoError, match="join keys did not fulfill m:1 validation"):
            e.eval(f"lj[{keys}; l; r]", "")


@pytest.mark.parametrize(
    "source, message",
    [
        ("cj[`k; l; r]", "a 'cross' join doesn't expect any join keys"),
        ("lj[none; l; r]", "expected join keys/predicates"),
        ('lj["k"; l; r]', "Expect data type"),
        ("lj[`nope; l; r]", "nope"),
    ],
)
def test_join_errors(engine, source, message):
    engine.set_var("none", pl.Series("", [], dtype=pl.Categorical))
    with pytest.raises(corehost.BrumoError, match=message):
        engine.eval(source, "")
    assert engine.eval("l", "").equals(LEFT)


def test_a_series_joins_as_a_one_column_table(engine):
    engine.set_var("keys", pl.Series("k", [3, 1]))
    assert sorted(engine.eval("lj[`k; keys; r]", "").rows()) == [(1, None, 1.5), (3, 300, 3.5)]


def test_null_keys_never_match(engine):
    engine.set_var("ln", pl.DataFrame({"k": [None, 1], "x": [1, 2]}))
    engine.set_var("rn", pl.DataFrame({"k": [None, 1], "y": [7, 8]}))
    assert engine.eval("ij[`k; ln; rn]", "").rows() == [(1, 2, 8)]


TRADES = pl.DataFrame({"s": ["a", "a", "b", "a"], "t": [1, 5, 5, 9], "px": [1.0, 2.0, 3.0, 4.0]})
QUOTES = pl.DataFrame({"s": ["a", "b", "a"], "t": [1, 4, 6], "bid": [10.0, 20.0, 30.0], "px": [None, 7.0, 8.0]})


def test_aj_on_the_ordered_key_alone_takes_strictly_earlier_rows(engine):
    engine.set_var("tr", TRADES.drop("s"))
    engine.set_var("q", QUOTES.drop("s"))
    out = engine.eval("aj[`t; tr; q]", "")
    assert out.columns == ["t", "px", "bid"]
    # t=1 has no strictly earlier quote: its own px stays; t=5 takes t=4's row
    assert out.rows() == [(1, 1.0, None), (5, 7.0, 20.0), (5, 7.0, 20.0), (9, 8.0, 30.0)]


@pytest.mark.parametrize("columns", ["`s`t", 'c'])
def test_aj_with_by_columns_counts_equal_keys(engine, columns):
    engine.set_var("c", pl.Series(["s", "t"]))
    engine.set_var("tr", TRADES)
    engine.set_var("q", QUOTES)
    out = engine.eval(f"aj[{columns}; tr; q]", "")
    assert out.columns == ["s", "t", "px", "bid"]
    # a row before the first quote of its group keeps its own px; a partner's null replaces it
    assert out.rows() == [("a", 1, None, 10.0), ("a", 5, None, 10.0), ("b", 5, 7.0, 20.0), ("a", 9, 8.0, 30.0)]


@pytest.mark.parametrize(
    "source, message",
    [('aj["t"; tr; q]', "Expect data type"), ("aj[1; tr; q]", "Failed to refer")],
)
def test_aj_refusals(engine, source, message):
    engine.set_var("tr", TRADES)
    engine.set_var("q", QUOTES)
    with pytest.raises(corehost.BrumoError, match=message):
        engine.eval(source, "")


def _many_types(n, rng_seed):
    import datetime as dt
    import random
    rnd = random.Random(rng_seed)

    def maybe(v):
        return None if rnd.random() < 0.2 else v

    return {
        "i8": pl.Series([maybe(rnd.randint(-100, 100)) for _ in range(n)], dtype=pl.Int8),
        "u16": pl.Series([maybe(rnd.randint(0, 60000)) for _ in range(n)], dtype=pl.UInt16),
        "f32": pl.Series([maybe(rnd.random()) for _ in range(n)], dtype=pl.Float32),
        "f64": [maybe(rnd.random()) for _ in range(n)],
        "ts": pl.Series([maybe(dt.datetime(2024, 1, 1) + dt.timedelta(seconds=rnd.randint(0, 10**6)))
                         for _ in range(n)], dtype=pl.Datetime("ms")),
        "d": [maybe(dt.date(2024, 1, 1) + dt.timedelta(days=rnd.randint(0, 400))) for _ in range(n)],
        "b": [maybe(rnd.random() < 0.5) for _ in range(n)],
        "s": [maybe(rnd.choice(["x", "yy", "zzz"])) for _ in range(n)],
    }


@pytest.mark.parametrize("how, name", [("left", "lj"), ("inner", "ij")])
@pytest.mark.parametrize("right_rows", [0, 1, 50])
def test_key_joins_gather_every_column_type_like_polars(how, name, right_rows):
    """Large enough to be gathered in pieces; right columns of every width,
    with nulls, from a table of several chunks."""
    import random
    rnd = random.Random(right_rows)
    left = pl.DataFrame({"k": [rnd.randint(0, 80) for _ in range(200_000)]})
    right = pl.DataFrame({"k": pl.Series(rnd.sample(range(100), right_rows), dtype=pl.Int64),
                          **_many_types(right_rows, 1)})
    right = pl.concat([right.head(right_rows // 2), right.tail(right_rows - right_rows // 2)], rechunk=False)
    joined_like_polars(left, right, name, how)


def joined_like_polars(left, right, name, how):
    """Our join of l and r on k equals polars' in left order; gives the
    engine holding both, and polars' result."""
    e = corehost.HostCore(tarvik=True)
    e.set_var("l", left)
    e.set_var("r", right)
    out = e.eval(f"{name}[`k; l; r]", "")
    want = left.join(right, on="k", how=how, maintain_order="left")
    assert out.columns == want.columns
    assert out.rows() == want.rows(), name
    return e, want


def test_aj_gathers_partner_columns_with_nulls_like_polars():
    import random
    rnd = random.Random(5)
    n_q, n_t = 3000, 150_000
    quotes = pl.DataFrame({"s": [rnd.choice("abc") for _ in range(n_q)],
                           "t": sorted(rnd.randint(0, 10**6) for _ in range(n_q)), **_many_types(n_q, 2)})
    trades = pl.DataFrame({"s": [rnd.choice("abcd") for _ in range(n_t)],
                           "t": sorted(rnd.randint(0, 10**6) for _ in range(n_t))})
    e = corehost.HostCore(tarvik=True)
    e.set_var("q", quotes)
    e.set_var("tr", trades)
    out = e.eval("aj[`s`t; tr; q]", "")
    want = trades.join_asof(quotes, on="t", by="s", strategy="backward", check_sortedness=False)
    assert out.rows() == want.rows()


def _texts_table(n, seed, name="s"):
    """Texts long and short (inside the view or pointed at), nulls and
    symbols, in two chunks whose views point into buffers of their own."""
    import random
    rnd = random.Random(seed)
    words = ["", "ab", "twelve bytes", "a text longer than twelve bytes", "日本語のテキストです"]
    df = pl.DataFrame({
        "k": [rnd.randint(0, 60) for _ in range(n)],
        name: [None if rnd.random() < 0.1 else rnd.choice(words) + str(rnd.randint(0, 9)) for _ in range(n)],
        "sym": pl.Series([rnd.choice(["x", "y", None]) for _ in range(n)], dtype=pl.Categorical),
    })
    return pl.concat([df.head(n // 3), df.tail(n - n // 3)], rechunk=False)


@pytest.mark.parametrize("how, name", [("semi", "semi"), ("anti", "anti"), ("inner", "ij"), ("left", "lj")])
@pytest.mark.parametrize("right_keys", [[], [5], list(range(0, 61, 2)), list(range(61))])
def test_key_joins_gather_texts_and_symbols_like_polars(how, name, right_keys):
    """Kept rows few and many, of text and symbol columns read as stored."""
    left = _texts_table(30_000, len(right_keys))
    right = pl.DataFrame({"k": pl.Series(right_keys, dtype=pl.Int64),
                          "t": [f"right text number {k}" for k in right_keys]})
    e, want = joined_like_polars(left, right, name, how)
    # a select over the result reads the gathered texts
    n = e.eval(f"select n: count i by s from {name}[`k; l; r]", "")
    assert dict(n.rows()) == dict(want.group_by("s").agg(pl.len()).rows())


@pytest.mark.parametrize("name", ["ij", "lj"])
def test_a_text_column_both_sides_carry_takes_the_partners_text(name):
    left = _texts_table(20_000, 7, "s")
    right = _texts_table(61, 8, "s").unique("k", keep="first").select("k", "s")
    e = corehost.HostCore(tarvik=True)
    e.set_var("l", left)
    e.set_var("r", right)
    out = e.eval(f"{name}[`k; l; r]", "")
    joined = left.join(right, on="k", how="inner" if name == "ij" else "left", maintain_order="left",
                       suffix="_r")
    want = joined.with_columns(s=pl.when(pl.col("k").is_in(right["k"].to_list()))
                               .then(pl.col("s_r")).otherwise(pl.col("s"))).drop("s_r")
    assert out.rows() == want.rows()


def test_text_keys_read_as_stored_match_like_polars():
    left = _texts_table(20_000, 9).with_columns(k=pl.col("s"))
    right = pl.DataFrame({"k": ["ab1", "twelve bytes3", "a text longer than twelve bytes4", None], "w": [1, 2, 3, 4]})
    for name, how in [("semi", "semi"), ("anti", "anti"), ("lj", "left"), ("ij", "inner")]:
        joined_like_polars(left, right, name, how)


SEMI_SELECTS = [
    ("select n: count i, t: sum v by s from {src}", "r"),
    ("select v, s from {src} where v > 5", "r"),
    ("select from {src}", "r"),
    ("select by sym from {src}", "r"),
    ("select hi: max s, lo: min s, n: count i by k from {src}", "r"),
    ("select x: v + k from {src} where s like \"a*\"", "r"),
    ("select v, sym from {src} where v > 2 limit 3", "r"),
    ("select v from {src}", "r2"),
]


@pytest.mark.parametrize("join", ["semi", "anti"])
@pytest.mark.parametrize("query, right", SEMI_SELECTS)
def test_a_select_from_a_semi_or_anti_join_is_the_select_of_the_joined_table(join, query, right):
    """The join made of only the columns the select reads gives what the
    select gives over the whole joined table."""
    e = corehost.HostCore(tarvik=True)
    left = _texts_table(20_000, 7).with_columns(v=pl.int_range(0, 20_000) % 11)
    e.set_var("big", left)
    e.set_var("r", pl.DataFrame({"k": list(range(0, 61, 3))}))
    e.set_var("r2", pl.DataFrame({"k": [1, 2, 3], "sym": pl.Series(["x", "y", "x"], dtype=pl.Categorical)}))
    keys = "`k" if right == "r" else "`k`sym"
    joined = f"{join}[{keys}; big; {right}]"
    got = e.eval(query.format(src=joined), "")
    want = e.eval(f"t: {joined}; " + query.format(src="t"), "")
    assert got.equals(want)
    assert got.height > 0


def test_a_select_from_a_semi_join_calls_what_the_name_holds(engine):
    # a local function of the same name, a series for the table, a key
    # the table lacks: each as the call itself would go
    assert engine.eval("{[] semi: {[a; b; c] c}; select n: count i from semi[`k; l; r]}[]", "")["n"][0] == 3
    engine.set_var("keys", pl.Series("k", [3, 1, 2]))
    assert engine.eval("select n: count i from semi[`k; keys; r]", "")["n"][0] == 2
    with pytest.raises(corehost.BrumoError, match="nope"):
        engine.eval("select v from anti[`nope; l; r]", "")
