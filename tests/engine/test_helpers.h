// A hand-built working record for testing the guarded evaluation, the bracket
// contraction and the line search without the driver. The objective is given
// either as a function of x (n entries) or, for n = 1 with x = 0 and dir = 1,
// as a function of the step t, or as a script of (value, slope) answers served
// one per callback call. Every callback call is recorded, so tests can compare
// the record's counters and trial points with what actually happened.
#ifndef RVELMO2_TEST_HELPERS_H
#define RVELMO2_TEST_HELPERS_H

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "context.h"
#include "solver.h"

struct line_values {
    double f;
    double slope;
};

// One recorded callback call: which callback ('f' value, 'g' gradient,
// 'b' combined) and the first coordinate of the point it was given.
struct recorded_call {
    char kind;
    double t;
};

class search_harness {
public:
    explicit search_harness(int n_vars)
        : n(n_vars), x(n_vars, 0.0), x_trial(n_vars, 0.0), dir(n_vars, 0.0), g(n_vars, 0.0),
          g_trial(n_vars, 0.0) {
        cg_default(&parm);
        ctx = cg_context_struct();
        ctx.n = n;
        ctx.parm = &parm;
        ctx.x = x.data();
        ctx.x_trial = x_trial.data();
        ctx.dir = dir.data();
        ctx.g = g.data();
        ctx.g_trial = g_trial.data();
        ctx.value = [this](double* p, long len) {
            check_length(len);
            calls.push_back({'f', p[0]});
            return objective(p);
        };
        ctx.grad = [this](double* out, double* p, long len) {
            check_length(len);
            calls.push_back({'g', p[0]});
            gradient(out, p);
        };
        if (n == 1) dir[0] = 1.0;
    }
    search_harness(const search_harness&) = delete;
    search_harness& operator=(const search_harness&) = delete;

    // Lets "fg" evaluations go through one combined call.
    void enable_valgrad() {
        ctx.valgrad = [this](double* out, double* p, long len) {
            check_length(len);
            calls.push_back({'b', p[0]});
            gradient(out, p);
            return objective(p);
        };
    }

    // n = 1, x = 0, dir = 1: the point is the step itself.
    void set_line(std::function<line_values(double)> phi) {
        objective = [phi](const double* p) { return phi(p[0]).f; };
        gradient = [phi](double* out, const double* p) { out[0] = phi(p[0]).slope; };
    }

    // n = 1: each callback call (a combined call counts once) is answered by
    // answer(k, t), k = 0, 1, ... the index of the call and t the point.
    void set_answers(std::function<line_values(int, double)> answer) {
        answers = std::move(answer);
        objective = [this](const double* p) { return next_answer(p[0]).f; };
        gradient = [this](double* out, const double* p) { out[0] = next_answer(p[0]).slope; };
        ctx.valgrad = [this](double* out, double* p, long len) {
            check_length(len);
            calls.push_back({'b', p[0]});
            line_values v = next_answer(p[0]);
            out[0] = v.slope;
            return v.f;
        };
    }

    // The answers in order, whatever the point; past the end every answer
    // is NaN.
    void set_script(std::vector<line_values> script) {
        set_answers([script](int k, double) {
            if (k < static_cast<int>(script.size())) return script[k];
            double nan = std::numeric_limits<double>::quiet_NaN();
            return line_values{nan, nan};
        });
    }

    // Sets the fields the driver fills before a line search, from the
    // parameters: start values, Wolfe thresholds, ceiling, perturbation state.
    void prepare(double start_f, double start_slope, double step, int model_step) {
        ctx.value_count = 0;
        ctx.grad_count = 0;
        ctx.pert_growths = 0;
        ctx.pert_relative = parm.PertRule != 0;
        ctx.pert_eps = parm.eps;
        ctx.small_f = parm.SmallCost * std::fabs(start_f);
        ctx.approx_wolfe = parm.AWolfe != 0;
        ctx.first_trial_missed = 0;
        ctx.expand_rate = parm.expand_fac;
        ctx.prev_step = 0.0;
        ctx.cubic_ok = parm.UseCubic != 0;
        ctx.start_f = start_f;
        ctx.start_slope = start_slope;
        ctx.decrease_slope = parm.decrease_fac * start_slope;
        ctx.curvature_slope = parm.curvature_fac * start_slope;
        ctx.awolfe_slope = (2.0 * parm.decrease_fac - 1.0) * start_slope;
        ctx.f_limit = ctx.pert_relative ? start_f + ctx.pert_eps * std::fabs(start_f)
                                        : start_f + ctx.pert_eps;
        ctx.trial_step = step;
        ctx.model_step = model_step;
        calls.clear();
    }

    // prepare() with f and the slope taken from the objective at x (not
    // counted as calls); g is filled with the gradient at x.
    void prepare_at_x(double step, int model_step) {
        double f0 = objective(x.data());
        gradient(g.data(), x.data());
        double slope = 0.0;
        for (int i = 0; i < n; i++) slope += g[i] * dir[i];
        prepare(f0, slope, step, model_step);
    }

    int count(char kind) const {
        int c = 0;
        for (const recorded_call& r : calls) c += r.kind == kind;
        return c;
    }
    // Values and gradients actually computed, as the record should count them.
    int values_made() const { return count('f') + count('b'); }
    int grads_made() const { return count('g') + count('b'); }
    std::vector<double> points() const {
        std::vector<double> t;
        for (const recorded_call& r : calls) t.push_back(r.t);
        return t;
    }

    int n;
    std::vector<double> x, x_trial, dir, g, g_trial;
    cg_parameter_struct parm;
    cg_context_struct ctx;
    std::function<double(const double*)> objective;
    std::function<void(double*, const double*)> gradient;
    std::vector<recorded_call> calls;
    bool length_ok = true;

private:
    void check_length(long len) {
        if (len != n) length_ok = false;
    }
    line_values next_answer(double t) { return answers(answer_count++, t); }
    std::function<line_values(int, double)> answers;
    int answer_count = 0;
};

#endif
