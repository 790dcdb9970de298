"""What the fuzzers feed the engine: seed inputs per target, and the code
that runs one case inside the worker process.

A target is a name, a list of seed inputs (bytes) and a `run(case)` that
puts one input through the engine. `run` may raise any Python exception
(an error of the engine is the expected answer to bad input); only a
dying process or a case that never finishes counts as a finding."""
import os
import re
import socket
import tempfile

# ---- source text ----

SOURCE_SEEDS_BRUMO = [
    "1 + 2 * 3",
    "x: 1 2 3; x * 2",
    "f: function(a, b) { a + b }; f(3, 4)",
    "sum(range(10))",
    't: ([] a: 1 2 3; b: `x`y`z); select a from t where a > 1',
    'select s: sum(a) by b from ([] a: 1 2 3 4; b: `p`q`p`q)',
    '"hello" , " world"',
    "2024.01.02D12:00:00 + 1",
    "x: (1; 2.5; `s; \"t\"); count(x)",
    "d: `a`b ! 1 2; d[`a]",
    "if (1 > 0) { 10 } else { 20 }",
    "mmean(2, 1.0 2 3 4 5)",
    "g: function(n) { if (n < 2) { n } else { g(n - 1) + g(n - 2) } }; g(10)",
    "x: 5 # 1 2; reverse(x)",
    "tz(2024.03.10D06:59:59, \"UTC\", \"America/New_York\")",
    "$(\"i32\", 1 2 3)",
    "uc(\"abc\")",
    "0n ~ 0n",
    "distinct 3 1 3",
    "x: 1 2 3; x[1]: 9; x",
]

SOURCE_SEEDS_TARVIK = [
    "1+2*3",
    "x:1 2 3; x*2",
    "f:{[a;b] a+b}; f[3;4]",
    "sum til 10",
    "t:([] a:1 2 3; b:`x`y`z); select a from t where a>1",
    "select s:sum a by b from ([] a:1 2 3 4; b:`p`q`p`q)",
    "\"hello\",\" world\"",
    "d:`a`b!1 2; d`a",
    "$[1>0;10;20]",
    "{x+y}/[1 2 3]",
    "5#1 2",
    "(1;`a;\"b\";2.5)",
    "-3 _ til 10",
    "2024.01.02D12:00:00+1",
    "x:til 5; x[2]:9; x",
    "{x*x} each 1 2 3",
]

# Identifiers a generated source may use: built-ins that only compute,
# the words of both grammars and short names for variables. Anything else
# (file writers and readers, the operating system, handles, sleeping) is
# kept out, so that a fuzzer never touches the machine it runs on.
_COMPUTING_BUILTINS = """
abs acos acosh aj all anti any as asc asin asinh atan atanh bfill bottom cbrt ccount ceil cj clip cmax
cmin col collect cols concat corr cos cosh cot count cov0 cov1 cprod cross csum desc describe diff differ
div emean enlist equal estd evar exists exp explode extend fby fill filter first fj flag flatten flip
floor hash hstack ij in interp intersect inv join key kurtosis last like lit lj ln local log log10 log1p
lowercase match max mean median min mmax mmean mmedian mmin mod mode mquantile mskew mstd0 mstd1 msum
mvar0 mvar1 neg next not null pad pc pivot pow prev prod quantile range rank replace reshape reverse
rotate round schema semi shift shuffle sign sin sinh skew split sqrt ss ssr std0 std1 sum tan tanh top
transpose trim trime trims type tz uc union unique unpivot uppercase utc value var0 var1 vstack when
within wj wmean wsum xasc xbar xdesc xrename xreorder distinct til each over scan prior peach
""".split()
_WORDS = """
function if else while do return select exec update delete by from where and or
""".split()
ALLOWED_NAMES = frozenset(_COMPUTING_BUILTINS + _WORDS)
_NAME = re.compile(rb"[A-Za-z_.][A-Za-z0-9_.]*")


def source_is_safe(case: bytes) -> bool:
    """True when every name in the source is a computing built-in, a word
    of the grammars or a short variable name, and no line is a command."""
    for line in case.splitlines():
        if line.lstrip().startswith(b"\\"):
            return False
    for m in _NAME.finditer(case):
        name = m.group().decode("ascii")
        # Symbols (`name) and the inside of texts are data, not names;
        # skipping them precisely would need a lexer, so judge every name.
        if name in ALLOWED_NAMES:
            continue
        if len(name) <= 2 and "." not in name and "_" not in name:
            continue
        return False
    return True


def _make_source_runner():
    import corehost
    engines = {"b": corehost.HostCore(), "t": corehost.HostCore(tarvik=True)}

    def run(case: bytes):
        # The first byte chooses the syntax so that one corpus serves both.
        syntax, text = case[:1], case[1:]
        engine = engines["t" if syntax == b"t" else "b"]
        engine.eval(text.decode("utf-8", "replace"), "")

    return run


# ---- network frames ----

def frame_seeds():
    import polars as pl
    import corehost_testkit as tk
    values = [
        ("i64", 7),
        ("str", "20+1"),
        ("sym", "upd"),
        ("list", [("sym", "upd"), ("sym", "t"), ("i64", 3)]),
        ("df", pl.DataFrame({"a": [1, 2, 3], "s": ["x", "y", None], "f": [1.5, None, 2.0]})),
        ("series", pl.Series(["a", "bc", "a"])),
        ("series", pl.Series([[1, 2], [3]])),
    ]
    seeds = []
    for v in values:
        for kind in (0, 1, 2):
            seeds.append(b"q" + tk.q_message(v, kind, False))
        seeds.append(b"b" + tk.brumo_message(v, kind))
        seeds.append(b"d" + tk.brumo_encode(v, False))
        seeds.append(b"c" + tk.brumo_encode(v, True))
    seeds.append(b"h" + b"alice:pw\x03\x00" + tk.q_message(("str", "1+1"), 1, True))
    seeds.append(b"h" + b"\x09\x00" + tk.brumo_message(("str", "1+1"), 1))
    return seeds


def _make_frame_runner():
    import corehost
    import corehost_testkit as tk
    # A listener whose token nobody knows: damaged handshakes and frames
    # reach the handshake parser, never the evaluator.
    os.environ["BRUMO_IPC_TOKEN"] = os.urandom(16).hex()
    engine = corehost.HostCore()
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    engine.start_tcp_listener(port, False, ["alice"])

    def run(case: bytes):
        kind, data = case[:1], case[1:]
        if kind == b"q":
            tk.q_decode(data[8:], 0, False, False)
            tk.q_decode(data[8:], 0, True, True)
        elif kind == b"b":
            tk.brumo_decode(data[8:] if len(data) > 8 else data)
        elif kind in (b"d", b"c"):
            tk.brumo_decode(data)
        else:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as sock:
                sock.sendall(data)
                sock.shutdown(socket.SHUT_WR)
                try:
                    while sock.recv(65536):
                        pass
                except OSError:
                    pass

    return run


# ---- damaged files ----

FILE_KINDS = {
    b"j": ("j.json", 'rjson["{p}"; ()]'),
    b"c": ("c.csv", 'rcsv["{p}"; 1b; ","; 0b; ()]'),
    b"p": ("p.parquet", 'rparquet["{p}"; 0; 0b; ()]'),
    b"t": ("t.txt", 'rtxt "{p}"'),
    b"n": ("n.bin", 'rbin "{p}"'),
}


def file_seeds():
    import corehost
    engine = corehost.HostCore(tarvik=True)
    seeds = [
        b"j" + b'[{"a": 1, "b": "x"}, {"a": null, "b": "y"}]',
        b"j" + b'{"a": [1, 2], "b": {"c": 1.5}}',
        b"c" + b"a,b,c\n1,x,2.5\n,\"y,z\",\n3,w,1e9\n",
        b"t" + b"line one\nline two\n\n",
    ]
    with tempfile.TemporaryDirectory() as d:
        engine.eval(f't:([] a:1 2 3; s:`x`y`z; f:1.5 0n 2.5); wparquet["{d}/p.parquet"; t; 3]', "")
        with open(f"{d}/p.parquet", "rb") as f:
            seeds.append(b"p" + f.read())
        engine.eval(f'wbin["{d}/n.bin"; (1 2 3; `a`b; "text"; ([] a:1 2))]', "")
        with open(f"{d}/n.bin", "rb") as f:
            seeds.append(b"n" + f.read())
    return seeds


def _make_file_runner():
    import corehost
    engine = corehost.HostCore(tarvik=True)
    folder = tempfile.mkdtemp(prefix="corehost-fuzz-")

    def run(case: bytes):
        kind, data = case[:1], case[1:]
        name, reader = FILE_KINDS.get(kind, FILE_KINDS[b"c"])
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        out = engine.eval(reader.format(p=path), "")
        # Showing and handing over the result exercises the texts read.
        repr(out)

    return run


# name: (seeds, make_runner, accept, slow_is_finding). A generated program
# may legitimately compute for a long time (a recursion made exponential
# by a changed number), so a slow source case is kept for a look but does
# not fail the run; a decoder or reader that stalls on bytes always does.
TARGETS = {
    "source": (lambda: [b"b" + s.encode() for s in SOURCE_SEEDS_BRUMO]
               + [b"t" + s.encode() for s in SOURCE_SEEDS_TARVIK],
               _make_source_runner, source_is_safe, False),
    "frames": (frame_seeds, _make_frame_runner, None, True),
    "files": (file_seeds, _make_file_runner, None, True),
}
