"""Hook slots, hooked evaluation of received requests and the hook runners."""
import pytest

import corehost
import corehost_testkit as tk


pytestmark = [pytest.mark.tarvik, pytest.mark.kit_engine]


@pytest.fixture(autouse=True)
def audit_hook(engine):
    tk.engine_eval(engine, "post:{[u;h;m;r;x] set[`audit; (u;h;m;r;x)]}")
    tk.sidefx_logs()  # installs the recording sink and drops older records


def var(e, name):
    return tk.engine_op(e, "get_var", name)


def records():
    """The records logged since the last look; the job runner of an earlier
    test's engine, which lives as long as the process, may log at debug
    meanwhile."""
    return [r for r in tk.sidefx_logs() if r[0] != "debug"]


def test_without_hooks_a_request_is_evaluated_as_eval_does(engine):
    assert tk.sidefx_eval_with_hooks(engine, "u", 1, "v:5; v") == "5"
    assert tk.sidefx_eval_with_hooks(engine, "u", 1, ["nope"]) == ("err", "NameErr", "Name 'nope' is not defined")


def test_pre_eval_sees_the_caller_and_may_replace_the_request(engine):
    tk.engine_eval(engine, "pre:{[u;h;m] set[`seen; (u;h;m)]; m}")
    tk.sidefx_set_hook(engine, "pre", "pre")
    tk.sidefx_set_hook(engine, "post", "post")
    assert tk.sidefx_eval_with_hooks(engine, "alice", 7, "1") == "1"
    assert var(engine, "seen") == ["alice", 7, b"1"]
    assert var(engine, "audit") == ["alice", 7, b"1", 1, None]
    tk.engine_eval(engine, 'pre:{[u;h;m] "42"}')
    assert tk.sidefx_eval_with_hooks(engine, "alice", 7, "1") == "42"
    # The post-eval hook gets the request as received, not the replacement.
    assert var(engine, "audit")[2:4] == [b"1", 42]


@pytest.mark.parametrize(
    "setup, expected",
    [
        ("", ("err", "EvalErr", "Failed to eval: pre-eval hook 'pre' is not defined")),
        ("pre:5", ("err", "EvalErr", "Failed to eval: pre-eval hook 'pre' is not a function")),
        ('pre:{[u;h;m] raise "refused"}', ("err", "RaiseErr", 'Err: "refused"')),
    ],
)
def test_a_pre_eval_problem_refuses_the_request(engine, setup, expected):
    if setup:
        tk.engine_eval(engine, setup)
    tk.sidefx_set_hook(engine, "pre", "pre")
    tk.sidefx_set_hook(engine, "post", "post")
    assert tk.sidefx_eval_with_hooks(engine, "", 0, "set[`ran; 1]") == expected
    assert var(engine, "ran")[1] == "NameErr"  # never evaluated
    assert var(engine, "audit") == ["", 0, b"set[`ran; 1]", None, expected[2]]


@pytest.mark.parametrize(
    "setup, warning",
    [
        ("", "post-eval hook 'post2' is not defined; skipping"),
        ("post2:1", "post-eval hook 'post2' is not a function; skipping"),
        ('post2:{[u;h;m;r;x] raise "audit down"}', "post-eval hook 'post2' failed (ignored): Err: \"audit down\""),
        ("post2:{[u] u}", "post-eval hook 'post2' failed (ignored): "),
    ],
)
def test_post_eval_problems_are_only_logged(engine, setup, warning):
    if setup:
        tk.engine_eval(engine, setup)
    tk.sidefx_set_hook(engine, "post", "post2")
    assert tk.sidefx_eval_with_hooks(engine, "u", 1, "3") == "3"
    logs = records()
    assert len(logs) == 1
    level, target, text = logs[0]
    assert (level, target) == ("warn", "brumo_core::corehost") and text.startswith(warning)


def test_connection_hooks_run_in_a_frame_of_the_connection(engine):
    tk.engine_eval(engine, "open:{[u;h] set[`opened; (u;h;this.user;this.h)]}")
    tk.sidefx_set_hook(engine, "open", "open")
    tk.sidefx_run_conn_hook(engine, "open", "bob", 3)
    assert var(engine, "opened") == ["bob", 3, "bob", 3]
    tk.sidefx_run_conn_hook(engine, "close", "bob", 3)  # no hook: nothing happens
    tk.sidefx_set_hook(engine, "close", "gone")
    tk.sidefx_run_conn_hook(engine, "close", "bob", 3)
    tk.engine_eval(engine, 'open:{[u;h] raise "x"}')
    tk.sidefx_run_conn_hook(engine, "open", "bob", 3)
    assert [t for _, _, t in records()] == [
        "conn-close hook 'gone' is not defined; skipping",
        "conn-open hook 'open' failed (ignored): Err: \"x\"",
    ]


def test_the_bad_message_hook_reports_whether_it_handled_the_message(engine):
    assert tk.sidefx_run_bad_msg_hook(engine, 1, "corrupt", None) is False
    assert records() == []
    tk.sidefx_set_hook(engine, "bad", "bad")
    # Not defined, not a function, or failing: the message was not handled.
    assert tk.sidefx_run_bad_msg_hook(engine, 1, "corrupt", None) is False
    tk.engine_eval(engine, "bad:1")
    assert tk.sidefx_run_bad_msg_hook(engine, 1, "corrupt", None) is False
    tk.engine_eval(engine, 'bad:{[i;t;b] raise "no"}')
    assert tk.sidefx_run_bad_msg_hook(engine, 1, "corrupt", None) is False
    assert [t for _, _, t in records()] == [
        "bad-msg hook 'bad' is not defined; skipping",
        "bad-msg hook 'bad' is not a function; skipping",
        "bad-msg hook 'bad' failed (ignored): Err: \"no\"",
    ]
    tk.engine_eval(engine, "bad:{[i;t;b] set[`seen; (i;t;b;this.h)]}")
    assert tk.sidefx_run_bad_msg_hook(engine, 9, "corrupt", None) is True
    assert var(engine, "seen") == [9, "corrupt", None, 0]
    assert tk.sidefx_run_bad_msg_hook(engine, 9, "corrupt", b"\x00\xff") is True
    bytes_ = var(engine, "seen")[2]
    assert bytes_[:3] == ("series", "bytes", "u8s") and len(bytes_[3]) == 2


def test_hook_slots_from_python():
    h = corehost.HostCore()
    for kind in ["pre_eval", "post_eval", "on_conn_open", "on_conn_close", "on_bad_msg"]:
        assert getattr(h, f"get_{kind}_hook")() is None
        getattr(h, f"set_{kind}_hook")("f")
        assert getattr(h, f"get_{kind}_hook")() == "f"
        getattr(h, f"set_{kind}_hook")("")
        assert getattr(h, f"get_{kind}_hook")() is None
        getattr(h, f"set_{kind}_hook")("g")
        getattr(h, f"clear_{kind}_hook")()
        assert getattr(h, f"get_{kind}_hook")() is None
