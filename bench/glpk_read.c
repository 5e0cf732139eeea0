/* Peer for bench_min_reader.py: reads a DIMACS .min file with GLPK's
 * glp_read_mincost into a glp_graph (node supply, arc lower bound, capacity
 * and cost as doubles, GLPK's own type) and prints the read's wall-clock and
 * CPU time as JSON.
 *
 *   gcc -std=c11 -O2 -o glpk_read glpk_read.c -lglpk
 *   ./glpk_read FILE.min
 */
#define _POSIX_C_SOURCE 199309L
#include <glpk.h>
#include <stddef.h>
#include <stdio.h>
#include <time.h>

struct node_data {
    double rhs;
};

struct arc_data {
    double low, cap, cost;
};

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.min\n", argv[0]);
        return 2;
    }
    glp_term_out(GLP_OFF);
    const double start = now();
    const clock_t cpu_start = clock();
    glp_graph *graph = glp_create_graph(sizeof(struct node_data), sizeof(struct arc_data));
    const int status = glp_read_mincost(graph, offsetof(struct node_data, rhs), offsetof(struct arc_data, low),
                                        offsetof(struct arc_data, cap), offsetof(struct arc_data, cost), argv[1]);
    const double cpu_seconds = (double)(clock() - cpu_start) / CLOCKS_PER_SEC;
    const double seconds = now() - start;
    printf("{\"seconds\": %.6f, \"cpu_seconds\": %.6f, \"status\": %d, \"nodes\": %d, \"arcs\": %d}\n",
           seconds, cpu_seconds, status, graph->nv, graph->na);
    glp_delete_graph(graph);
    return status == 0 ? 0 : 1;
}
