"""``profile.png``: the performance profile of the solvers (Dolan and Moré).

For each solver, the fraction of instances it solved within tau times the best solver's time
on that instance, tau on a log axis. A run that did not solve its instance never counts. With
repeats, an instance's time for a solver is its median over the repeats that solved it.
"""

from __future__ import annotations

import os
import statistics
from collections import defaultdict
from collections.abc import Sequence
from typing import Final

from ..atomic import output_path
from . import solvers
from .results import Row, number

PROFILE_NAME: Final = "profile.png"
# Times below this are taken as this, so that a run of a few microseconds does not make every
# other one look slow by orders of magnitude.
_SMALLEST_TIME: Final = 1e-3
# Colours and dashes that stay apart for the seven solvers a benchmark usually has, and beyond.
_STYLES: Final = ("-", "--", "-.", ":")


def ratios(rows: Sequence[Row]) -> tuple[dict[str, list[float]], int]:
    """Per solver, the ratio of its time to the best one on every instance (inf where it did not
    solve it); and the number of instances."""
    times: dict[tuple[str, str], list[float]] = defaultdict(list)
    names: list[str] = []
    instances: list[str] = []
    for row in rows:
        if row["solver"] not in names:
            names.append(row["solver"])
        if row["sha256"] not in instances:
            instances.append(row["sha256"])
        seconds = number(row, "seconds")
        if row["status"] in solvers.SOLVED and seconds is not None:
            times[(row["sha256"], row["solver"])].append(max(seconds, _SMALLEST_TIME))
    result: dict[str, list[float]] = {name: [] for name in names}
    for instance in instances:
        solved = {name: statistics.median(times[(instance, name)]) for name in names if times.get((instance, name))}
        best = min(solved.values(), default=None)
        for name in names:
            result[name].append(solved[name] / best if best is not None and name in solved else float("inf"))
    return result, len(instances)


def draw(rows: Sequence[Row], path: str | os.PathLike[str]) -> None:
    """Draws the profile of ``rows`` into the PNG file ``path`` (written atomically)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    by_solver, count = ratios(rows)
    finite = [r for values in by_solver.values() for r in values if r != float("inf")]
    largest = max([2.0, *finite]) * 1.5
    figure, axes = plt.subplots(figsize=(9, 5.5), dpi=110, layout="constrained")
    palette = plt.get_cmap("tab10")
    colours = [palette(i) for i in range(10)]
    for i, (name, values) in enumerate(sorted(by_solver.items(), key=lambda item: -sum(
            v != float("inf") for v in item[1]))):
        points = sorted(v for v in values if v != float("inf"))
        taus = [1.0, *points, largest]
        fractions = [sum(v <= tau for v in points) / max(count, 1) for tau in taus]
        axes.step(taus, fractions, where="post", label=f"{name} ({len(points)}/{count})", linewidth=2,
                  color=colours[i % len(colours)], linestyle=_STYLES[(i // len(colours) + i) % len(_STYLES)])
    axes.set_xscale("log")
    axes.set_xlim(1.0, largest)
    axes.set_ylim(-0.02, 1.02)
    axes.set_xlabel("τ: time within τ × the best solver's time on the instance")
    axes.set_ylabel("fraction of instances solved")
    axes.set_title(f"Performance profile, {count} instance{'s' if count != 1 else ''}")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(loc="center left", bbox_to_anchor=(1.01, 0.5), title="solver (solved)", frameon=False)
    with output_path(path) as temporary:
        figure.savefig(temporary, format="png")
    plt.close(figure)
