"""Plain Python views of the values the wire test-kit functions return."""
import math
import struct

import pyarrow as pa


def plain(desc):
    """Series and frames as pyarrow objects, containers recursively."""
    tag = desc[0]
    if tag == "series":
        return ("series", desc[1], pa.chunked_array(desc[2]))
    if tag == "df":
        return ("df", pa.table(desc[1]))
    if tag == "list":
        return ("list", [plain(item) for item in desc[1]])
    if tag == "dict":
        return ("dict", [(key, plain(value)) for key, value in desc[1]])
    return desc


def same_atom(a, b):
    """Atoms equal, NaN equal to NaN."""
    if a[0] != b[0]:
        return False
    if a[0] in ("f32", "f64") and math.isnan(a[1]):
        return math.isnan(b[1])
    return a == b


def u32(n):
    return struct.pack("<I", n)


def u64(n):
    return struct.pack("<Q", n)


def i32(n):
    return struct.pack("<i", n)


def i64(n):
    return struct.pack("<q", n)


def f64(x):
    return struct.pack("<d", x)
