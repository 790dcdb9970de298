"""Encoding and decoding on the wire: a 1-million-row frame (ints, floats,
strings, symbols) as a brumo value record, uncompressed and compressed,
against polars writing and reading the same frame as an Arrow IPC stream;
and the q encoding of the same frame with and without q's compression,
decoded back. Prints milliseconds and the ratios (ours / polars).

The test-kit calls include the conversion of the result to Python bytes,
so the figures are upper bounds for the engine itself.

    PYTHONPATH=build-dev python bench/wire.py
"""
import io

import numpy as np
import polars as pl

import corehost_testkit as tk
from timing import best

N = 1_000_000


def main():
    rng = np.random.default_rng(0)
    df = pl.DataFrame({
        "i": rng.integers(0, 1000, N),
        "f": rng.random(N),
        "s": [f"name{k % 977}" for k in range(N)],
        "c": pl.Series([f"sym{k % 31}" for k in range(N)], dtype=pl.Categorical),
    })

    def polars_write(compression):
        buf = io.BytesIO()
        df.write_ipc_stream(buf, compression=compression)
        return buf.getvalue()

    rows = []
    for compress, codec in ((False, "uncompressed"), (True, "zstd")):
        data = tk.brumo_encode(("df", df), compress)
        peer = polars_write(codec)
        rows.append((f"brumo encode {codec}", best(lambda: tk.brumo_encode(("df", df), compress)),
                     best(lambda: polars_write(codec)), len(data), len(peer)))
        rows.append((f"brumo decode {codec}", best(lambda: tk.brumo_decode(data)),
                     best(lambda: pl.read_ipc_stream(io.BytesIO(peer))), len(data), len(peer)))

    q_df = df.with_columns(pl.col("s").cast(pl.Categorical))
    body = tk.q_encode(("df", q_df))
    message = tk.q_message(("df", q_df), 0, False)
    rows.append(("q encode", best(lambda: tk.q_encode(("df", q_df))), None, len(body), None))
    rows.append(("q encode+compress", best(lambda: tk.q_message(("df", q_df), 0, False)), None, len(message), None))
    rows.append(("q decode", best(lambda: tk.q_decode(body)), None, len(body), None))
    rows.append(("q decompress+decode", best(lambda: tk.q_read_message(message)), None, len(message), None))

    print(f"{'case':<24}{'ours ms':>10}{'polars ms':>11}{'ratio':>8}{'bytes':>12}{'peer bytes':>12}")
    for label, ours, peer, size, peer_size in rows:
        peer_ms = f"{peer * 1e3:11.1f}" if peer else f"{'-':>11}"
        ratio = f"{ours / peer:8.2f}" if peer else f"{'-':>8}"
        print(f"{label:<24}{ours * 1e3:10.1f}{peer_ms}{ratio}{size:12d}{peer_size or 0:12d}")


if __name__ == "__main__":
    main()
