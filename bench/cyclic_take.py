"""Cyclic take `n # x`: the engine's one-pass repeat against polars (a gather
by positions int_range(n) % len) and numpy's np.tile on the same data,
best of several runs after a warm-up. Results are checked equal first.
Prints the ratios ours / peer.

    PYTHONPATH=build-dev python bench/cyclic_take.py
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import polars as pl  # noqa: E402

import corehost  # noqa: E402
from timing import best  # noqa: E402


def polars_repeat(x, n):
    positions = pl.int_range(0, n, dtype=pl.Int64) % len(x)
    if isinstance(x, pl.DataFrame):
        return x.select(pl.all().gather(positions))
    return x.to_frame().select(pl.first().gather(positions)).to_series()


def main():
    engine = corehost.HostCore(tarvik=True)
    ints = pl.Series("", [1, 2, 3])
    texts = pl.Series("", ["ab", None, "cde", "f"])
    frame = pl.DataFrame({"a": [1, 2, 3], "f": [0.5, None, 2.5], "s": ["x", "yy", None]})
    cases = [
        ("10M # 3 ints", 10_000_000, ints, np.array([1, 2, 3])),
        ("3M # 4 texts", 3_000_000, texts, None),
        ("3M # 3-row table", 3_000_000, frame, None),
    ]
    print(f"{'case':<18}{'ours ms':>10}{'polars ms':>11}{'numpy ms':>10}{'/polars':>9}{'/numpy':>8}  spread")
    for label, n, x, raw in cases:
        engine.set_var("x", x)
        source = f"{n} # x"
        ours_value = engine.eval(source, "")
        peer_value = polars_repeat(x, n)
        if isinstance(x, pl.DataFrame):
            assert ours_value.equals(peer_value)
        else:
            assert ours_value.equals(peer_value, check_names=False) and ours_value.n_chunks() == 1

        runs = []

        def ours():
            engine.eval(source, "")

        ours()  # warm-up
        for _ in range(3):
            runs.append(best(ours, 3))
        ours_t = min(runs)
        spread = (max(runs) - ours_t) / ours_t
        pl_t = best(lambda: polars_repeat(x, n))
        np_t = best(lambda: np.tile(raw, -(-n // len(raw)))[:n].copy()) if raw is not None else float("nan")
        print(f"{label:<18}{ours_t * 1e3:>10.2f}{pl_t * 1e3:>11.2f}{np_t * 1e3:>10.2f}"
              f"{ours_t / pl_t:>9.2f}{ours_t / np_t:>8.2f}  {spread:.0%}")


if __name__ == "__main__":
    main()
