// The three modes of cg_descent side by side on the problem collection:
// evaluations, iterations, subspace entries and iterations inside, and the
// engine's own time per iteration (wall time minus the time inside the
// callbacks) as a multiple of the plain mode's on the same problem and n.
//
// Each solve is made twice. The timed run gets a caller work array of the
// mode's size, touched beforehand, so that the first-touch page faults of the
// work memory do not count as iteration time. A second, untimed run of at
// most 100 iterations (enough to pass the subspace entries of the collection)
// lets the engine allocate: it records every heap allocation during
// cg_descent, to check that the engine makes exactly one, of exactly the
// mode's size, and none once the callbacks have started.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "problems.h"
#include "solver.h"

#include "bench_support.h"

namespace {

using bench::clock_type;
using bench::seconds_since;
using bench::split;

struct options {
    std::vector<std::string> modes = {"plain", "lbfgs", "subspace"};
    int memory = 11;
    int maxit = 0;   // 0: the default INT_MAX
    std::vector<std::string> problems;   // empty: the whole collection
    std::vector<long> sizes = {10000, 1000000};
};

void usage() {
    std::printf(
        "modes_bench [--modes plain,lbfgs,subspace] [--memory M] [--maxit K]\n"
        "            [--problems a,b,...] [--n 1e4,1e6]\n"
        "  --modes     modes to run (default all three; plain is needed for the ratio column)\n"
        "  --memory    stored pairs of the limited-memory modes (default 11)\n"
        "  --maxit     iteration limit per solve (default none)\n"
        "  --problems  names from the test collection (default all)\n"
        "  --n         problem sizes (default 1e4,1e6)\n");
}

bool parse(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--modes") {
            opt.modes = split(next());
        } else if (a == "--memory") {
            opt.memory = std::atoi(next().c_str());
        } else if (a == "--maxit") {
            opt.maxit = std::atoi(next().c_str());
        } else if (a == "--problems") {
            opt.problems = split(next());
        } else if (a == "--n") {
            opt.sizes.clear();
            for (const std::string& s : split(next())) opt.sizes.push_back(static_cast<long>(std::atof(s.c_str())));
        } else {
            usage();
            return false;
        }
    }
    for (const std::string& m : opt.modes) {
        if (m != "plain" && m != "lbfgs" && m != "subspace") {
            usage();
            return false;
        }
    }
    return true;
}

struct outcome {
    int status = -1;
    cg_stats_struct stats{};
    double engine_per_iter = 0.0;   // seconds
    long long allocs_total = -1;     // allocations during cg_descent (engine-allocated run)
    long long allocs_in_iterations = -1;
    long long alloc_bytes = -1;      // largest allocation of that run
    long long table_bytes = 0;       // work size of the mode's table
};

void fill_parameters(cg_parameter_struct& parm, const options& opt, const std::string& mode) {
    cg_default(&parm);
    if (mode == "plain") {
        parm.memory = 0;
    } else {
        parm.memory = opt.memory;
        parm.LBFGS = mode == "lbfgs" ? 1 : 0;
    }
    if (opt.maxit > 0) parm.maxit = opt.maxit;
}

outcome run(const options& opt, const classic_problem& p, int n, const std::string& mode) {
    outcome out;
    cg_parameter_struct parm;
    fill_parameters(parm, opt, mode);
    const long long work_count = cg_work_doubles(n, &parm);
    out.table_bytes = work_count * static_cast<long long>(sizeof(double));

    // The callbacks capture one pointer, so that their copies inside the
    // engine fit std::function's own storage and allocate nothing.
    struct callback_state {
        const classic_problem* p;
        double seconds;
        long long calls_at_first;   // heap calls when the first callback ran
    } cb{&p, 0.0, -1};
    callback_state* c = &cb;
    auto value = [c](double* v, long m) {
        if (c->calls_at_first < 0) c->calls_at_first = heap::calls;
        auto t0 = clock_type::now();
        double f = c->p->value(v, m);
        c->seconds += seconds_since(t0);
        return f;
    };
    auto grad = [c](double* g, double* v, long m) {
        if (c->calls_at_first < 0) c->calls_at_first = heap::calls;
        auto t0 = clock_type::now();
        c->p->grad(g, v, m);
        c->seconds += seconds_since(t0);
    };
    std::vector<double> x(n);

    // Timed run in caller work memory, touched beforehand.
    {
        std::vector<double> work(static_cast<size_t>(work_count), 0.0);
        p.start(x.data(), n);
        auto t0 = clock_type::now();
        out.status = cg_descent(x.data(), n, &out.stats, &parm, 1e-8, value, grad, nullptr, work.data());
        double total = seconds_since(t0);
        int iterations = out.stats.iterations > 0 ? out.stats.iterations : 1;
        out.engine_per_iter = (total - cb.seconds) / iterations;
    }

    // Untimed run with the engine's own allocation.
    cg_parameter_struct short_parm = parm;
    if (short_parm.maxit > 100) short_parm.maxit = 100;
    p.start(x.data(), n);
    cb.calls_at_first = -1;
    heap::calls = 0;
    heap::largest = 0;
    heap::tracking = true;
    cg_stats_struct again{};
    cg_descent(x.data(), n, &again, &short_parm, 1e-8, value, grad, nullptr, nullptr);
    heap::tracking = false;
    out.allocs_total = heap::calls;
    out.allocs_in_iterations = cb.calls_at_first < 0 ? 0 : heap::calls - cb.calls_at_first;
    out.alloc_bytes = heap::largest;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    if (!parse(argc, argv, opt)) return 2;
    std::vector<const classic_problem*> problems;
    if (opt.problems.empty()) {
        for (const classic_problem& p : classic_problems()) problems.push_back(&p);
    } else {
        for (const std::string& name : opt.problems) {
            const classic_problem* p = find_problem(name);
            if (p == nullptr) {
                std::fprintf(stderr, "unknown problem %s\n", name.c_str());
                return 2;
            }
            problems.push_back(p);
        }
    }

    std::printf("| problem | n | mode | status | f | iter | g evals | f evals | entries | inside | "
                "engine ms/iter | x plain | allocs (in iterations) | work bytes = table |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (long n : opt.sizes) {
        for (const classic_problem* p : problems) {
            if (n < 1 || n % p->n_multiple != 0) continue;
            double plain_per_iter = 0.0;
            for (const std::string& mode : opt.modes) {
                outcome o = run(opt, *p, static_cast<int>(n), mode);
                if (mode == "plain") plain_per_iter = o.engine_per_iter;
                char ratio[32] = "-";
                if (plain_per_iter > 0.0 && mode != "plain") {
                    std::snprintf(ratio, sizeof ratio, "%.2f", o.engine_per_iter / plain_per_iter);
                }
                bool exact = o.allocs_total == 1 && o.alloc_bytes == o.table_bytes;
                std::printf("| %s | %ld | %s | %d | %.3g | %d | %d | %d | %d | %d | %.4g | %s | %lld (%lld) | %s |\n",
                            p->name, n, mode.c_str(), o.status, o.stats.final_value, o.stats.iterations,
                            o.stats.grad_evals, o.stats.value_evals, o.stats.subspace_entries,
                            o.stats.subspace_iterations, 1e3 * o.engine_per_iter, ratio, o.allocs_total,
                            o.allocs_in_iterations, exact ? "yes" : "NO");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
