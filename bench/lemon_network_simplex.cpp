// Peer for bench_solvers.py: reads a DIMACS .min file with LEMON's
// readDimacsMin and solves it with LEMON's NetworkSimplex (64-bit flows and
// costs); prints the read's and the solve's CPU time, the status and the
// optimal cost as JSON.
//
//   g++ -std=c++17 -O2 -o lemon_network_simplex lemon_network_simplex.cpp
//   ./lemon_network_simplex FILE.min
#include <lemon/dimacs.h>
#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

#include <cstdio>
#include <ctime>
#include <fstream>

namespace {
double cpu_since(std::clock_t start) { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.min\n", argv[0]);
        return 2;
    }
    using Graph = lemon::SmartDigraph;
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const std::clock_t read_start = std::clock();
    Graph graph;
    Graph::ArcMap<long long> lower(graph), capacity(graph), cost(graph);
    Graph::NodeMap<long long> supply(graph);
    lemon::readDimacsMin(in, graph, lower, capacity, cost, supply);
    const double read_seconds = cpu_since(read_start);

    const std::clock_t solve_start = std::clock();
    lemon::NetworkSimplex<Graph, long long, long long> simplex(graph);
    simplex.lowerMap(lower).upperMap(capacity).costMap(cost).supplyMap(supply);
    const auto status = simplex.run();
    const double solve_seconds = cpu_since(solve_start);
    const char* name = status == simplex.OPTIMAL      ? "optimal"
                       : status == simplex.INFEASIBLE ? "infeasible"
                                                      : "unbounded";
    std::printf(
        "{\"read_cpu_seconds\": %.6f, \"solve_cpu_seconds\": %.6f, \"status\": \"%s\", \"cost\": %lld}\n",
        read_seconds, solve_seconds, name, status == simplex.OPTIMAL ? simplex.totalCost() : 0LL);
    return 0;
}
