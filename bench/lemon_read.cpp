// Peer for bench_min_reader.py: reads a DIMACS .min file with LEMON's
// readDimacsMin into a SmartDigraph with the usual arc and node maps
// (64-bit values, as quendix keeps them) and prints the read's wall-clock
// and CPU time as JSON.
//
//   g++ -std=c++17 -O2 -o lemon_read lemon_read.cpp
//   ./lemon_read FILE.min
#include <lemon/dimacs.h>
#include <lemon/smart_graph.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.min\n", argv[0]);
        return 2;
    }
    using Graph = lemon::SmartDigraph;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    Graph graph;
    Graph::ArcMap<long long> lower(graph), capacity(graph), cost(graph);
    Graph::NodeMap<long long> supply(graph);
    lemon::readDimacsMin(in, graph, lower, capacity, cost, supply);
    const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    std::printf("{\"seconds\": %.6f, \"cpu_seconds\": %.6f, \"nodes\": %d, \"arcs\": %d}\n", seconds,
                cpu_seconds, lemon::countNodes(graph), lemon::countArcs(graph));
    return 0;
}
