"""Families of instances: a TOML suite file, the plan of files it makes, the runner (a local
pool of workers or a Dask cluster), the manifest that records every file, and the check of a
copy against its manifest.

Examples
--------
>>> from quendix_tools.suite.file import read_suite
>>> from quendix_tools.suite.plan import plan
>>> jobs = plan(read_suite("family.toml"))  # doctest: +SKIP
>>> [job.file_name for job in jobs][:2]  # doctest: +SKIP
['small_k2_spread_s1.mcf', 'small_k2_spread_s2.mcf']
"""

from __future__ import annotations

__all__: list[str] = []
