// cg_descent_bounded in the three modes on bounded problems: evaluations,
// outer passes, projection steps and engine iterations, the result, the
// evaluations outside the box (must be 0), the time, and the heap
// allocations made during the call (the method allocates once per call, so
// this column shows the block's size against n).
//
//   bounded_bench [--modes plain,lbfgs,subspace] [--memory M] [--n 1e4,1e6]
//                 [--feps F] [--feps-grad G] [--seeds K] [--dump FILE]
//   --n sets the sizes of the quadratic; Rosenbrock runs at n = 100 and
//   1e4, NNLS on a 200 x 50 and a 2000 x 500 problem. --feps sets the
//   parameter feps (default 0: only the projected gradient test, 1e-8,
//   stops; 2.2e-15 is the relative decrease at which optim's L-BFGS-B stops
//   with factr 10); --feps-grad its confirmation (velmo's reltol is
//   --feps 1e-10 --feps-grad 1e-4). --dump also writes
//   every problem (its kind, box, start, and the data of least squares) to
//   FILE, so that other solvers can be run on the same data
//   (bench/engine/lbfgsb_same_data.R), and the results of every solve to
//   FILE.engine.csv, with the descent record of each (the gradient calls
//   made when f first fell below each new lowest value).
//
// A second table runs the classic problem collection of the tests in random
// boxes: for n = 4, 20, 100 and K seeds (--seeds, default 6), bound i is
// drawn from normal deviates a, b, c as lower = min(a, b) (-inf when c > 1),
// upper = max(a, b) (+inf when c < -1); with seeds 5, 11, 17, ... every
// seventh variable with a finite lower bound is fixed there. Most boxes cut
// off the unconstrained minimizer, some hold it. Standard starting points
// (moved into the box by the call). Many seeds make the pairs of runs of two
// builds on the same problems that measure a change of the method.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bounded.h"
#include "bounded_problems.h"
#include "problems.h"

#include "bench_support.h"

namespace {

struct options {
    std::vector<std::string> modes = {"plain", "lbfgs", "subspace"};
    int memory = 11;
    std::vector<long> sizes = {10000, 1000000};
    std::string dump;
    double feps = 0.0;
    double feps_grad = 0.0;
    int seeds = 6;
};

bool parse(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--modes") {
            opt.modes = bench::split(next());
        } else if (a == "--memory") {
            opt.memory = std::atoi(next().c_str());
        } else if (a == "--feps") {
            opt.feps = std::atof(next().c_str());
        } else if (a == "--feps-grad") {
            opt.feps_grad = std::atof(next().c_str());
        } else if (a == "--seeds") {
            opt.seeds = std::atoi(next().c_str());
        } else if (a == "--dump") {
            opt.dump = next();
        } else if (a == "--n") {
            opt.sizes.clear();
            for (const std::string& s : bench::split(next())) opt.sizes.push_back(static_cast<long>(std::atof(s.c_str())));
        } else {
            std::printf("bounded_bench [--modes plain,lbfgs,subspace] [--memory M] [--n 1e4,1e6] [--feps F] [--feps-grad G] [--seeds K] [--dump FILE]\n");
            return false;
        }
    }
    return true;
}

double g_feps = 0.0;       // --feps
double g_feps_grad = 0.0;  // --feps-grad

cg_parameter_struct mode_parameters(const std::string& mode, int memory) {
    cg_parameter_struct p;
    cg_default(&p);
    p.feps = g_feps;
    p.feps_grad = g_feps_grad;
    if (mode == "plain") {
        p.memory = 0;
    } else if (mode == "lbfgs") {
        p.memory = memory;
        p.LBFGS = 1;
    } else {
        p.memory = memory;
        p.LBFGS = 0;
    }
    return p;
}

// Counts the user-level calls and those outside the box, and keeps the
// descent record: the gradient calls made when f first fell below each new
// lowest value (for the evaluations a solve needed to reach a given f).
struct watched {
    const bounded_case* problem = nullptr;
    long outside = 0;
    double callback_seconds = 0.0;
    long grads = 0;
    std::vector<std::pair<long, double>> descent;
    void value_seen(double f) {
        if (descent.empty() || f < descent.back().second) descent.emplace_back(grads, f);
    }
    void check(const double* x) {
        for (int i = 0; i < problem->n; ++i) {
            if (x[i] < problem->lower[i] || x[i] > problem->upper[i]) {
                ++outside;
                return;
            }
        }
    }
};

// One line per solve for a side-by-side table with other solvers.
void csv_line(std::FILE* csv, const std::string& name, const std::string& mode, int status,
              const cg_bounded_stats& st, const watched& w) {
    if (csv == nullptr) return;
    std::fprintf(csv, "%s,%s,%d,%.17g,%.3e,%d,%d,%ld,", name.c_str(), mode.c_str(), status, st.final_value,
                 st.final_pgrad_norm, st.value_evals, st.grad_evals, w.outside);
    for (size_t k = 0; k < w.descent.size(); ++k) {
        std::fprintf(csv, "%s%ld:%.17g", k > 0 ? " " : "", w.descent[k].first, w.descent[k].second);
    }
    std::fprintf(csv, "\n");
}

void run(const bounded_case& c, const std::string& mode, int memory, std::FILE* csv) {
    cg_parameter_struct parm = mode_parameters(mode, memory);
    std::vector<double> x = c.start;
    watched w;
    w.problem = &c;
    auto value = [&w](double* p, long n) {
        heap::tracking = false;
        auto t0 = bench::clock_type::now();
        w.check(p);
        double f = w.problem->value(p, n);
        w.value_seen(f);
        w.callback_seconds += bench::seconds_since(t0);
        heap::tracking = true;
        return f;
    };
    auto grad = [&w](double* g, double* p, long n) {
        heap::tracking = false;
        auto t0 = bench::clock_type::now();
        w.check(p);
        w.problem->grad(g, p, n);
        ++w.grads;
        w.callback_seconds += bench::seconds_since(t0);
        heap::tracking = true;
    };
    cg_bounded_stats st;
    heap::calls = 0;
    heap::largest = 0;
    long long live_before = heap::live;
    heap::peak = heap::live;
    auto t0 = bench::clock_type::now();
    heap::tracking = true;
    int status = cg_descent_bounded(x.data(), c.n, c.lower.data(), c.upper.data(), &st, &parm, 1e-8,
                                    value, grad, nullptr, nullptr);
    heap::tracking = false;
    double seconds = bench::seconds_since(t0);
    double engine_seconds = seconds - w.callback_seconds;
    int evals = st.value_evals + st.grad_evals;
    csv_line(csv, c.name + "/" + std::to_string(c.n), mode, status, st, w);
    std::printf("| %s | %d | %s | %d | %.10g | %.2e | %d | %d | %d | %d | %d | %d/%d | %ld | %.3f | %.3f | %.1f | %lld | %.1f |\n",
                c.name.c_str(), c.n, mode.c_str(), status, st.final_value, st.final_pgrad_norm,
                st.value_evals, st.grad_evals, st.outer_iterations, st.projection_steps,
                st.inner_iterations, st.at_lower, st.at_upper, w.outside, seconds,
                engine_seconds, evals > 0 ? 1e6 * engine_seconds / evals : 0.0, heap::calls,
                static_cast<double>(heap::peak - live_before) / (8.0 * c.n));
}

struct collection_totals {
    int solves = 0, converged = 0;
    long long f_evals = 0, g_evals = 0, outside = 0;
    int worst_g = 0;
};

// Problem cp at size n in the box of the seed (see the head of the file).
bounded_case collection_case(const classic_problem& cp, int n, int seed) {
    bounded_detail::normal_stream normal(static_cast<uint64_t>(seed) * 31 + n);
    bounded_case c;
    c.name = std::string(cp.name) + "/" + std::to_string(n) + "/" + std::to_string(seed);
    c.n = n;
    c.lower.resize(n);
    c.upper.resize(n);
    c.start.resize(n);
    cp.start(c.start.data(), n);
    for (int i = 0; i < n; ++i) {
        double a = normal.next(), b = normal.next(), side = normal.next();
        c.lower[i] = side > 1.0 ? -bounded_detail::kInf : std::min(a, b);
        c.upper[i] = side < -1.0 ? bounded_detail::kInf : std::max(a, b);
        if (seed % 6 == 5 && i % 7 == 0 && std::isfinite(c.lower[i])) c.upper[i] = c.lower[i];
    }
    c.value = cp.value;
    c.grad = cp.grad;
    return c;
}

// Writes one problem for other solvers: a line "case NAME KIND N", the box
// and start as lines "lower ...", "upper ...", "start ..." (inf as Inf), and
// for least squares "rows M", "A ..." (column-major) and "b ...".
void dump_case(std::FILE* out, const bounded_case& c, const std::string& kind, const least_squares_data* d) {
    std::fprintf(out, "case %s %s %d\n", c.name.c_str(), kind.c_str(), c.n);
    auto line = [out](const char* label, const std::vector<double>& v) {
        std::fprintf(out, "%s", label);
        for (double e : v) {
            if (std::isinf(e)) {
                std::fprintf(out, e > 0 ? " Inf" : " -Inf");
            } else {
                std::fprintf(out, " %.17g", e);
            }
        }
        std::fprintf(out, "\n");
    };
    line("lower", c.lower);
    line("upper", c.upper);
    line("start", c.start);
    if (d != nullptr) {
        std::fprintf(out, "rows %d\n", d->rows);
        line("A", d->A);
        line("b", d->b);
    }
}

void run_collection(const std::vector<std::string>& modes, int memory, int seeds, std::FILE* csv) {
    std::printf("\n| problem | mode | solves | converged | f evals | g evals | largest g evals | outside |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::vector<collection_totals> all(modes.size());
    for (const classic_problem& cp : classic_problems()) {
        for (size_t m = 0; m < modes.size(); ++m) {
            collection_totals t;
            for (int n : {4, 20, 100}) {
                if (n % cp.n_multiple != 0) continue;
                for (int seed = 0; seed < seeds; ++seed) {
                    bounded_case c = collection_case(cp, n, seed);
                    cg_parameter_struct parm = mode_parameters(modes[m], memory);
                    std::vector<double> x = c.start;
                    watched w;
                    w.problem = &c;
                    auto value = [&w](double* p, long len) {
                        w.check(p);
                        double f = w.problem->value(p, len);
                        w.value_seen(f);
                        return f;
                    };
                    auto grad = [&w](double* g, double* p, long len) {
                        w.check(p);
                        w.problem->grad(g, p, len);
                        ++w.grads;
                    };
                    cg_bounded_stats st;
                    int status = cg_descent_bounded(x.data(), n, c.lower.data(), c.upper.data(), &st, &parm, 1e-8,
                                                    value, grad, nullptr, nullptr);
                    csv_line(csv, c.name, modes[m], status, st, w);
                    ++t.solves;
                    t.converged += status == CG_STATUS_CONVERGED;
                    t.f_evals += st.value_evals;
                    t.g_evals += st.grad_evals;
                    t.outside += w.outside;
                    if (st.grad_evals > t.worst_g) t.worst_g = st.grad_evals;
                }
            }
            std::printf("| %s | %s | %d | %d | %lld | %lld | %d | %lld |\n", cp.name, modes[m].c_str(), t.solves,
                        t.converged, t.f_evals, t.g_evals, t.worst_g, t.outside);
            collection_totals& a = all[m];
            a.solves += t.solves;
            a.converged += t.converged;
            a.f_evals += t.f_evals;
            a.g_evals += t.g_evals;
            a.outside += t.outside;
            if (t.worst_g > a.worst_g) a.worst_g = t.worst_g;
        }
    }
    for (size_t m = 0; m < modes.size(); ++m) {
        const collection_totals& a = all[m];
        std::printf("| all | %s | %d | %d | %lld | %lld | %d | %lld |\n", modes[m].c_str(), a.solves, a.converged,
                    a.f_evals, a.g_evals, a.worst_g, a.outside);
    }
}

}  // namespace

// A named problem with what its dump needs: the kind of function (the R
// script's name for it) and the data of least squares.
struct named_case {
    bounded_case c;
    std::string kind;
    least_squares_data data;
};

int main(int argc, char** argv) {
    heap::tracking = false;
    options opt;
    if (!parse(argc, argv, opt)) return 1;
    g_feps = opt.feps;
    g_feps_grad = opt.feps_grad;
    std::vector<named_case> cases;
    cases.push_back({bounded_rosenbrock(100), "extended_rosenbrock", {}});
    cases.push_back({bounded_rosenbrock(10000), "extended_rosenbrock", {}});
    // Bounds that hold the minimizer (1, ..., 1) inside: none active at the end.
    bounded_case loose = bounded_rosenbrock(100);
    loose.name = "rosenbrock-loose";
    for (int i = 0; i < loose.n; ++i) {
        loose.lower[i] = -2.0;
        loose.upper[i] = 2.0;
    }
    cases.push_back({loose, "extended_rosenbrock", {}});
    for (least_squares_data d : {random_least_squares(200, 50, 1), random_least_squares(2000, 500, 2)}) {
        cases.push_back({nnls_case(d), "nnls", d});
    }
    for (long n : opt.sizes) {
        cases.push_back({coupled_quadratic(static_cast<int>(n)), "coupled_quadratic", {}});
        // The same function without bounds: cg_descent itself, for the
        // engine's time per evaluation side by side.
        bounded_case open = coupled_quadratic(static_cast<int>(n));
        open.name = "quadratic-unbounded";
        open.lower.assign(open.n, -bounded_detail::kInf);
        open.upper.assign(open.n, bounded_detail::kInf);
        cases.push_back({open, "coupled_quadratic", {}});
    }
    std::FILE* csv = nullptr;
    if (!opt.dump.empty()) {
        std::FILE* out = std::fopen(opt.dump.c_str(), "w");
        if (out == nullptr) {
            std::printf("bounded_bench: cannot write %s\n", opt.dump.c_str());
            return 1;
        }
        for (const named_case& k : cases) {
            bounded_case named = k.c;
            named.name += "/" + std::to_string(named.n);
            dump_case(out, named, k.kind, k.kind == "nnls" ? &k.data : nullptr);
        }
        for (const classic_problem& cp : classic_problems()) {
            for (int n : {4, 20, 100}) {
                if (n % cp.n_multiple != 0) continue;
                for (int seed = 0; seed < opt.seeds; ++seed) dump_case(out, collection_case(cp, n, seed), cp.name, nullptr);
            }
        }
        std::fclose(out);
        std::string csv_name = opt.dump + ".engine.csv";
        csv = std::fopen(csv_name.c_str(), "w");
        if (csv == nullptr) {
            std::printf("bounded_bench: cannot write %s\n", csv_name.c_str());
            return 1;
        }
        std::fprintf(csv, "name,mode,status,f,pg,f_evals,g_evals,outside,descent\n");
    }
    std::printf("| problem | n | mode | status | f | pg | f evals | g evals | outer | proj steps | "
                "engine iters | at lower/upper | outside | seconds | engine s | engine us / eval | heap calls | "
                "peak heap / 8n |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const named_case& k : cases) {
        for (const std::string& mode : opt.modes) run(k.c, mode, opt.memory, csv);
    }
    run_collection(opt.modes, opt.memory, opt.seeds, csv);
    if (csv != nullptr) std::fclose(csv);
    return 0;
}
