"""Texts the commands show: what the generator does in words, and small number formats."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Final

from quendix_tools.messages import format_bytes

if TYPE_CHECKING:
    # Imported where a list is summarised: `generate` builds its parser from this module before it
    # starts reading its input, and numpy's import would come first.
    import numpy as np

__all__ = ["GENERATE_EPILOG", "format_counts", "format_bytes"]

GENERATE_EPILOG: Final = """\
methods (how each node's supply or demand is split into K parts):
  spread         K-1 cut points drawn uniformly on 0..|supply|; the gaps are the parts
  uniform        equal parts; the remainder goes one unit at a time, round robin over the
                 commodities across nodes; draws no random numbers
  beta-binomial  stick-breaking: each commodity in turn takes a Beta(C, (K-1-k)C) share of
                 what is left, drawn binomially; small C piles the supply onto few
                 commodities, large C splits it evenly
  Every method then moves single units between commodities until each commodity's supply
  equals its demand (when the input's supplies balance).

randomized values:
  A capacity drawn per commodity lies in [A*up, B*up) and is rounded up, then raised to at
  least 1: an arc of capacity 0 gets 1 for every commodity, but its shared capacity (up)
  stays 0, so it stays closed and the summaries count it as closed. A cost lies in
  [A*cost, B*cost), rounded up; a non-zero cost is raised to at least 1, so every negative
  cost becomes 1; a zero cost stays 0. With A = B every value is A times the input's;
  multipliers must not be negative, and a band whose B times the input's largest capacity or
  cost leaves the 64-bit range is refused. generate warns when the input holds such arcs.

the output file:
  "p min N M K caps costs method zeroing fraction seed", then "n node total d_0 .. d_K-1"
  per node with a supply, then "a tail head low up <capacities> <costs>" per arc: low and up
  are the arc's lower and upper bound from the .min file (up is the capacity all commodities
  share), then one capacity and one cost, or K of each where they vary per commodity. The
  problem line reads "p min" as in the input.

heterogeneity (printed per file): the mean, over nodes with a supply or demand, of the
  distance between the node's commodity shares and an even split (total variation scaled to
  0..1): 0 when every node splits evenly, 1 when every node puts all into one commodity.
"""

# Per-commodity lists longer than this are summarised as min..max in one-line output.
_LONGEST_LISTED: Final = 8


def format_counts(counts: Sequence[int] | np.ndarray) -> str:
    import numpy as np

    values = np.asarray(counts)
    if values.size <= _LONGEST_LISTED:
        return "[" + ", ".join(str(int(v)) for v in values) + "]"
    return f"{int(values.min())}..{int(values.max())} (mean {float(values.mean()):.1f})"
