"""Passwords in handle addresses never show in errors, reports or log
records: they read "***" wherever an address is echoed."""
import subprocess
import sys
import textwrap

import pytest

import corehost
from net_support import free_port
from timeout_support import scaled

SECRET = "s3cret"


@pytest.fixture(autouse=True)
def no_token(monkeypatch):
    monkeypatch.delenv("BRUMO_IPC_TOKEN", raising=False)


def error_text(engine, source):
    with pytest.raises(corehost.BrumoError) as info:
        engine.eval(source, "t.bru")
    return str(info.value)


@pytest.mark.parametrize(
    "address, shown",
    [
        ("q://127.0.0.1:{port}:alice:s3cret", "q://127.0.0.1:{port}:alice:***"),
        ("brumo://127.0.0.1:{port}:alice:s3:cr@et:s3cret", "brumo://127.0.0.1:{port}:alice:***"),
        ("q://alice:s3cret@127.0.0.1:{port}", "q://alice:***@127.0.0.1:{port}"),
        ("tcp://127.0.0.1:{port}:alice:s3cret", "got 'tcp://127.0.0.1:{port}:alice:***'"),
    ],
)
def test_failed_open_masks_the_password(engine, address, shown):
    # Nothing listens on the port: the open fails and its error quotes the
    # source line.
    port = free_port()
    text = error_text(engine, f'.handle.open("{address.format(port=port)}")')
    assert SECRET not in text and "cr@et" not in text
    assert shown.format(port=port) in text


def test_usage_text_and_file_addresses_are_left_alone(engine, tmp_path):
    text = error_text(engine, '.handle.open("h:1")')
    assert "- 'q://host:port[:user:password]'\n- 'brumo://host:port[:user:password]'" in text
    path = f"{tmp_path}/a:b:c:d/log"
    assert path in error_text(engine, f'.handle.open("file://{path}")')


def test_caret_points_past_a_masked_address(engine):
    text = error_text(engine, f's: "q://h:1:alice:{SECRET}{SECRET}"; rtxt(1)')
    line, caret = text.split("\n")[2:4]
    assert line == 's: "q://h:1:alice:***"; rtxt(1)'
    assert caret.index("^") == line.index("rtxt")


def test_syntax_report_masks_the_line_and_tokens(engine):
    text = error_text(engine, f'x: "q://h:1:alice:{SECRET}" 1 +')
    assert SECRET not in text and 'x: "q://h:1:alice:***" 1 +' in text


def test_log_records_mask_the_password():
    # A fresh interpreter: the log bridge is set up by its first engine.
    script = textwrap.dedent(f"""
        import logging, corehost
        seen = []
        class Keep(logging.Handler):
            def emit(self, record):
                seen.append(record.getMessage())
        logging.getLogger("brumo_op").addHandler(Keep(logging.DEBUG))
        logging.getLogger("brumo_op").setLevel(logging.DEBUG)
        corehost.HostCore().eval('.log.warn("retrying q://h:1:alice:{SECRET} and q://bob:{SECRET}@h:2")', "")
        print(seen)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=scaled(60))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "['retrying q://h:1:alice:*** and q://bob:***@h:2']"
