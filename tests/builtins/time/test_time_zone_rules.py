"""Zone offsets over 1900-2100 checked against Python's zoneinfo (which
reads the same zone files), in both directions, for atoms, series and
per-row zones in queries; and zone files that are damaged or unusual."""
import datetime as dt
import json
import os
import random
import struct
import subprocess
import sys
import textwrap
import zoneinfo
from functools import lru_cache

import polars as pl
import pytest

import corehost
from engine_support import fails

UTC = dt.timezone.utc
START = int(dt.datetime(1900, 1, 1, tzinfo=UTC).timestamp())
END = int(dt.datetime(2100, 12, 31, tzinfo=UTC).timestamp())

ZONES = [
    "America/New_York",
    "Europe/Berlin",
    "Australia/Sydney",
    "Asia/Tokyo",
    "Asia/Kolkata",  # no daylight time since the 1940s
    "America/Santiago",  # southern, switching at 24:00 local
    "Asia/Kathmandu",  # +05:45
    "Europe/Dublin",  # winter counted as the daylight saving of the files
    "America/Nuuk",  # switching at -01:00 local
    "Australia/Lord_Howe",  # half-hour daylight saving
    "Africa/Casablanca",  # listed transitions up to 2087
]


pytestmark = pytest.mark.tarvik


def utc_offset(zone, seconds):
    return dt.datetime.fromtimestamp(seconds, UTC).astimezone(zone).utcoffset()


@lru_cache(maxsize=None)
def transitions(name):
    """The instants (UTC seconds) where the zone's offset changes, found by
    stepping four days at a time and narrowing each change to the second."""
    zone = zoneinfo.ZoneInfo(name)
    found = []
    before, previous = START, utc_offset(zone, START)
    for at in range(START + 4 * 86400, END, 4 * 86400):
        offset = utc_offset(zone, at)
        if offset != previous:
            low, high = before, at
            while high - low > 1:
                mid = (low + high) // 2
                if utc_offset(zone, mid) == previous:
                    low = mid
                else:
                    high = mid
            found.append(high)
        before, previous = at, offset
    return found


def instants(name):
    rng = random.Random(name)
    chosen = {rng.randrange(START, END) for _ in range(3000)}
    for at in transitions(name):
        chosen.update(at + d for d in (-3601, -1, 0, 1, 3599))
    return sorted(chosen)


def reading(seconds):
    return dt.datetime.fromtimestamp(seconds, UTC).replace(tzinfo=None)


def wall(zone, seconds):
    return dt.datetime.fromtimestamp(seconds, UTC).astimezone(zone).replace(tzinfo=None)


def resolve(zone, naive):
    """The UTC reading of a local reading, or "gap" / "ambiguous"."""
    found = set()
    for fold in (0, 1):
        instant = naive.replace(tzinfo=zone, fold=fold).astimezone(UTC)
        if instant.astimezone(zone).replace(tzinfo=None) == naive:
            found.add(instant.replace(tzinfo=None))
    if not found:
        return "gap"
    return "ambiguous" if len(found) == 2 else found.pop()


def local_readings(name):
    zone = zoneinfo.ZoneInfo(name)
    rng = random.Random("local " + name)
    chosen = {reading(rng.randrange(START, END)) for _ in range(1500)}
    for at in transitions(name):
        for d in (-3601, -1800, -1, 0, 1, 1800, 3599, 3600):
            chosen.add(wall(zone, at) + dt.timedelta(seconds=d))
    chosen = sorted(c for c in chosen if 1900 <= c.year <= 2100)
    return {c: resolve(zone, c) for c in chosen}


def test_the_sampled_zones_change_after_2037():
    # the comparison would prove little if the files had no rule to extend
    for name in ["America/New_York", "Europe/Berlin", "Australia/Sydney", "America/Santiago"]:
        assert sum(at > 2200000000 for at in transitions(name)) > 100


@pytest.mark.parametrize("unit", ["ms", "ns"])
@pytest.mark.parametrize("name", ZONES)
def test_utc_to_local_matches_zoneinfo(engine, name, unit):
    zone = zoneinfo.ZoneInfo(name)
    points = instants(name)
    engine.set_var("s", pl.Series("t", [reading(p) for p in points], dtype=pl.Datetime(unit)))
    got = engine.eval(f'local[s; "{name}"]', "").to_list()
    want = [wall(zone, p) for p in points]
    wrong = [(reading(p), g, w) for p, g, w in zip(points, got, want) if g != w]
    assert not wrong, wrong[:5]


@pytest.mark.parametrize("name", ZONES)
def test_local_to_utc_matches_zoneinfo(engine, name):
    expected = local_readings(name)
    unique = [(r, u) for r, u in expected.items() if isinstance(u, dt.datetime)]
    engine.set_var("s", pl.Series("t", [r for r, _ in unique], dtype=pl.Datetime("us")))
    got = engine.eval(f'utc[s; "{name}"]', "").to_list()
    wrong = [(r, g, u) for (r, u), g in zip(unique, got) if g != u]
    assert not wrong, wrong[:5]
    # every skipped or repeated reading is refused, named as zoneinfo names it
    zone = zoneinfo.ZoneInfo(name)
    refused = [(r, u) for r, u in expected.items() if not isinstance(u, dt.datetime)]
    assert refused or name == "Asia/Tokyo"
    for r, kind in refused:
        text = fails(engine, f'utc[x; "{name}"]', x=r.replace(tzinfo=UTC))
        if kind == "gap":
            assert text.endswith("\nNo such local time"), (r, text)
        else:
            shown = r.strftime("%Y-%m-%dT%H:%M:%S")
            first, second = (zone.tzname(r.replace(fold=f)) for f in (0, 1))
            assert text.endswith(f"\nAmbiguous local time, ranging from {shown}{first} to {shown}{second}"), (r, text)


def test_per_row_zones_in_a_query_match_zoneinfo(engine):
    rows = []
    for name in ZONES:
        rows += [(r, name, u) for r, u in list(local_readings(name).items())[::7] if isinstance(u, dt.datetime)]
    frame = pl.DataFrame({"t": [r for r, _, _ in rows], "z": [n for _, n, _ in rows]},
                         schema={"t": pl.Datetime("ms"), "z": pl.Utf8})
    engine.set_var("d", frame)
    out = engine.eval('select u: tz[t; z; "UTC"], back: tz[tz[t; z; "UTC"]; "UTC"; z] from d', "")
    assert out["u"].to_list() == [u for _, _, u in rows]
    assert out["back"].to_list() == frame["t"].to_list()
    # a repeated reading among the rows fails the query with its reading
    engine.set_var("d", pl.DataFrame({"t": [dt.datetime(2040, 11, 4, 1, 30)], "z": ["America/New_York"]}))
    text = fails(engine, 'select u: tz[t; z; "UTC"] from d')
    assert "Ambiguous local time, ranging from 2040-11-04T01:30:00EDT to 2040-11-04T01:30:00EST" in text


@pytest.mark.parametrize(
    "source, expected",
    [
        ('tz[2038.07.01D12:00:00; "America/New_York"; "UTC"]', dt.datetime(2038, 7, 1, 16)),
        ('tz[2038.07.01T12:00:00.000; "America/New_York"; "UTC"]', dt.datetime(2038, 7, 1, 16)),
        ('local[2050.07.01D12:00:00; "Europe/Berlin"]', dt.datetime(2050, 7, 1, 14)),
        ('local[2050.01.01T12:00:00.000; "Australia/Sydney"]', dt.datetime(2050, 1, 1, 23)),
        ('utc[2262.04.11D12:00:00; "America/New_York"]', dt.datetime(2262, 4, 11, 16)),
        # far past the nanosecond range, milliseconds still follow the rule
        ('local[9999.07.01T12:00:00.000; "America/New_York"]', dt.datetime(9999, 7, 1, 8)),
    ],
)
def test_atoms_past_2037(engine, source, expected):
    assert engine.eval(source, "") == expected.replace(tzinfo=UTC)


def test_far_future_milliseconds_repeat_the_rule(engine):
    # the calendar repeats every 400 years and the rule with it: 102024 is 2024
    assert engine.eval('local[102024.07.01T12:00:00.000; "America/New_York"] = 102024.07.01T08:00:00.000', "")
    assert engine.eval('local[102024.01.01T12:00:00.000; "America/New_York"] = 102024.01.01T07:00:00.000', "")
    assert "No such local time" in fails(engine, 'utc[102024.03.10T02:30:00.000; "America/New_York"]')


TOP = 2**63 - 1


@pytest.mark.parametrize(
    "source",
    [
        f'tz($("timestamp", {TOP}), "UTC", "Asia/Tokyo")',
        f'tz($("timestamp", -{TOP}), "UTC", "America/New_York")',
        f'utc($("timestamp", {TOP}), "America/New_York")',
        f'local($("datetime", {TOP}), "UTC")',
        f'local($("datetime", -{TOP}), "Asia/Tokyo")',
    ],
)
def test_results_beyond_the_range_are_refused(brumo, source):
    assert fails(brumo, source).endswith("\nLocal time out of range")


def test_the_ends_of_the_range_themselves_convert(brumo):
    assert brumo.eval(f'tz($("timestamp", {TOP}), "UTC", "UTC") = $("timestamp", {TOP})', "") is True
    assert brumo.eval(f'tz($("timestamp", -{TOP}), "UTC", "UTC") = $("timestamp", -{TOP})', "") is True
    # Tokyo's clocks ran 9:18:59 ahead of UTC before 1888
    assert brumo.eval(f'tz($("timestamp", -{TOP} + 33539000000000), "Asia/Tokyo", "UTC") = $("timestamp", -{TOP})',
                      "") is True
    brumo.set_var("s", pl.Series([dt.datetime(2262, 4, 10), dt.datetime(2262, 4, 11, 23)], dtype=pl.Datetime("ns")))
    assert fails(brumo, 'local(s, "Asia/Tokyo")').endswith("\nLocal time out of range")


def test_null_times_skip_the_zone_lookup(engine):
    engine.set_var("d", pl.DataFrame({
        "t": pl.Series([dt.datetime(2024, 1, 15, 12), None, dt.datetime(2024, 1, 15, 12)], dtype=pl.Datetime("ms")),
        "z": ["America/New_York", "Nowhere/Zone", None],
    }))
    out = engine.eval('select u: tz[t; "UTC"; z] from d', "")
    assert out["u"].to_list() == [dt.datetime(2024, 1, 15, 7), None, dt.datetime(2024, 1, 15, 12)]
    assert out.schema["u"] == pl.Datetime("ms")
    # on a row with a time, the unknown zone is still refused
    engine.set_var("d", pl.DataFrame({"t": [dt.datetime(2024, 1, 15, 12)], "z": ["Nowhere/Zone"]}))
    assert "not a valid timezone: Nowhere/Zone" in fails(engine, 'select u: tz[t; "UTC"; z] from d')


def zone_file(types, times=(), kinds=(), footer=b"", version=b"2"):
    """A compiled zone file: (offset, is_dst, abbreviation) types, the
    transition instants with the type each brings in, and the footer."""
    chars = b""
    entries = b""
    for offset, is_dst, name in types:
        entries += struct.pack(">lBB", offset, is_dst, len(chars))
        chars += name.encode() + b"\0"

    def block(pack, times, kinds):
        head = b"TZif" + version + b"\0" * 15 + struct.pack(">6l", 0, 0, 0, len(times), len(types), len(chars))
        return head + b"".join(struct.pack(pack, t) for t in times) + bytes(kinds) + entries + chars

    if version == b"\0":
        return block(">l", times, kinds)
    # readers of later versions skip the 32-bit data, left without transitions here
    return block(">l", (), ()) + block(">q", times, kinds) + b"\n" + footer + b"\n"


def run_with_zone_files(tmp_path, files, sources, tzdata=True):
    """Sources evaluated in a child whose zone database is `files` (with
    the tzdata package hidden from it unless `tzdata`)."""
    for name, data in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(data)
    script = textwrap.dedent("""
        import json, sys
        if sys.argv[2] == "hide":
            sys.modules["tzdata"] = None
        import corehost
        e = corehost.HostCore(tarvik=True)
        out = []
        for source in json.loads(sys.argv[1]):
            try:
                out.append(str(e.eval(source, "")))
            except corehost.BrumoError as error:
                out.append("error: " + str(error).splitlines()[-1])
        print(json.dumps(out))
    """)
    module_dir = os.path.dirname(os.path.abspath(corehost.__file__))
    path = os.pathsep.join(p for p in [module_dir, os.environ.get("PYTHONPATH", "")] if p)
    done = subprocess.run([sys.executable, "-c", script, json.dumps(sources), "show" if tzdata else "hide"],
                          capture_output=True, text=True,
                          env={**os.environ, "TZDIR": str(tmp_path), "PYTHONPATH": path}, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_a_zone_of_only_a_rule_matches_zoneinfo(tmp_path):
    data = zone_file([(-18000, 0, "EST")], footer=b"EST5EDT,M3.2.0,M11.1.0")
    (tmp_path / "Rule").write_bytes(data)
    with open(tmp_path / "Rule", "rb") as file:
        zone = zoneinfo.ZoneInfo.from_file(file)
    rng = random.Random(5)
    points = sorted(rng.randrange(int(dt.datetime(1700, 1, 1, tzinfo=UTC).timestamp()), END) for _ in range(40))
    shown = [f"{reading(p):%Y.%m.%dD%H:%M:%S}" for p in points]
    got = run_with_zone_files(tmp_path, {}, [f'local[{s}; "Rule"]' for s in shown])
    assert got == [str(wall(zone, p).replace(tzinfo=UTC)) for p in points]


@pytest.mark.parametrize(
    "footer, reading, expected",
    [
        # Jn never counts February 29th: J60 is March 1st, leap year or not
        (b"AAA-10BBB,J60/2,J300/3", "2024.03.01D02:30:00", "error: No such local time"),
        (b"AAA-10BBB,J60/2,J300/3", "2023.03.01D02:30:00", "error: No such local time"),
        (b"AAA-10BBB,J60/2,J300/3", "2024.02.29D02:30:00", "2024-02-28 16:30:00+00:00"),
        # n counts from 0 and does count it
        (b"AAA-10BBB,59/2,300/3", "2024.02.29D02:30:00", "error: No such local time"),
        (b"AAA-10BBB,59/2,300/3", "2023.03.01D02:30:00", "error: No such local time"),
        # switching at 24:00 and at -1:00 local
        (b"<-04>4<-03>,M9.1.6/24,M4.1.6/24", "2030.09.08D00:30:00", "error: No such local time"),
        (b"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "2030.03.30D23:30:00", "error: No such local time"),
        (b"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "2030.03.30D22:30:00", "2030-03-31 00:30:00+00:00"),
        (b"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "2030.10.26D23:30:00",
         "error: Ambiguous local time, ranging from 2030-10-26T23:30:00-01 to 2030-10-26T23:30:00-02"),
        # a zone without an abbreviation shows its offset
        (b"<+0545>-5:45", "2030.01.01D00:00:00", "2029-12-31 18:15:00+00:00"),
    ],
)
def test_rule_forms(tmp_path, footer, reading, expected):
    data = zone_file([(0, 0, "AAA")], footer=footer)
    assert run_with_zone_files(tmp_path, {"Rule": data}, [f'utc[{reading}; "Rule"]']) == [expected]


def test_a_zone_without_abbreviations_shows_offsets(tmp_path):
    at = 1999999800  # 2033-05-18 03:30 UTC
    data = zone_file([(-3600, 0, ""), (0, 0, "")], times=[at], kinds=[1], footer=b"")
    data_back = zone_file([(0, 0, ""), (-3600, 0, "")], times=[at], kinds=[1], footer=b"")
    got = run_with_zone_files(tmp_path, {"Ahead": data, "Back": data_back},
                              ['utc[2033.05.18D03:00:00; "Back"]', 'utc[2033.05.18D00:00:00; "Ahead"]'])
    assert got == ["error: Ambiguous local time, ranging from 2033-05-18T03:00:00+00:00 to 2033-05-18T03:00:00-01:00",
                   "2033-05-18 01:00:00+00:00"]


def test_first_version_files_keep_their_last_type(tmp_path):
    data = zone_file([(3600, 0, "AAA"), (7200, 0, "BBB")], times=[0], kinds=[1], version=b"\0")
    got = run_with_zone_files(tmp_path, {"Old": data},
                              ['local[1960.01.01D00:00:00; "Old"]', 'local[2300.01.01T00:00:00.000; "Old"]'])
    assert got == ["1960-01-01 01:00:00+00:00", "2300-01-01 02:00:00+00:00"]


GOOD = zone_file([(3600, 0, "AAA"), (7200, 1, "BBB")], times=[0, 100], kinds=[1, 0], footer=b"AAA-1")


DAMAGED = [
    GOOD[:30],
    GOOD[:-3],
    b"TZxf" + GOOD[4:],
    zone_file([(3600, 0, "AAA")], footer=b"???"),
    zone_file([(3600, 0, "AAA")], footer=b"EST5EDT"),  # daylight time without its dates
    zone_file([(3600, 0, "AAA")], footer=b"EST5EDT,M13.1.0,M11.1.0"),
    zone_file([(3600, 0, "AAA")], footer=b"EST5EDT,M3.2.0/168,M11.1.0"),
    zone_file([(3600, 0, "AAA"), (7200, 0, "BBB")], times=[100, 0], kinds=[1, 0]),  # out of order
    zone_file([(3600, 0, "AAA")], times=[0], kinds=[3]),  # no such type
    zone_file([(100000, 0, "AAA")]),  # more than a day ahead
    zone_file([(3600, 0, "AAA")], times=[2**62], kinds=[0]),
    b"",
]


def test_damaged_zone_files_are_refused(tmp_path):
    # one child reads them all; each refusal names its file
    files = {f"Bad{i}": data for i, data in enumerate(DAMAGED)}
    got = run_with_zone_files(tmp_path, {**files, "Good": GOOD},
                              [f'utc[2024.01.01D00:00:00; "{name}"]' for name in [*files, "Good"]])
    assert got == [f"error: not a valid timezone: {name}" for name in files] + ["2023-12-31 23:00:00+00:00"]


def test_names_must_be_zones_of_the_database(tmp_path):
    names = ["Area", "../Good", "Area/../Good", "./Good", "/Good", "Area//Good", "Good ", "right/Good", "posix/Good", ""]
    got = run_with_zone_files(tmp_path, {"Good": GOOD, "Area/Good": GOOD, "right/Good": GOOD, "posix/Good": GOOD},
                              [f'utc[2024.01.01D00:00:00; "{name}"]' for name in names + ["Area/Good"]])
    assert got == [f"error: not a valid timezone: {name}" for name in names] + ["2023-12-31 23:00:00+00:00"]


def test_fixed_offsets_and_utc_need_no_database(tmp_path):
    got = run_with_zone_files(tmp_path / "none", {}, [
        'local[2024.01.01D00:00:00; "UTC"]', 'local[2024.01.01D00:00:00; "+05:30"]',
        'local[2024.01.01D00:00:00; "-0800"]', 'local[2024.01.01D00:00:00; "+24:00"]',
        'local[2024.01.01D00:00:00; "Europe/Berlin"]'], tzdata=False)
    # with no database at all, the refusal says that there is none
    none = (f" (no time-zone database: TZDIR ({tmp_path / 'none'}) holds no zone files and the tzdata Python "
            "package is not installed (pip install tzdata))")
    assert got == ["2024-01-01 00:00:00+00:00", "2024-01-01 05:30:00+00:00", "2023-12-31 16:00:00+00:00",
                   "error: not a valid timezone: +24:00" + none, "error: not a valid timezone: Europe/Berlin" + none]


TZDATA_CASES = [
    ('local[2024.07.01D12:00:00; "America/New_York"]', "2024-07-01 08:00:00+00:00"),
    ('local[2024.01.01D12:00:00; "America/New_York"]', "2024-01-01 07:00:00+00:00"),
    ('utc[2024.07.01D12:00:00; "Europe/Berlin"]', "2024-07-01 10:00:00+00:00"),
    ('tz[2024.03.31D01:30:00; "UTC"; "Europe/London"]', "2024-03-31 02:30:00+00:00"),
    ('select z: tz[t; "UTC"; "Asia/Tokyo"] from ([] t: 2024.01.01D00:00:00 2024.06.01D00:00:00)', None),
    ('setz["Asia/Tokyo"; 2024.01.01D00:00:00]', None),
]


@pytest.mark.parametrize("missing", ["empty", "absent"])
def test_zones_come_from_the_tzdata_package_where_the_machine_has_none(tmp_path, missing):
    tzdir = tmp_path / "zoneinfo"
    if missing == "empty":
        tzdir.mkdir()
    got = run_with_zone_files(tzdir, {}, [source for source, _ in TZDATA_CASES])
    for (source, expected), answer in zip(TZDATA_CASES, got):
        assert not answer.startswith("error"), (source, answer)
        if expected is not None:
            assert answer == expected, source
    # a machine's own database, when it has one, answers alone
    assert run_with_zone_files(tmp_path / "own", {"Good": GOOD}, ['local[2024.01.01D00:00:00; "Europe/Berlin"]']) == [
        "error: not a valid timezone: Europe/Berlin"]


def test_zoned_columns_show_their_wall_clock_past_2037():
    import corehost_testkit as tk

    points = [dt.datetime(2050, 7, 1, 12), dt.datetime(2050, 1, 1, 12), dt.datetime(2199, 10, 1, 1)]
    utc = pl.Series("t", points).dt.replace_time_zone("UTC")
    names = ["America/New_York", "Australia/Sydney"]
    frame = pl.DataFrame({name: utc.dt.convert_time_zone(name) for name in names})
    rows = [line for line in tk.display_table(frame).splitlines() if line.startswith("│")][3:]
    cells = [[c.strip(" │") for c in row.split("┆")] for row in rows]
    want = [[f"{wall(zoneinfo.ZoneInfo(n), p.replace(tzinfo=UTC).timestamp()):%Y.%m.%dD%H:%M:%S}.000000" for n in names]
            for p in points]
    assert cells == want


def test_parts_of_zoned_columns_follow_their_zone_past_2037(brumo):
    rng = random.Random(11)
    points = [rng.randrange(2200000000, 7000000000) for _ in range(300)]
    zoned = pl.Series("t", [reading(p) for p in points]).dt.replace_time_zone("UTC").dt.convert_time_zone(
        "Australia/Sydney")
    brumo.set_var("d", pl.DataFrame({"t": zoned}))
    out = brumo.eval('select h: $("hour", t), d: $("day", t) from d', "")
    walls = [wall(zoneinfo.ZoneInfo("Australia/Sydney"), p) for p in points]
    assert out["h"].to_list() == [w.hour for w in walls]
    assert out["d"].to_list() == [w.day for w in walls]


def test_mangled_zone_files_never_bring_the_engine_down(tmp_path):
    rng = random.Random(3)
    files = {}
    for i in range(200):
        with open(f"/usr/share/zoneinfo/{rng.choice(ZONES)}", "rb") as file:
            data = bytearray(file.read())
        for _ in range(rng.randrange(1, 6)):
            at = rng.randrange(len(data))
            cut = rng.randrange(3)
            if cut == 0:
                data[at] = rng.randrange(256)
            elif cut == 1:
                del data[at:at + rng.randrange(1, 40)]
            else:
                data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 16)))
        files[f"M{i}"] = bytes(data)
    sources = [f'{call}; "{name}"]' for name in files
               for call in ["utc[2024.07.01D02:30:00", "local[2100.07.01T02:30:00.000", "utc[1850.01.01D00:00:00"]]
    allowed = ("error: not a valid timezone", "error: No such local time", "error: Ambiguous local time",
               "error: Local time out of range")
    for got in run_with_zone_files(tmp_path, files, sources):
        assert got.startswith(allowed) or dt.datetime.fromisoformat(got), got


def test_folding_into_the_cycle_never_reaches_the_listed_transitions(tmp_path):
    # the rule takes over late on the last day of a year, in southern summer
    at = int(dt.datetime(2030, 12, 31, 22, tzinfo=UTC).timestamp())
    data = zone_file([(5 * 3600, 0, "XXX"), (10 * 3600, 0, "AAA")], times=[at], kinds=[1],
                     footer=b"AAA-10BBB,M10.1.0,M4.1.0/3")
    got = run_with_zone_files(tmp_path, {"Late": data}, [
        'utc[2031.01.01D05:00:00; "Late"]',  # skipped when the rule took over: 03:00 became 09:00
        'utc[2431.01.01T05:00:00.000; "Late"]',  # four hundred years on, plain summer time
        'utc[2831.01.01T05:00:00.000; "Late"]',
        'utc[2032.01.01D05:00:00; "Late"]'])
    assert got == ["error: No such local time", "2430-12-31 18:00:00+00:00", "2830-12-31 18:00:00+00:00",
                   "2031-12-31 18:00:00+00:00"]


@pytest.mark.parametrize("unit", ["ms", "us"])
def test_columns_past_the_nanosecond_range_convert_in_their_unit_in_queries(engine, unit):
    far = pl.Series("t", [dt.datetime(3000, 7, 1, 12), dt.datetime(1500, 1, 1, 12)], dtype=pl.Datetime(unit))
    engine.set_var("q", pl.DataFrame({"t": far}))
    out = engine.eval('select l: local[t; "America/New_York"] from q', "")["l"]
    assert out.dtype == pl.Datetime(unit)
    # before 1883 New York kept its local mean time, 4:56:02 behind
    assert out.to_list() == [dt.datetime(3000, 7, 1, 8), dt.datetime(1500, 1, 1, 7, 3, 58)]
    # a series given to the built-in comes out as timestamps, which cannot hold them
    engine.set_var("s", far)
    assert fails(engine, 'local[s; "America/New_York"]').endswith(
        "cannot convert to timestamps: a value lies outside 1677-09-21 to 2262-04-11")


def test_the_earliest_refused_row_of_a_long_series_is_reported(engine):
    rows = [dt.datetime(2030, 1, 1, 12)] * 400_000
    rows[350_000] = dt.datetime(2030, 3, 10, 2, 30)  # skipped
    rows[260_000] = dt.datetime(2030, 11, 3, 1, 30)  # repeated, and earlier in the series
    engine.set_var("s", pl.Series("t", rows, dtype=pl.Datetime("ns")))
    for _ in range(3):
        assert fails(engine, 'utc[s; "America/New_York"]').endswith(
            "\nAmbiguous local time, ranging from 2030-11-03T01:30:00EDT to 2030-11-03T01:30:00EST")
