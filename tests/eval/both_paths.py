"""Programs that must give the same on the compiled forms and on the tree
walker. Each runs three times on a fresh engine: with `{T}` removed, so
that the compiled forms take what they can; with `{T}` standing for a
statement they hand to the tree walker (`z: "t"`) at the start of the
function body or loop; and with `{T}` removed on the tree walker alone.
All three must agree on the value (of the same types, dictionaries in the
same key order) or on the error's kind and message."""
from engine_support import new_engine, plain, tree_walker

TREE = 'z: "t"; '


def comparable(value):
    """Lists item by item, dictionaries as (key, value) pairs in order,
    series and frames in plain form."""
    if isinstance(value, dict):
        return [(key, comparable(item)) for key, item in value.items()]
    if isinstance(value, list):
        return [comparable(item) for item in value]
    return plain(value)


def outcome(engine, program):
    """("value", the comparable value) or (error class name, the message's last line)."""
    try:
        return ("value", comparable(engine.eval(program, "")))
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return (type(error).__name__, str(error).split("\n")[-1])


def typed(outcome_):
    """The outcome with every atom as its type and text: 1 and 1.0 differ,
    and a NaN is the same as another."""
    if isinstance(outcome_, (list, tuple)):
        return type(outcome_).__name__, [typed(item) for item in outcome_]
    return type(outcome_).__name__, repr(outcome_)


def on_both_paths(program, setup=None, tarvik=True):
    """The agreed outcome of program. setup prepares each engine first:
    source text to evaluate, or a function given the engine."""

    def run(text):
        engine = new_engine(tarvik=tarvik)
        if callable(setup):
            setup(engine)
        elif setup:
            engine.eval(setup, "")
        return outcome(engine, text)

    compiled = run(program.replace("{T}", ""))
    with_text = run(program.replace("{T}", TREE))
    with tree_walker():
        walked = run(program.replace("{T}", ""))
    assert typed(compiled) == typed(walked) == typed(with_text), program
    return compiled
