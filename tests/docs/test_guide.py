"""The language guide under docs/ runs as it is written: every fenced example
is evaluated and the output shown beside it must be what the engine gives.

How the guide marks its examples:
- a block fenced as brumo or tarvik is source text in that syntax; a block
  fenced as shows right after it holds the value of the source's last
  statement as the engine prints it (what `show` prints and `evalc` returns),
  or, when the source fails, the exception's class and message as
  `HostCore.eval(source, "")` raises them;
- a block fenced as python runs as it stands; its shows block is what it
  prints;
- a source block without a shows block must run without an error.
The examples of one page run in order and share, per syntax, one engine
(brumo source in `HostCore()`, tarvik source in `HostCore(tarvik=True)`) and
one Python namespace, in a process and a working directory of the page's
own.

Outputs are compared line by line after tabs are expanded to four columns,
trailing blanks and the terminal colours of error reports are dropped.
"""
import contextlib
import io
import os
import pathlib
import re
import subprocess
import sys

import pytest

import corehost

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs"
PAGES = sorted(GUIDE.glob("*.md"))
BUILTINS_PAGE = GUIDE / "05-builtins.md"

RUNNABLE = ("brumo", "tarvik", "python")
FENCE = re.compile(r"^```(\w*)\s*$")
ANSI = re.compile(r"\x1b\[[0-9;]*m")
RAISED = re.compile(r"^(\w+): ", re.S)


class Example:
    def __init__(self, lang, source, line):
        self.lang, self.source, self.line = lang, source, line
        self.shows = None


def examples(page):
    """The runnable blocks of a page in order, each with the shows block that
    follows it (blank lines between the two are allowed)."""
    found, block, lang, start = [], None, None, 0
    last = None  # the runnable example a shows block may still attach to
    for number, line in enumerate(page.read_text().splitlines(), 1):
        if block is None:
            m = FENCE.match(line)
            if m:
                block, lang, start = [], m.group(1), number
            elif line.strip():
                last = None
            continue
        if line.strip() != "```":
            block.append(line)
            continue
        text = "\n".join(block) + "\n"
        if lang in RUNNABLE:
            last = Example(lang, text, start)
            found.append(last)
        elif lang == "shows":
            assert last is not None and last.shows is None, (
                f"{page.name}:{start}: a shows block must follow a source block"
            )
            last.shows = text
            last = None
        else:
            last = None
        block = None
    assert block is None, f"{page.name}:{start}: unclosed block"
    return found


def normal(text):
    lines = [ANSI.sub("", line).expandtabs(4).rstrip() for line in text.splitlines()]
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines)


class PageRun:
    def __init__(self):
        self.engines = {}
        self.namespace = {"__name__": "guide"}

    def engine(self, lang):
        if lang not in self.engines:
            self.engines[lang] = corehost.HostCore(tarvik=lang == "tarvik")
        return self.engines[lang]

    def run(self, example):
        if example.lang == "python":
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                exec(compile(example.source, f"guide:{example.line}", "exec"), self.namespace)
            return out.getvalue()
        engine = self.engine(example.lang)
        expected = example.shows
        raised = RAISED.match(expected) if expected is not None else None
        if raised and hasattr(corehost, raised.group(1)):
            try:
                engine.eval(example.source, "")
            except corehost.BrumoError as err:
                return f"{type(err).__name__}: {err}"
            return "(no error)"
        if expected is None:
            engine.eval(example.source, "")
            return None
        return engine.fn_call("evalc", [example.source.encode()]).decode()

    def close(self):
        for value in [*self.engines.values(), *self.namespace.values()]:
            if isinstance(value, corehost.HostCore):
                value.shutdown()


def run_page(page):
    """Runs the examples of a page in order; the faults found, each with its
    place."""
    runner, faults = PageRun(), []
    try:
        for example in examples(page):
            where = f"{page.name}:{example.line}"
            try:
                got = runner.run(example)
            except Exception as err:  # noqa: BLE001 - reported with the example's place
                faults.append(f"{where}: {type(err).__name__}: {err}")
                continue
            if example.shows is not None and normal(got) != normal(example.shows):
                faults.append(f"{where}: shows\n{normal(example.shows)}\n--- but gives\n{normal(got)}")
    finally:
        runner.close()
    return faults


@pytest.mark.parametrize("page", PAGES, ids=[p.name for p in PAGES])
def test_page_examples_show_what_the_engine_gives(page, tmp_path):
    """Each page runs in a process of its own, as a reader's program would:
    its engines, threads and log handlers meet nothing of the other tests."""
    env = {k: v for k, v in os.environ.items() if k not in ("BRUMO_SYNTAX", "BRUMO_IPC_TOKEN")}
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(corehost.__file__)),
                                         env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, __file__, str(page)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr


def documented_builtins():
    """The built-ins named in the first column of the reference tables, each
    by its signature `name[params]`."""
    names = set()
    for line in BUILTINS_PAGE.read_text().splitlines():
        first = re.match(r"^\|(.*?)(?<!\\)\|", line)
        if first:
            for span in re.findall(r"`([^`]+)`", first.group(1)):
                names.add(span.replace("\\|", "|").split("[", 1)[0])
    return names


def test_builtin_reference_lists_every_builtin_and_nothing_else():
    listed = corehost.HostCore().list_vars("")
    engine_names = {n for n, b in zip(listed["name"], listed["is_built_in"]) if b}
    documented = documented_builtins()
    assert sorted(engine_names - documented) == [], "built-ins missing from the reference"
    assert sorted(documented - engine_names) == [], "names in the reference that are no built-ins"


LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchors(page):
    """The anchors of a page's headings, as the renderer makes them."""
    found = set()
    for line in page.read_text().splitlines():
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found


def test_links_of_the_guide_and_readme_lead_somewhere():
    readme = GUIDE.parent / "README.md"
    assert "(docs/README.md)" in readme.read_text(), "the README links the guide"
    broken = []
    for page in [readme, *PAGES]:
        for target in LINK.findall(page.read_text()):
            if "://" in target:
                continue
            path, _, anchor = target.partition("#")
            dest = (page.parent / path).resolve() if path else page
            if not dest.is_file() or (anchor and anchor not in anchors(dest)):
                broken.append(f"{page.name}: {target}")
    assert broken == []


if __name__ == "__main__":
    faults = run_page(pathlib.Path(sys.argv[1]))
    print("\n\n".join(faults))
    sys.exit(1 if faults else 0)
