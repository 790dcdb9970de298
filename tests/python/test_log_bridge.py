"""The engine's log records reach Python's logging: one logger per target,
the facade's level following the loggers, records from engine threads
delivered too. Each case runs in a fresh interpreter, where no test sink has
been installed before the first engine."""
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import logging, socket, struct, sys, time
import corehost

class Keep(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []
    def emit(self, record):
        self.records.append((record.name, record.levelname, record.getMessage()))

keep = Keep()
logging.getLogger("brumo_core").addHandler(keep)
logging.getLogger("brumo_op").addHandler(keep)

def wait_for(check, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.01)
    return False
"""


def run_script(body, timeout=60):
    script = PRELUDE + textwrap.dedent(body)
    env = dict(os.environ)
    env.pop("BRUMO_IPC_TOKEN", None)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout, env=env)
    assert done.returncode == 0, done.stderr
    return done


def test_records_of_each_level_reach_their_logger_in_order():
    run_script("""
        logging.getLogger("brumo_op").setLevel(logging.DEBUG)
        e = corehost.HostCore()
        for level in ("debug", "info", "warn", "error"):
            assert e.eval(f'.log.{level}("{level} text")', "") is None
        assert keep.records == [
            ("brumo_op.logger", "DEBUG", "debug text"),
            ("brumo_op.logger", "INFO", "info text"),
            ("brumo_op.logger", "WARNING", "warn text"),
            ("brumo_op.logger", "ERROR", "error text"),
        ], keep.records
    """)


def test_the_engine_targets_map_to_dotted_logger_names():
    run_script("""
        logging.getLogger("brumo_core").setLevel(logging.INFO)
        corehost.HostCore(memory_limit=10)
        assert [(n, l) for n, l, t in keep.records if t.startswith("memory limit")] == [
            ("brumo_core.corehost", "INFO")], keep.records
    """)


@pytest.mark.parametrize(
    "configure, shown",
    [
        ("", ["warn", "error"]),  # the root logger's WARNING
        ("logging.getLogger('brumo_op.logger').setLevel(logging.DEBUG)", ["debug", "info", "warn", "error"]),
        ("logging.getLogger('brumo_op').setLevel(logging.ERROR)", ["error"]),
        ("logging.disable(logging.CRITICAL)", []),
    ],
)
def test_the_level_filter_of_the_loggers_is_respected(configure, shown):
    run_script(f"""
        e = corehost.HostCore()
        {configure}
        for level in ("debug", "info", "warn", "error"):
            e.eval(f'.log.{{level}}("{{level}}")', "")
        assert [t for n, l, t in keep.records] == {shown!r}, keep.records
    """)


def test_the_facade_level_follows_the_loggers_so_unread_texts_are_not_built():
    run_script("""
        import corehost_testkit as tk
        e = corehost.HostCore()
        assert tk.sidefx_log_level() == "warn"
        logging.getLogger("brumo_core.utils").setLevel(logging.DEBUG)
        e.eval("1", "")
        assert tk.sidefx_log_level() == "debug"
        logging.disable(logging.CRITICAL)
        e.eval("1", "")
        assert tk.sidefx_log_level() is None
        logging.disable(logging.NOTSET)
        logging.getLogger("brumo_core.utils").setLevel(logging.NOTSET)
        e.eval("1", "")
        assert tk.sidefx_log_level() == "warn"
    """)


def test_records_from_a_job_thread_arrive_while_python_waits():
    run_script("""
        e = corehost.HostCore(job_interval=20)
        e.eval('f: function() { .log.warn("from the job") }', "")
        e.eval(".job.addAfter(`f, 0D00:00:00.05, `soon)", "")
        # No engine call until the record has come: the delivery thread brings it.
        assert wait_for(lambda: ("brumo_op.logger", "WARNING", "from the job") in keep.records), keep.records
    """)


def test_records_from_a_connection_thread_arrive():
    run_script("""
        e = corehost.HostCore()
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        e.start_tcp_listener(port)
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        sock.sendall(b"\\x06\\x00")
        assert len(sock.recv(1)) == 1
        text = b"raise `boom"
        # An asynchronous q message holding a char vector: its failure is logged.
        body = bytes([10, 0]) + struct.pack("<i", len(text)) + text
        sock.sendall(bytes([1, 0, 0, 0]) + struct.pack("<i", 8 + len(body)) + body)
        assert wait_for(lambda: any(n == "brumo_core.utils" and l == "ERROR" and "boom" in t
                                    for n, l, t in keep.records)), keep.records
        sock.close()
        e.shutdown()
    """)


def test_the_module_adds_no_handler():
    run_script("""
        logging.getLogger("brumo_core").removeHandler(keep)
        logging.getLogger("brumo_op").removeHandler(keep)
        e = corehost.HostCore()
        e.eval('.log.error("x")', "")
        for name in ("brumo_core", "brumo_core.corehost", "brumo_core.utils", "brumo_core.side_effect_fn",
                     "brumo_op", "brumo_op.logger", ""):
            assert logging.getLogger(name or None).handlers == [], name
    """)


def test_records_made_while_the_interpreter_ends_are_dropped_without_a_crash():
    # A job logs every few milliseconds while the process exits.
    for _ in range(3):
        run_script("""
            logging.getLogger("brumo_op").setLevel(logging.DEBUG)
            e = corehost.HostCore(job_interval=1)
            e.eval('f: function() { .log.info("tick") }', "")
            e.eval('.job.add(`f, 2000.01.01D00:00:00, 2100.01.01D00:00:00, 0D00:00:00.001, "often")', "")
            assert wait_for(lambda: len(keep.records) > 3)
        """)
