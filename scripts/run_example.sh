#!/usr/bin/env bash
# Sets everything up, then runs the main job on the shipped example: a
# three-commodity instance generated from examples/netgen_small.min, written
# to out/ and summarised.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p out
.venv/bin/python - <<'PY'
import quendix

instance = quendix.load_min_instance("examples/netgen_small.min")
print(f"loaded {len(instance.nodes)} nodes, {len(instance.edges)} arcs, "
      f"{instance.num_parallel_arc_pairs} parallel pairs")
data = quendix.generate_multi_commodity_data(instance, 3, 2, randomize_caps=True, randomize_costs=True,
                                             cap_zero=True, cap_zero_param=0.1, seed=7)
h = quendix.compute_commodity_demand_heterogeneity(data.supply_partition, instance.supplies)
quendix.save_multi_commodity_instance("out/netgen_small_k3.mcf", instance, data)
parsed = quendix.load_multi_commodity_instance("out/netgen_small_k3.mcf")
print(f"wrote out/netgen_small_k3.mcf: K={parsed.num_commodities}, heterogeneity {h:.3f}, "
      f"{sum(c.count(0) for c in parsed.commodity_capacities.values())} closed (arc, commodity) pairs")
PY
