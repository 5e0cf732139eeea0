// Docstrings of the module functions. Each begins with the signature line the
// interpreter turns into __text_signature__.
#pragma once

namespace quendix::docs {

// CPython recognises the signature only if the text starts with the function's own name and an
// opening parenthesis, and the closing one is followed by the -- line and a blank line. Otherwise
// __text_signature__ is None and the raw line stays in __doc__. The array has static storage
// because a PyMethodDef keeps only the pointer to its text. IOError is Python's alias of OSError,
// the type the wrapper in functions.cpp raises.
inline constexpr const char load_min_instance[] =
    "load_min_instance(path)\n--\n\nLoads a single-commodity network instance from a DIMACS .min "
    "file.\n\nArgs:\n    path (str): The filesystem path to the .min file.\n\nReturns:\n    NetworkInstance: "
    "An object containing information on the min-cost flow instance.\n\nRaises:\n    IOError: If the file "
    "cannot be read or the format is invalid.";

// Neither parameter shows a default because the row in functions.cpp requires both. Parameter
// names and order have to match UniformArgs there, since this text is what help() and
// inspect.signature() report.
inline constexpr const char split_supplies_uniform[] =
    "split_supplies_uniform(data, num_commodities)\n--\n\nPartitions nodal supply/demand into K commodities "
    "using a uniform distribution.\n\nArgs:\n    data (Dict[int, int]): A mapping of node IDs to their total "
    "supply/demand.\n    num_commodities (int): The number of commodities.\n\nReturns:\n    Dict[int, "
    "List[int]]: A mapping where each node ID points to a list of the commodity supplies/demands";

// Here seed has no default, unlike in the beta-binomial split: the row in functions.cpp requires
// all three arguments. Writing a default into this line would not make the argument optional.
inline constexpr const char split_supplies_spread[] =
    "split_supplies_spread(data, num_commodities, seed)\n--\n\nPartitions nodal supply/demand into K "
    "commodities using a spread distribution.\n\nArgs:\n    data (Dict[int, int]): A mapping of node IDs to "
    "their total supply/demand.\n    num_commodities (int): The number of commodities.\n    seed (int): "
    "Seed.\n\nReturns:\n    Dict[int, List[int]]: A mapping where each node ID points to a list of the "
    "commodity supplies/demands.";

// The 3.0 and 42 in the signature line are tied to GeneratorSettings by static_asserts in
// functions.cpp, which is why this text must be constexpr. The description repeats 3.0, so change
// both places together with the setting.
inline constexpr const char split_supplies_beta_binomial[] =
    "split_supplies_beta_binomial(data, num_commodities, concentration_param=3.0, seed=42)\n--\n\nPartitions "
    "nodal supply/demand into K commodities using a beta-binomial distribution.\n\nArgs:\n    data "
    "(Dict[int, int]): A mapping of node IDs to the total supply/demand.\n    num_commodities (int): The "
    "number of commodities.\n    concentration_param (float): Concentration parameter for Beta-Binomial "
    "distribution. Defaults to 3.0.\n    seed (int): Seed.\n\nReturns:\n    Dict[int, List[int]]: A mapping "
    "where each node ID points to a list of the commodity supplies / demands.";

// By the definition given here, with two commodities a node split as [5, 5] has shares (0.5, 0.5)
// and distance 0, while [10, 0] has shares (1, 0) and distance (0.5 + 0.5) / 2 = 0.5.
inline constexpr const char compute_commodity_demand_heterogeneity[] =
    "compute_commodity_demand_heterogeneity(partition, original)\n--\n\nComputes the commodity-demand "
    "heterogeneity H(B) of a given partition.\n\nThe metric is defined as the average total variation "
    "distance between the commodity-share vector of each active node and the uniform distribution.\nIts "
    "value lies in [0, 1].\n\nArgs: \n    partition (Dict[int, List[int]]): Mapping from node ID to "
    "commodity demands.\n    original (Dict[int, int]): Original single-commodity demands.\n\nReturns:\n    "
    "float: Commodity-demand heterogeneity in [0,1].";

// The signature runs over several adjacent literals that the compiler joins, so the space at the
// end of a piece is part of the text. Its ten defaults each have a static_assert in functions.cpp,
// and the three parameters before them are required. The method numbers are part of the Python
// interface: the wrapper casts the integer to SplitMethod, so they have to agree with that enum.
inline constexpr const char generate_multi_commodity_data[] =
    "generate_multi_commodity_data(instance, num_commodities, method, randomize_caps=False, cap_a=0.8, "
    "cap_b=1.0, randomize_costs=False, cost_a=0.8, cost_b=1.2, concentration_param=3.0, cap_zero=False, "
    "cap_zero_param=0.0, seed=42)\n--\n\nGenerates a full multi-commodity dataset from a single-commodity "
    "instance.\n\nThis function handles the partitioning of supplies and the optional randomization of\narc "
    "capacities and costs across commodities.\n\nArgs:\n    instance (NetworkInstance): The base "
    "single-commodity network.\n    num_commodities (int): The number of commodities.\n    method (int): "
    "Partitioning method. 0 = Spread, 1 = Uniform, 2 = Beta-Binomial.\n    randomize_caps (bool, optional): "
    "If True, varies capacities per commodity. Default to False.\n    cap_a (float, optional): Lower "
    "multiplier for capacity randomization. Defaults to 0.8.\n    cap_b (float, optional): Upper multiplier "
    "for capacity randomization. Defaults to 1.0.\n    randomize_costs (bool, optional): If True, varies "
    "costs per commodity. Defaults to False.\n    cost_a (float, optional): Lower multiplier for cost "
    "randomization. Defaults to 0.8.\n    cost_b (float, optional): Upper multiplier for cost randomization. "
    "Defaults to 1.2.\n    concentation_param (float, optional): Concentration parameter for Beta-Binomial "
    "distribution. Defaults to 3.0.\n    cap_zero (bool, optional): If True, set a fraction of individual "
    "capacities to zero. Defaults to False.\n    cap_zero_param (float, optional): Fraction of arcs excluded "
    "per commmodity. Defaults to 0.0.\n    seed (int, optional): Seed.\n\nIf cap_zero is True and "
    "cap_zero_param > 0, at least one arc per commodity is excluded.\n\nReturns:\n    MultiCommodityData: "
    "The generated multi-commodity data.";

// There is no Returns section because the wrapper returns None on success. The order is path,
// instance, data, and SaveArgs in functions.cpp has to keep it for positional calls.
inline constexpr const char save_multi_commodity_instance[] =
    "save_multi_commodity_instance(path, instance, multi_data)\n--\n\nExports a multi-commodity instance to "
    "a DIMACS-formatted file.\n\nUses a specialized hybrid format that compresses non-randomized arc data "
    "while allowing\nexpanded per-commodity values when necessary.\n\nArgs:\n    path (str): Export "
    "destination path.\n    instance (NetworkInstance): The base network topology.\n    multi_data "
    "(MultiCommodityData): The multi-commodity data.\n";

// This is the reading side of save_multi_commodity_instance, so a change to the file format
// concerns both texts.
inline constexpr const char load_multi_commodity_instance[] =
    "load_multi_commodity_instance(path)\n--\n\nLoads and parses a multi-commodity DIMACS file into a "
    "multicommodity-instance.\n\nThis function reads the specialized DIMACS format generated by this "
    "package.\nIt reconstructs the multicommodity instance.\n\nArgs:\n    path (str): The filesystem path to "
    "the multi-commodity .min file.\n\nReturns:\n    ParsedMulticommodityInstance: An object containing "
    "multi-commodity data.\n\nRaises:\n    RuntimeError: If the file header is inconsistent or the arc data "
    "is malformed.\n    IOError: If the file cannot be accessed.";

// The order of the result, incoming before outgoing, is fixed by in_out_tuple in functions.cpp;
// swapping it there would silently exchange the two maps for callers that unpack the tuple.
inline constexpr const char get_adjacency_mapping[] =
    "get_adjacency_mapping(nodes, edges)\n--\n\nCreates adjacency mapping from nodes and edges.\n\nArgs: \n  "
    "  nodes (List[int]): List of node IDs.\n    edges (List[int, int]): List of edges.\n\nReturns:\n    "
    "Tuple[Dict[int, List[int]], Dict[int, List[int]]]: Incoming and outgoing.";

// The third number keeps parallel arcs apart: (1, 2, 0) and (1, 2, 1) are different triples,
// though both are the pair (1, 2) in the adjacency form. The result order is the same as for
// get_adjacency_mapping.
inline constexpr const char get_incidence_mapping[] =
    "get_incidence_mapping(nodes, edges)\n--\n\nCreates the incidence mapping of the graph.\n\nArgs:\n    "
    "nodes (List[int]): List of node IDs.\n    edges (List[Tuple[int, int, int]]): List of `(tail, head, "
    "index)` triples.\n\nReturns:\n    Tuple[Dict[int, List[Tuple[int, int, int]]], Dict[int, "
    "List[Tuple[int, int, int]]]]: Incoming and outgoing \narc lists per node.";

// The $ marks self for inspect, which then leaves it out of the signature of a bound method. This
// text is for a method, so it has no row in the function table. Arcs (1, 2, 0) and (1, 2, 1) give
// the pair (1, 2) twice.
inline constexpr const char topology[] =
    "topology($self)\n--\n\nReturns the topology-only view `(tail, head)` for "
    "`get_adjacency_mapping`.\nParallel arcs are preserved; the parallel index is dropped.";

}  // namespace quendix::docs
