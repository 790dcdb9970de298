"""Types of the corehost module: the HostCore engine and its exception classes."""

import datetime
from collections.abc import Mapping, Sequence
from typing import Any, TypeAlias, final

import polars as pl

# What a Python object may be when it goes into the engine (set_var, fn_call,
# upsert, insert): a str becomes a symbol, bytes a text, a list or tuple a
# list, a dict with str keys a dictionary; a datetime must be in UTC.
_Value: TypeAlias = (
    bool
    | int
    | float
    | str
    | bytes
    | None
    | datetime.date
    | datetime.time
    | datetime.timedelta
    | pl.Series
    | pl.DataFrame
    | Sequence[_Value]
    | Mapping[str, _Value]
)

# Names of columns or users: a list (or tuple) of str, never a bare str.
_Names: TypeAlias = list[str] | tuple[str, ...]

# What comes back: bool, int, float, bytes (texts), str (symbols), None,
# date, time and datetime (in UTC), timedelta, polars Series, DataFrame and
# LazyFrame, lists and dicts of these; functions and matrices as their text.
_Result: TypeAlias = Any

class BrumoError(RuntimeError): ...
class BrumoParseError(BrumoError): ...
class BrumoEvalError(BrumoError): ...
class PartitionError(BrumoError): ...
class TypeMismatchError(BrumoError): ...
class NameError(BrumoError): ...  # noqa: A001 - the module's own class, not the built-in
class SerializationError(BrumoError): ...

@final
class HostCore:
    """The brumo evaluation engine (mirrors the engine's `HostCore`)."""

    def __new__(
        cls,
        debug: bool = False,
        lazy: bool = False,
        tarvik: bool = False,
        job_interval: int = 0,
        memory_limit: float = 0.0,
    ) -> HostCore: ...

    # Evaluation and variables
    def eval(self, source: str, src_path: str) -> _Result:
        """Evaluate a Brumo or Tarvik expression string (same as the REPL)."""
    def fn_call(self, func: str, args: list[_Value]) -> _Result:
        """Call a registered engine function by name with positional arguments."""
    def get_var(self, id: str) -> _Result:
        """Retrieve a variable by name, converted to a Python object."""
    def set_var(self, id: str, value: _Value) -> None:
        """Set or overwrite a variable in the engine."""
    def has_var(self, id: str) -> bool:
        """Return `True` if the variable exists."""
    def del_var(self, id: str) -> _Result:
        """Delete a variable and return its last value."""

    # Tables
    def upsert(self, id: str, value: _Value) -> int:
        """Append rows to an existing DataFrame variable, or create it."""
    def insert(self, id: str, value: _Value, by: _Names) -> int:
        """Insert rows into a DataFrame variable, deduplicating by `by` columns."""
    def drain(self, id: str) -> pl.DataFrame:
        """Atomically take the accumulated DataFrame for a variable and reset it
        to a 0-row frame with the same schema."""
    def stats(self) -> dict[str, Any]:
        """Return engine statistics as a Python dict."""
    def list_vars(self, pattern: str) -> pl.DataFrame:
        """List variables as a polars DataFrame, filtered by name prefix."""
    def get_displayed_vars(self) -> dict[str, str]:
        """Return a `{name: display_string}` dict for all variables."""

    # Sources
    def import_source_path(self, relative: str, path: str) -> _Result:
        """Import and evaluate a source file from the filesystem."""
    def set_source(self, path: str, src: str) -> int:
        """Register an in-memory source string under the given logical path."""
    def get_source(self, index: int) -> tuple[str, str]:
        """Retrieve a registered source by index as a `(path, source)` tuple."""
    def parse_cache_len(self) -> int:
        """Return the number of entries in the LRU parse cache."""

    # Hooks
    def set_pre_eval_hook(self, name: str) -> None:
        """Register a pre-eval hook for inbound IPC requests."""
    def clear_pre_eval_hook(self) -> None:
        """Clear the pre-eval hook."""
    def get_pre_eval_hook(self) -> str | None:
        """Return the registered pre-eval hook name, if any."""
    def set_post_eval_hook(self, name: str) -> None:
        """Register a post-eval audit hook for inbound IPC requests."""
    def clear_post_eval_hook(self) -> None:
        """Clear the post-eval hook."""
    def get_post_eval_hook(self) -> str | None:
        """Return the registered post-eval hook name, if any."""
    def set_on_conn_open_hook(self, name: str) -> None:
        """Register an inbound IPC conn-open hook."""
    def clear_on_conn_open_hook(self) -> None:
        """Clear the inbound IPC conn-open hook."""
    def get_on_conn_open_hook(self) -> str | None:
        """Return the registered conn-open hook name, if any."""
    def set_on_conn_close_hook(self, name: str) -> None:
        """Register an inbound IPC conn-close hook."""
    def clear_on_conn_close_hook(self) -> None:
        """Clear the inbound IPC conn-close hook."""
    def get_on_conn_close_hook(self) -> str | None:
        """Return the registered conn-close hook name, if any."""
    def set_on_bad_msg_hook(self, name: str) -> None:
        """Register a bad-message hook for corrupt/apply-failed frames."""
    def clear_on_bad_msg_hook(self) -> None:
        """Clear the bad-message hook."""
    def get_on_bad_msg_hook(self) -> str | None:
        """Return the registered bad-message hook name, if any."""

    # Tick counters and settings
    def get_tick_count(self, index: int = 0) -> int:
        """Return the tick counter at the given index (default 0)."""
    def tick(self, index: int = 0, inc: int = 1) -> int:
        """Increment the tick counter at `index` by `inc` and return the updated value."""
    def set_tick_count(self, index: int = 0, value: int = 0) -> int:
        """Set the tick counter at `index` to an absolute `value` and return it."""
    def is_lazy_mode(self) -> bool:
        """Return `True` if lazy evaluation mode is enabled."""
    def is_repl_use_brumo_syntax(self) -> bool:
        """Return `True` if the engine uses Brumo syntax (not Tarvik)."""
    def set_subscriber_queue_max(self, n: int) -> None:
        """Set max outbound queue depth for Publishing subscribers (`0` = off)."""
    def set_eval_timeout_ms(self, ms: int) -> None:
        """Set inbound IPC eval wall-clock timeout in milliseconds (`0` = off)."""
    def eval_timeout_ms(self) -> int:
        """Return the inbound IPC eval timeout in milliseconds (`0` = off)."""
    def set_jobs_deactivate_on_error(self, enabled: bool) -> None:
        """Enable or disable deactivating scheduled jobs after a fire error."""
    def jobs_deactivate_on_error(self) -> bool:
        """Return whether jobs are deactivated after a fire error."""

    # Network, jobs and partitioned tables
    def start_tcp_listener(self, port: int, remote: bool = False, users: _Names = ...) -> None:
        """Start a TCP listener on `port` in a background thread."""
    def stop_tcp_listener(self) -> None:
        """Stop the TCP accept loop and release the listen port. Idempotent."""
    def list_handle(self) -> pl.DataFrame:
        """Return a DataFrame listing all active handles."""
    def shutdown(self) -> None:
        """Shut down the engine: stop the TCP listener and force-close all handles."""
    def add_at_time(self, fn_name: str, start_time: datetime.datetime, description: str | None) -> int:
        """Schedule a registered tarvik function to fire at `start_time` on the job thread."""
    def load_par_df(self, hdb_path: str) -> None:
        """Load a partitioned database from the given directory."""
    def clear_par_df(self) -> None:
        """Remove all loaded partitioned DataFrames from memory."""
    def table_count(self) -> int:
        """Return the number of partitioned tables currently loaded."""
    def query_plan(self, query: str, hdb_path: str) -> str:
        """Return the query plan of the dataframe engine as a string, without executing the query."""
