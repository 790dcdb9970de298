"""Symbol columns whose texts are hard on the decoder's text map: many
distinct texts sharing a long prefix, texts on either side of the word
sizes texts are hashed and compared by, texts equal in their first 16 bytes.
Every row must come back as its own text, read in pieces on the pool or in
one pass."""
import uuid

import pyarrow as pa
import pytest

import corehost_testkit as tk
from wire_support import u32

ROWS = 30_011  # several pieces for every case below, not a multiple of one


def symbol_table(columns):
    """The body of a q table of symbol columns, named c0, c1, ..."""
    names = b"".join(f"c{i}".encode() + b"\x00" for i in range(len(columns)))
    body = bytes([98, 0, 99, 11, 0]) + u32(len(columns)) + names + bytes([0, 0]) + u32(len(columns))
    for texts in columns:
        body += bytes([11, 0]) + u32(len(texts)) + b"".join(t.encode() + b"\x00" for t in texts)
    return body


def around_word_sizes(k):
    # Lengths 0 to 40, each with texts that differ only in their last byte.
    length = k % 41
    return "a" * max(0, length - 1) + "abc"[k // 41 % 3] if length else ""


CASES = {
    "shared prefix": [f"symbol_{k % 3001:05d}" for k in range(ROWS)],
    "all distinct": [f"sym{k}" for k in range(ROWS)],
    "around word sizes": [around_word_sizes(k) for k in range(ROWS)],
    "equal first 16 bytes": ["p" * 16 + f"{k % 997}" for k in range(ROWS)],
    "long and empty": ["" if k % 5 == 0 else ("q" * 40 + str(k % 13)) for k in range(ROWS)],
}


@pytest.mark.parametrize("threads", [True, False], ids=["pool", "one pass"])
@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_each_row_decodes_to_its_own_text(case, threads):
    texts = CASES[case]
    # A second column repeating the first in reverse: the same texts met in
    # another order must get the same codes.
    out = tk.q_decode(symbol_table([texts, texts[::-1]]), 0, False, threads)
    assert out[0][0] == "df", out
    table = pa.table(out[0][1])
    first, second = table.column("c0"), table.column("c1")
    assert first.to_pylist() == texts
    assert second.to_pylist() == texts[::-1]
    codes = pa.chunked_array([c.indices for c in first.chunks]).to_pylist()
    reversed_codes = pa.chunked_array([c.indices for c in second.chunks]).to_pylist()
    assert codes == reversed_codes[::-1]


def test_a_bad_text_in_a_later_piece_is_refused():
    texts = [f"symbol_{k % 3001:05d}" for k in range(ROWS)]
    body = symbol_table([texts])
    bad = body.rindex(b"symbol_")
    body = body[:bad] + b"\xfe" + body[bad + 1:]
    out = tk.q_decode(body, 0, False, True)
    assert out[0] == "err!" and "UTF-8" in out[2], out


@pytest.mark.parametrize("threads", [True, False], ids=["pool", "one pass"])
def test_new_texts_join_the_symbol_set_in_the_order_they_first_appear(threads):
    # Texts the engine already knows, mixed over several pieces with new
    # ones: the known keep their codes, and the new join the set in the
    # order of their first rows, however the pieces were shared out.
    tag = uuid.uuid4().hex
    known = [f"{tag}old{k}" for k in range(50)]
    before = pa.table(tk.q_decode(symbol_table([known * 6]), 0, False, threads)[0][1]).column("c0")
    known_codes = dict(zip(before.to_pylist(), pa.chunked_array([c.indices for c in before.chunks]).to_pylist()))
    new = [f"{tag}new{k}" for k in range(2000)]
    texts = [new[k * 7 % 2000] if k % 3 else known[k % 50] for k in range(ROWS)]
    column = pa.table(tk.q_decode(symbol_table([texts]), 0, False, threads)[0][1]).column("c0")
    assert column.to_pylist() == texts
    codes = pa.chunked_array([c.indices for c in column.chunks]).to_pylist()
    assert {t: c for t, c in zip(texts, codes) if t in known_codes} == known_codes
    first_rows = list(dict.fromkeys(t for t in texts if t not in known_codes))
    code_of = dict(zip(texts, codes))
    assert sorted(first_rows, key=code_of.get) == first_rows


def symbols_of(body, threads=False):
    out = tk.q_decode(body, 0, False, threads)
    assert out[0][0] == "df", out
    column = pa.table(out[0][1]).column("c0")
    return column.to_pylist(), pa.chunked_array([c.indices for c in column.chunks]).to_pylist()


@pytest.mark.parametrize("rows", [1, 10, 255])
def test_a_few_symbols_keep_known_codes_and_add_new_texts_in_order(rows):
    # A feed's small updates: known texts keep their codes, new ones join
    # the set in the order of their first rows, repeats share one code.
    tag = uuid.uuid4().hex
    known = [f"{tag}k{k}" for k in range(5)]
    _, known_codes = symbols_of(symbol_table([known]))
    texts = [known[k % 5] if k % 2 else f"{tag}n{(k * 7) % 11}" for k in range(rows)]
    got, codes = symbols_of(symbol_table([texts]))
    assert got == texts
    code_of = dict(zip(texts, codes))
    assert len(code_of) == len(set(texts))  # one code per text
    assert all(code_of[t] == c for t, c in zip(known, known_codes) if t in code_of)
    fresh = list(dict.fromkeys(t for t in texts if t not in known))
    assert [code_of[t] for t in fresh] == sorted(code_of[t] for t in fresh)
    assert all(code_of[t] > max(known_codes) for t in fresh)


def test_a_few_symbols_with_a_bad_text_are_refused_and_add_nothing():
    # The texts before the bad one are new too: none of them may join the
    # set, so that a later column meeting them adds them as new.
    tag = uuid.uuid4().hex
    body = symbol_table([[f"{tag}a", f"{tag}b", "x", f"{tag}c"]])
    bad = body.index(b"\x00x\x00") + 1
    body = body[:bad] + b"\xfe" + body[bad + 1:]
    out = tk.q_decode(body, 0, False, False)
    assert out[0] == "err!" and "UTF-8" in out[2], out
    later = [f"{tag}c", f"{tag}b", f"{tag}a"]
    got, codes = symbols_of(symbol_table([later]))
    assert got == later and codes == sorted(codes)
