"""Appended rows take the time zones of the stored table's date-time columns."""
from datetime import datetime

import polars as pl
import pytest

import corehost

BASE = datetime(2024, 3, 1, 9, 30)


def frame(zone, unit="ns", when=BASE):
    ts = pl.Series("ts", [when], dtype=pl.Datetime(unit))
    if zone is not None:
        ts = ts.dt.replace_time_zone(zone)
    return pl.DataFrame([ts, pl.Series("v", [1])])


@pytest.mark.parametrize(
    "stored_zone, incoming_zone",
    [(None, "UTC"), ("UTC", None), ("Europe/Paris", "America/New_York"), ("UTC", "UTC"), (None, None)],
)
@pytest.mark.parametrize("op", ["upsert", "insert"])
def test_incoming_instants_stay_and_take_the_stored_zone(stored_zone, incoming_zone, op):
    h = corehost.HostCore()
    stored = frame(stored_zone)
    incoming = frame(incoming_zone, when=datetime(2024, 3, 2, 10, 0)).with_columns(v=pl.lit(2, dtype=pl.Int64))
    h.upsert("t", stored)
    if op == "upsert":
        assert h.upsert("t", incoming) == 1
    else:
        assert h.insert("t", incoming, ["v"]) == 1
    got = h.get_var("t")
    assert got.schema["ts"] == pl.Datetime("ns", stored_zone)
    epochs = got["ts"].dt.epoch("ns").to_list()
    assert epochs == [stored["ts"].dt.epoch("ns")[0], incoming["ts"].dt.epoch("ns")[0]]


def test_another_time_unit_is_not_converted_and_the_append_refuses_it():
    h = corehost.HostCore()
    h.upsert("t", frame(None, "ns"))
    with pytest.raises(corehost.BrumoError):
        h.upsert("t", frame("UTC", "ms"))
    assert h.get_var("t").height == 1


def test_frames_without_date_times_append_as_they_came():
    h = corehost.HostCore()
    h.upsert("t", pl.DataFrame({"a": [1], "b": ["x"]}))
    assert h.upsert("t", pl.DataFrame({"a": [2], "b": ["y"]})) == 1
    assert h.get_var("t").rows() == [(1, "x"), (2, "y")]
