// Side-by-side timing of two builds of the engine in one process, so that
// both see the same machine: every solve of one build is paired with the same
// solve of the other, in alternating order, on the same caller work memory.
// Reports the engine's own time per iteration (wall time minus the time in
// the callbacks) of each build and the ratio new/base, per problem and mode,
// and checks that both builds give the same counts and final value. Built by
// side_by_side.sh, which compiles each tree's engine into its own namespace
// (eng_base, eng_new). Arguments: repetitions (default 5) and n (default 1e6).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include "problems.h"
namespace eng_base {
#include BASE_SOLVER_H
}
#undef RVELMO2_SOLVER_H
namespace eng_new {
#include NEW_SOLVER_H
}
using clk = std::chrono::steady_clock;
struct timing { double per_iter; int iters, fe, ge, status; double f; };

template <class PARM, class STATS, class SOLVE, class DEF>
timing run(const classic_problem& p, int n, const std::string& mode, DEF def, SOLVE solve, std::vector<double>& work) {
    PARM parm; def(&parm);
    if (mode == "plain") parm.memory = 0; else { parm.memory = 11; parm.LBFGS = mode == "lbfgs"; }
    std::vector<double> x(n); p.start(x.data(), n);
    double cb = 0;
    auto value = [&](double* v, long m) { auto t0 = clk::now(); double f = p.value(v, m); cb += std::chrono::duration<double>(clk::now() - t0).count(); return f; };
    auto grad = [&](double* g, double* v, long m) { auto t0 = clk::now(); p.grad(g, v, m); cb += std::chrono::duration<double>(clk::now() - t0).count(); };
    STATS st{};
    auto t0 = clk::now();
    int status = solve(x.data(), n, &st, &parm, 1e-8, value, grad, nullptr, work.data());
    double total = std::chrono::duration<double>(clk::now() - t0).count();
    return {(total - cb) / std::max(1, st.iterations), st.iterations, st.value_evals, st.grad_evals, status, st.final_value};
}

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::atoi(argv[1]) : 5;
    long n = argc > 2 ? static_cast<long>(std::atof(argv[2])) : 1000000;
    std::vector<std::string> probs = {"extended_rosenbrock", "separable_quadratic", "extended_powell", "broyden_tridiagonal"};
    std::vector<std::string> modes = {"plain", "lbfgs", "subspace"};
    std::printf("| problem | mode | iter | base ms/iter (median) | new ms/iter (median) | new/base (median of pair ratios) | new/base (minima) | same counts |\n|---|---|---|---|---|---|---|---|\n");
    for (auto& pn : probs) {
        const classic_problem* p = find_problem(pn.c_str());
        for (auto& mode : modes) {
            eng_new::cg_parameter_struct sz; eng_new::cg_default(&sz);
            if (mode == "plain") sz.memory = 0; else { sz.memory = 11; sz.LBFGS = mode == "lbfgs"; }
            std::vector<double> work(eng_new::cg_work_doubles(n, &sz), 0.0);
            std::vector<double> b, w, ratio; bool same = true;
            // One untimed solve of each build first: page faults, caches.
            run<eng_base::cg_parameter_struct, eng_base::cg_stats_struct>(*p, n, mode, eng_base::cg_default, eng_base::cg_descent, work);
            run<eng_new::cg_parameter_struct, eng_new::cg_stats_struct>(*p, n, mode, eng_new::cg_default, eng_new::cg_descent, work);
            for (int r = 0; r < reps; r++) {
                timing tb, tn;
                auto rb = [&] { tb = run<eng_base::cg_parameter_struct, eng_base::cg_stats_struct>(*p, n, mode, eng_base::cg_default, eng_base::cg_descent, work); };
                auto rn = [&] { tn = run<eng_new::cg_parameter_struct, eng_new::cg_stats_struct>(*p, n, mode, eng_new::cg_default, eng_new::cg_descent, work); };
                if (r % 2) { rb(); rn(); } else { rn(); rb(); }
                b.push_back(tb.per_iter); w.push_back(tn.per_iter); ratio.push_back(tn.per_iter / tb.per_iter);
                same = same && tb.iters == tn.iters && tb.fe == tn.fe && tb.ge == tn.ge && tb.status == tn.status && tb.f == tn.f;
                if (r == reps - 1) {
                    auto med = [](std::vector<double> v) { std::sort(v.begin(), v.end()); size_t k = v.size(); return k % 2 ? v[k / 2] : 0.5 * (v[k / 2 - 1] + v[k / 2]); };
                    std::printf("| %s | %s | %d | %.3f | %.3f | %.3f | %.3f | %s |\n", pn.c_str(), mode.c_str(), tn.iters,
                                1e3 * med(b), 1e3 * med(w), med(ratio), *std::min_element(w.begin(), w.end()) / *std::min_element(b.begin(), b.end()), same ? "yes" : "NO");
                    std::fflush(stdout);
                }
            }
        }
    }
}
