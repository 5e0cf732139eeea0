"""The errors of making instance files. Every one is a ValueError with a message for a person
and, where the message's own words would not say what to do, a ``hint``; the command line
prints both and names its options where the message speaks of a setting."""

from __future__ import annotations

__all__ = ["GenerationError", "SeedListRefused", "SameInstanceForEverySeed", "RoomError", "InputUnfit",
           "InstanceFailed"]


class GenerationError(ValueError):
    """A run of instances that cannot be made as asked."""

    def __init__(self, message: str, hint: str | None = None) -> None:
        super().__init__(message)
        self.hint = hint


class SeedListRefused(GenerationError):
    """A seed or seed list outside 0 to 2^64 - 1, or not naming each seed once; ``field`` is
    ``seed`` or ``seeds``."""

    def __init__(self, field: str, message: str) -> None:
        super().__init__(message)
        self.field = field


class SameInstanceForEverySeed(GenerationError):
    """Several seeds with settings that use no randomness: every file would be the same."""


class RoomError(GenerationError):
    """The run cannot fit in the memory or on the disk."""


class InputUnfit(GenerationError):
    """The input or the output cannot serve (a zeroing with no arc to close, an output that is
    the input)."""


class InstanceFailed(GenerationError):
    """One instance could not be made; ``path`` and ``seed`` say which, ``__cause__`` why."""

    def __init__(self, path: str, seed: int, message: str, hint: str | None = None) -> None:
        super().__init__(f"cannot make {path} (seed {seed}): {message}", hint)
        self.path = path
        self.seed = seed
