"""Work on another thread whose result the caller takes later: reads and summaries that run
beside a native call holding no interpreter lock.

    >>> summary = Background(lambda: sum(range(10)), "quendix-sum")
    >>> summary.result()
    45
"""

from __future__ import annotations

import threading
from collections.abc import Callable

__all__ = ["Background"]


class Background[T]:
    """``work()`` started at once on a daemon thread: Ctrl-C on the main thread does not wait for
    it (it only reads or computes, and ends with the process).

    Parameters
    ----------
    work
        What to run.
    name
        The thread's name.
    """

    def __init__(self, work: Callable[[], T], name: str) -> None:
        self._value: T | None = None
        self._failure: BaseException | None = None
        self._thread = threading.Thread(target=self._run, args=(work,), name=name, daemon=True)
        self._thread.start()

    def _run(self, work: Callable[[], T]) -> None:
        try:
            self._value = work()
        except BaseException as exc:  # noqa: BLE001 - raised on the caller's thread by result
            self._failure = exc

    def result(self) -> T:
        """What ``work()`` returned, once it has.

        Raises
        ------
        BaseException
            What ``work()`` raised.
        """
        self._thread.join()
        if self._failure is not None:
            raise self._failure
        return self._value  # type: ignore[return-value]
