// Timing and memory benchmark of cg_descent on problems of the shared
// collection. For each problem and n it reports, per iteration, the engine's
// own time (total minus the time spent inside the callbacks) next to the time
// of one vec_add_scaled_into pass over n measured in the same process, the
// peak memory against the caller's point plus the engine's work memory, and
// the number of heap allocations made between the first and the last
// callback (that is, inside the iterations).
//
// Every case runs in a child process of its own, so that the peak resident
// size belongs to that case alone.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernels.h"
#include "problems.h"
#include "solver.h"

#include "bench_support.h"

namespace {

using bench::clock_type;
using bench::seconds_since;
using bench::split;

// Resident set size now, in bytes (from /proc/self/statm).
long long current_rss() {
    long long pages_total = 0, pages_resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    // The second field of statm is the resident size in pages. A failed parse counts as 0, the
    // same result as a file that cannot be opened.
    if (std::fscanf(f, "%lld %lld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
    return pages_resident * sysconf(_SC_PAGESIZE);
}

// Linux gives ru_maxrss in kilobytes, hence the factor 1024. It is a lifetime maximum of the
// process and never falls when memory is freed.
long long peak_rss() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

struct options {
    std::string mode = "plain";
    int memory = 11;
    int maxit = 200;
    std::vector<std::string> problems = {"separable_quadratic", "extended_rosenbrock"};
    std::vector<long> sizes = {1000, 100000, 1000000, 10000000};
    bool fork_cases = true;
};

void usage() {
    std::printf(
        "engine_bench [--mode plain|lbfgs|subspace] [--memory M] [--maxit K]\n"
        "             [--problems a,b,...] [--n 1e3,1e5,...] [--no-fork]\n"
        "  --mode      plain: memory 0; lbfgs: memory M with LBFGS 1; subspace: memory M, LBFGS 0\n"
        "  --memory    stored pairs of the limited-memory modes (default 11)\n"
        "  --maxit     iteration limit per solve (default 200; 0 = none)\n"
        "  --problems  names from the test collection (default separable_quadratic,extended_rosenbrock)\n"
        "  --n         problem sizes (default 1e3,1e5,1e6,1e7)\n"
        "  --no-fork   run every case in this process (peak memory then accumulates)\n");
}

bool parse(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the option's value by advancing i. A missing value gives an empty string, which
        // atoi turns into 0 and split into an empty list.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--mode") {
            opt.mode = next();
        } else if (a == "--memory") {
            opt.memory = std::atoi(next().c_str());
        } else if (a == "--maxit") {
            opt.maxit = std::atoi(next().c_str());
        } else if (a == "--problems") {
            opt.problems = split(next());
        } else if (a == "--n") {
            opt.sizes.clear();
            // Goes through atof so that 1e5 is read as 100000. Text that is no number becomes 0,
            // which main skips.
            for (const std::string& s : split(next())) opt.sizes.push_back(static_cast<long>(std::atof(s.c_str())));
        } else if (a == "--no-fork") {
            opt.fork_cases = false;
        } else {
            usage();
            return false;
        }
    }
    // Must be checked here, because run_case treats every mode other than plain and lbfgs as
    // subspace.
    if (opt.mode != "plain" && opt.mode != "lbfgs" && opt.mode != "subspace") {
        usage();
        return false;
    }
    return true;
}

// Time of one vec_add_scaled_into pass over n, averaged over enough passes
// to fill about a tenth of a second.
double pass_seconds(int n) {
    std::vector<double> z(n), y(n, 1.0), x(n, 0.5);
    vec_add_scaled_into(z.data(), y.data(), x.data(), 0.25, n);  // warm-up
    long reps = 1;
    double elapsed = 0.0;
    for (;;) {
        auto t0 = clock_type::now();
        // The factor changes with r, so that no pass is an exact repeat of the one before.
        for (long r = 0; r < reps; ++r) vec_add_scaled_into(z.data(), y.data(), x.data(), 0.25 + 1e-9 * r, n);
        elapsed = seconds_since(t0);
        // Only the last batch is timed for the result; shorter ones just find the size. With a 1
        // ms pass, batches of 1, 4, 16 and 64 stay under 0.1 s, and the batch of 256 ends the
        // loop.
        if (elapsed > 0.1 || reps > (1L << 30)) break;
        reps *= 4;
    }
    return elapsed / static_cast<double>(reps);
}

void print_header() {
    std::printf("| mode | problem | n | status | iter | f evals | g evals | engine ms/iter | pass ms | ratio | "
                "allocs in iterations | peak MB | caller+work MB | peak/expected | heap peak MB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

void run_case(const options& opt, const classic_problem& p, int n) {
    // Both baselines are read before x is allocated, so the caller's point counts in the measured
    // peaks as it does in the expected size.
    const long long rss_before = current_rss();
    const long long heap_before = heap::live;

    std::vector<double> x(n);
    p.start(x.data(), n);

    cg_parameter_struct parm;
    cg_default(&parm);
    if (opt.mode == "plain") {
        parm.memory = 0;
    } else {
        parm.memory = opt.memory;
        parm.LBFGS = opt.mode == "lbfgs" ? 1 : 0;
    }
    // With 0 the limit set by cg_default stays in force.
    if (opt.maxit > 0) parm.maxit = opt.maxit;

    // The work memory the mode needs, by the engine's own table.
    const long long work_bytes = cg_work_doubles(n, &parm) * static_cast<long long>(sizeof(double));
    const long long expected = work_bytes + static_cast<long long>(n) * static_cast<long long>(sizeof(double));

    double callback_seconds = 0.0;
    long long allocs_at_first_callback = -1, allocs_at_last_callback = -1;
    // Runs first in both callbacks. The first call fixes one count and every call overwrites the
    // other, so their difference leaves out what the engine allocates before its first callback or
    // after its last. heap::calls is a running total here, so only the difference has meaning.
    auto enter = [&]() {
        if (allocs_at_first_callback < 0) allocs_at_first_callback = heap::calls;
        allocs_at_last_callback = heap::calls;
        return clock_type::now();
    };
    auto value = [&](double* v, long m) {
        auto t0 = enter();
        double f = p.value(v, m);
        callback_seconds += seconds_since(t0);
        return f;
    };
    auto grad = [&](double* g, double* v, long m) {
        auto t0 = enter();
        p.grad(g, v, m);
        callback_seconds += seconds_since(t0);
    };

    // Drops the peak left by earlier work, which would otherwise carry over from case to case with
    // --no-fork.
    heap::peak = heap::live;
    cg_stats_struct stats{};
    auto t0 = clock_type::now();
    // The last argument is null, so the engine allocates its work memory itself and the peaks
    // include it.
    int status = cg_descent(x.data(), n, &stats, &parm, 1e-8, value, grad, nullptr, nullptr);
    double total = seconds_since(t0);
    // Has to be read before pass_seconds, whose three arrays of n doubles (24 MB at n = 1e6) could
    // raise the process peak.
    const long long rss_peak = peak_rss() - rss_before;
    const long long heap_peak = heap::peak - heap_before;

    // A solve that stops before its first iteration is divided by 1, not 0.
    const int iterations = stats.iterations > 0 ? stats.iterations : 1;
    double engine_per_iter = (total - callback_seconds) / iterations;
    double pass = pass_seconds(n);
    // The ratio tells how many vector passes one engine iteration costs: 6 ms per iteration
    // against a 2 ms pass prints 3.00.
    std::printf("| %s | %s | %d | %d | %d | %d | %d | %.4g | %.4g | %.2f | %lld | %.1f | %.1f | %.3f | %.1f |\n",
                opt.mode.c_str(), p.name, n, status, stats.iterations, stats.value_evals, stats.grad_evals,
                1e3 * engine_per_iter, 1e3 * pass, engine_per_iter / pass,
                allocs_at_last_callback - allocs_at_first_callback, rss_peak / 1048576.0, expected / 1048576.0,
                static_cast<double>(rss_peak) / static_cast<double>(expected), heap_peak / 1048576.0);
    // Needed in the child, which leaves through _Exit: that does not flush stdio, so a buffered
    // row would be lost.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    if (!parse(argc, argv, opt)) return 2;
    print_header();
    // The header must leave the buffer before the first fork, or each child would inherit a copy
    // and print it again.
    std::fflush(stdout);
    for (const std::string& name : opt.problems) {
        const classic_problem* p = find_problem(name);
        if (p == nullptr) {
            std::fprintf(stderr, "unknown problem %s\n", name.c_str());
            return 2;
        }
        for (long n : opt.sizes) {
            // The test for n < 1 is separate because 0 is a multiple of everything.
            if (n < 1 || n % p->n_multiple != 0) {
                std::fprintf(stderr, "skipping %s at n = %ld (not a multiple of %d)\n", p->name, n, p->n_multiple);
                continue;
            }
            if (!opt.fork_cases) {
                run_case(opt, *p, static_cast<int>(n));
                continue;
            }
            pid_t child = fork();
            if (child == 0) {
                run_case(opt, *p, static_cast<int>(n));
                // Ends the child here, so that it does not go on with the parent's loop and fork
                // cases of its own.
                std::_Exit(0);
            }
            int wstatus = 0;
            // Waiting for each child keeps the cases one after another, so they do not compete for
            // the processor while being timed.
            waitpid(child, &wstatus, 0);
            // A child killed by a signal, for example when memory runs out, is reported here and
            // the remaining cases still run.
            if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
                std::fprintf(stderr, "case %s n = %ld failed\n", p->name, n);
            }
        }
    }
    return 0;
}
