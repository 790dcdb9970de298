"""The job table, its built-ins, the scheduler pass and the job thread."""
import datetime as dt
import time

import polars as pl
import pytest

import corehost
import corehost_testkit as tk

T2020 = 1577836800 * 10**9  # 2020.01.01D00:00:00
SEC = 10**9
COLUMNS = {
    "id": pl.Int64, "fn_name": pl.String, "start_time": pl.Datetime("ns"), "end_time": pl.Datetime("ns"),
    "interval": pl.Duration("ns"), "last_run": pl.Datetime("ns"), "next_run": pl.Datetime("ns"),
    "is_active": pl.Boolean, "description": pl.String,
}


def run(engine, source):
    return engine.eval(source, "")


def test_job_frame_lists_jobs_in_order_and_ids_restart_after_clear(engine):
    assert dict(run(engine, ".job.list()").schema) == COLUMNS
    before = time.time_ns()
    assert run(engine, '.job.add(`f, 2020.01.01D00:00:00, 2020.01.01D00:00:03, 0D00:00:01, "every second")') == 1
    assert run(engine, ".job.addAfter(`g, 0D00:00:05, `later)") == 2
    assert run(engine, '.job.addAtTime("h", 2021.01.01D00:00:00, "once")') == 3
    rows = run(engine, ".job.list()").rows(named=True)
    assert [r["id"] for r in rows] == [1, 2, 3]
    assert rows[0]["next_run"] == rows[0]["start_time"] == dt.datetime(2020, 1, 1)
    assert rows[0]["interval"] == dt.timedelta(seconds=1) and rows[0]["is_active"]
    assert rows[0]["last_run"] is None and rows[0]["description"] == "every second"
    after_ns = rows[1]["start_time"] - dt.datetime(1970, 1, 1)
    assert before + 5 * SEC <= after_ns // dt.timedelta(microseconds=1) * 1000 + 1000
    assert rows[1]["end_time"] == dt.datetime(1970, 1, 1) and rows[1]["next_run"] == rows[1]["start_time"]
    assert rows[2]["start_time"] == rows[2]["end_time"] == rows[2]["next_run"] == dt.datetime(2021, 1, 1)
    assert rows[2]["interval"] == dt.timedelta(0)
    assert run(engine, ".job.clear()") == 0
    empty = run(engine, ".job.list()")
    assert empty.height == 0 and dict(empty.schema) == COLUMNS
    assert run(engine, ".job.addAtTime(`f, 2021.01.01D00:00:00, `x)") == 1


@pytest.mark.parametrize(
    "source, kind, text",
    [
        ('.job.add(`f, 2020.01.01D00:00:00, 2020.01.02D00:00:00, -0D00:00:00.000000001, "")', corehost.BrumoError,
         "Interval must be positive"),
        ('.job.addAfter(`f, -0D00:00:01, "")', corehost.BrumoError, "Interval must be positive"),
        ('.job.addAtTime(`f, 2020.01.01, "")', corehost.BrumoError,
         "Expect data type 'timestamp' for '2' argument , got 'date'."),
        ('.job.addAfter(1, 0D00:00:01, "")', corehost.BrumoError, "Expect data type 'str | sym'"),
        (".job.activate(1b)", corehost.BrumoError, "Invalid argument, requires id or pattern"),
        (".job.deactivate(1.5)", corehost.BrumoError, "Invalid argument, requires id or pattern"),
        (".job.get(1.5)", corehost.BrumoError, "Invalid argument, requires id or pattern"),
        (".job.activate(9)", corehost.BrumoError, "job id 9 not found"),
        ('.job.get("(")', corehost.BrumoError, "Failed to eval: Invalid regular expression"),
    ],
)
def test_refused_arguments_leave_the_table_unchanged(engine, source, kind, text):
    run(engine, '.job.addAtTime(`f, 2021.01.01D00:00:00, "keep")')
    with pytest.raises(kind) as info:
        run(engine, source)
    assert text in str(info.value)
    assert run(engine, ".job.list()").select("id", "is_active").rows() == [(1, True)]


def test_zero_interval_is_accepted(engine):
    assert run(engine, '.job.add(`f, 2020.01.01D00:00:00, 2020.01.02D00:00:00, 0D, "")') == 1


def test_selecting_by_id_regex_and_plain_substring(engine):
    for desc in ["alpha feed", "beta feed", "all .* of it"]:
        run(engine, f'.job.addAtTime(`f, 2021.01.01D00:00:00, "{desc}")')
    ids = lambda frame: frame["id"].to_list()  # noqa: E731
    assert ids(run(engine, ".job.get(2)")) == [2]
    assert ids(run(engine, ".job.get(9)")) == [] and run(engine, ".job.get(9)").width == 9
    assert ids(run(engine, '.job.get("^[ab].*feed$")')) == [1, 2]
    assert ids(run(engine, '.job.get(".*")')) == [1, 2, 3]
    # activate and deactivate read the pattern as plain text, not a regex.
    assert run(engine, '.job.deactivate(".*")').to_list() == [3]
    found = run(engine, '.job.deactivate("nothing")')
    assert found.name == "id" and found.dtype == pl.Int64 and found.len() == 0
    assert run(engine, ".job.deactivate(`feed)").to_list() == [1, 2]
    assert run(engine, ".job.list()")["is_active"].to_list() == [False, False, False]
    assert run(engine, ".job.activate(2)") == 2
    assert run(engine, '.job.activate("")').to_list() == [1, 2, 3]
    assert run(engine, ".job.list()")["is_active"].to_list() == [True, True, True]


# ---- the scheduler pass -----------------------------------------------------


@pytest.fixture
def sched():
    e = tk.jobs_engine()
    tk.engine_eval(e, "n: 0; f: function() { set(`n, n + 1) }")
    tk.sidefx_logs()
    return e


def counter(e):
    return int(tk.engine_eval(e, "n"))


def passes(e, k):
    for _ in range(k):
        tk.jobs_run(e)


def test_a_late_job_runs_once_per_pass_from_its_scheduled_times_until_end(sched):
    tk.jobs_add(sched, "f", T2020, T2020 + 3 * SEC, SEC, "")
    before = time.time_ns()
    tk.jobs_run(sched)
    (_, _, _, _, _, last, nxt, active, _), = tk.jobs_rows(sched)
    assert counter(sched) == 1 and nxt == T2020 + SEC and active and last >= before
    passes(sched, 5)
    # Runs at T, T+1s and T+2s; the step to T+3s reaches the end.
    assert counter(sched) == 3
    assert tk.jobs_rows(sched)[0][6:8] == (T2020 + 2 * SEC, False)
    # Activated again, an expired job runs once more and stops again.
    tk.engine_eval(sched, ".job.activate(1)")
    passes(sched, 3)
    assert counter(sched) == 4 and not tk.jobs_rows(sched)[0][7]


@pytest.mark.parametrize(
    "start, end, interval, runs",
    [
        (T2020, T2020, 0, 1),  # start not before end: once
        (T2020 + SEC, T2020, SEC, 1),
        (T2020, T2020 + SEC, 0, 4),  # interval 0 before the end: every pass
        (T2020, 2**63 - 1, 2**63 - 1, 1),  # the next step would pass the end of time
        (time.time_ns() + 3600 * SEC, time.time_ns() + 7200 * SEC, SEC, 0),  # not due yet
    ],
)
def test_runs_in_four_passes(sched, start, end, interval, runs):
    tk.jobs_add(sched, "f", start, end, interval, "")
    passes(sched, 4)
    assert counter(sched) == runs
    assert tk.jobs_rows(sched)[0][7] == (runs == 4 or runs == 0)


def test_failing_jobs_are_logged_and_quarantined_only_when_asked(sched):
    tk.engine_eval(sched, 'g: function() { raise "boom" }; e: function() { "an Err value is a success" }')
    tk.jobs_add(sched, "g", T2020, T2020 + 10 * SEC, SEC, "")
    tk.jobs_add(sched, "nope", T2020, T2020 + 10 * SEC, SEC, "")
    tk.jobs_run(sched)
    rows = tk.jobs_rows(sched)
    # Without quarantine a failing job keeps its schedule.
    assert [(r[6], r[7]) for r in rows] == [(T2020 + SEC, True)] * 2 and rows[0][5] is not None
    logs = tk.sidefx_logs()
    assert ("error", "brumo_core::corehost",
            "failed to execute job id '2' , fn_name 'nope', err - Name 'nope' is not defined\n") in logs
    assert any(level == "error" and "job id '1' , fn_name 'g', err - " in text for level, _, text in logs)
    tk.jobs_set_deactivate_on_error(sched, True)
    tk.jobs_run(sched)
    assert [(r[6], r[7]) for r in tk.jobs_rows(sched)] == [(T2020 + SEC, False)] * 2
    assert ("warn", "brumo_core::corehost",
            "quarantining job id '2' fn_name 'nope' after error (deactivate_on_error)") in tk.sidefx_logs()


def test_a_job_may_change_the_table_while_the_pass_runs(sched):
    tk.engine_eval(sched, "stop: function() { .job.deactivate(1); .job.clear(); 0 }")
    tk.jobs_add(sched, "stop", T2020, T2020 + 10 * SEC, SEC, "")
    tk.jobs_run(sched)
    # The cleared job is not put back by the pass that ran it.
    assert tk.jobs_rows(sched) == []
    assert int(tk.engine_eval(sched, '.job.addAtTime(`f, 2020.01.01D00:00:00, "")')) == 1


def test_tarvik_engines_call_jobs_in_their_own_syntax():
    e = tk.jobs_engine(True)
    tk.engine_eval(e, "n: 0; f: {[] set[`n; n + 1]}")
    tk.jobs_add(e, "f", T2020, T2020, 0, "")
    tk.jobs_run(e)
    assert int(tk.engine_eval(e, "n")) == 1 and not tk.jobs_rows(e)[0][7]


# ---- the job thread and add_at_time -------------------------------------------


def wait_for(check, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.01)
    return False


def test_the_job_thread_runs_due_jobs_once():
    e = corehost.HostCore(job_interval=20)
    run(e, "n: 0; f: function() { set(`n, n + 1) }")
    assert e.add_at_time("f", dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc), None) == 1
    run(e, ".job.addAfter(`f, 0D00:00:00.05, `soon)")
    assert wait_for(lambda: e.get_var("n") == 2)
    time.sleep(0.05)
    frame = run(e, ".job.list()")
    assert e.get_var("n") == 2 and frame["is_active"].to_list() == [False, False]
    assert frame["description"].to_list() == ["", "soon"] and frame["last_run"].null_count() == 0


def test_add_at_time_keeps_the_instant_and_refuses_naive_datetimes(engine):
    when = dt.datetime(2031, 5, 6, 7, 8, 9, tzinfo=dt.timezone.utc)
    assert engine.add_at_time("f", when, "label") == 1
    row = run(engine, ".job.list()").row(0, named=True)
    assert row["start_time"] == when.replace(tzinfo=None) == row["next_run"]
    assert row["description"] == "label" and row["fn_name"] == "f"
    with pytest.raises(Exception):
        engine.add_at_time("f", dt.datetime(2031, 5, 6), "naive")
    with pytest.raises(corehost.BrumoError, match="Expect data type 'timestamp'"):
        engine.add_at_time("f", 12, "not a time")
    assert run(engine, ".job.list()").height == 1
