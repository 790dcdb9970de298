"""A short tour of the corehost engine."""
import datetime as dt

import polars as pl

import corehost

# An engine reading the tarvik syntax by default.
engine = corehost.HostCore(tarvik=True)

print("1 + 2 * 3 =", engine.eval("1 + 2 * 3", ""), "(no precedence: folds to the right)")
engine.eval("f:{[a;b] a + b * 2}", "")
print("f[1;2] =", engine.eval("f[1;2]", ""))
print("projection f[10] applied to 5 =", engine.eval("g:f[10]; g 5", ""))

# Values cross both ways: polars frames, series, dates, text.
trades = pl.DataFrame(
    {
        "sym": pl.Series(["AAPL", "MSFT", "AAPL"], dtype=pl.Categorical),
        "px": [189.5, 411.2, 190.1],
        "qty": [100, 50, 200],
    }
)
engine.set_var("trades", trades)
print(engine.eval("trades", ""))
engine.set_var("day", dt.date(2024, 3, 15))
print("day + 1 =", engine.eval("day + 1", ""))
print("vector arithmetic:", engine.eval("1 2 3 * 10", "").to_list())

# The same engine reads brumo sources by their file name.
print("brumo: ", engine.eval("h: function(x, y) { x - y }; h(10, 4);", "demo.bru"))

# Errors arrive as exceptions of the module's own classes.
try:
    engine.get_var("missing")
except corehost.NameError as err:
    print("NameError:", err)

# Queries run as lazy plans over whole columns.
print(engine.eval("select notional:sum px*qty, n:count px by sym from trades", ""))
print(engine.eval("select from trades where px>190", ""))
