"""Lexing and parsing speed on a large, real-looking source.

Builds a few thousand statements of both syntaxes (functions, queries,
conditionals, tables and calls nested ten levels deep), then reports tokens
per second for the lexer alone, for lexer plus grammar (with the compact tree
text the test kit returns), and for the whole parse_source, text to
evaluation nodes (through the test kit's lower, so it includes turning the
nodes into Python data; the garbage collector is off while timing, so that
its passes over those objects are not counted).

    PYTHONPATH=build-dev python bench/parse_bench.py [statements]
"""
import gc
import sys
import time

import corehost_testkit as tk


def tarvik_source(n):
    parts = []
    for i in range(n):
        nest = "f[" * 10 + f"x{i}" + "]" * 10
        deep = "(" * 10 + f"a + {i}" + ")" * 10
        parts += [
            f"v{i}: {{[x; y] {nest} + $[x > y; x - y; y - x]}}",
            f"t{i}: ([] sym: `a`b`c; px: 1.5 2.5 3.5; ts: 2024.01.02D12:30:00 2024.01.02D12:31:00 2024.01.03D09:00:00)",
            f"r{i}: select mx: max px, n: count sym by sym from t{i} where px > {i}, ts within (0; 10) limit 100",
            f"if[c{i} > 0; w{i}: {deep}; z{i}: g[1; ; 3]; :y{i}]",
            f"d{i}: {{k: 1 2 3; v: \"text {i}\"; q: `sym}} // trailing note",
        ]
    return ";\n".join(parts) + ";\n"


def brumo_source(n):
    parts = []
    for i in range(n):
        nest = "f(" * 10 + f"x{i}" + ")" * 10
        deep = "(" * 10 + f"a + {i}" + ")" * 10
        parts += [
            f"v{i}: function(x, y) {{ if (x > y) {{ x - y; }} else {{ {nest}; }} }};",
            f"t{i}: ([] sym: `a`b`c, px: 1.5 2.5 3.5, ts: 2024.01.02D12:30:00 2024.01.02D12:31:00 2024.01.03D09:00:00);",
            f"r{i}: select mx: max(px), n: count(sym) by sym from t{i} where px > {i} limit 100;",
            f"while (c{i} > 0) {{ w{i}: {deep}; z{i}: g(1, , 3); }}",
            f"d{i}: {{k: [1, 2, 3], v: \"text {i}\", q: `sym}}; /* block note */",
        ]
    return "\n".join(parts) + "\n"


def measure(label, fn, tokens, repeat=3):
    gc.collect()
    gc.disable()
    try:
        best = min(timed(fn) for _ in range(repeat))
    finally:
        gc.enable()
    print(f"{label:<28} {tokens:>9} tokens  {best * 1000:8.1f} ms  {tokens / best / 1e6:6.2f} M tokens/s")


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    for name, source in (("bench.trv", tarvik_source(n)), ("bench.bru", brumo_source(n))):
        tokens = tk.lex_count(source)
        assert tokens > 0, "benchmark source does not lex"
        text, report = tk.parse(name, source)
        assert report is None, report
        print(f"{name}: {len(source) / 1e6:.1f} MB, {5 * n} statements")
        measure("  lex", lambda: tk.lex_count(source), tokens)
        measure("  lex + parse", lambda: tk.parse(name, source), tokens)
        if hasattr(tk, "lower"):
            nodes = tk.lower(name, source)
            assert isinstance(nodes, list), nodes
            measure("  parse_source (+ to Python)", lambda: tk.lower(name, source), tokens)


if __name__ == "__main__":
    main()
