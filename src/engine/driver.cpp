// cg_descent: the entry checks, the work memory, the evaluation at the
// starting point, the main loop with every test that ends it, and the exit
// path that fills the statistics. The body of one iteration (first trial step,
// line search, bookkeeping, direction updates) lives in iteration.cpp and in
// the files of the limited-memory modes.
#include "driver.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include "kernels.h"
#include "solve_state.h"

namespace {

// The work memory the engine obtains for one call. Released by the
// destructor, so every way out of cg_descent frees it, an exception thrown by
// a callback included.
class work_block {
public:
    work_block() = default;
    work_block(const work_block&) = delete;
    work_block& operator=(const work_block&) = delete;
    ~work_block() { std::free(data_); }

    // One allocation of `count` doubles, or null when the count cannot be
    // represented in bytes or malloc fails. A count of 0 (n = 0) still
    // allocates one double: malloc(0) may legally return null, which would
    // read as a failure.
    double* allocate(long long count) {
        if (count < 0) return nullptr;
        if (count == 0) count = 1;
        if (static_cast<unsigned long long>(count) > SIZE_MAX / sizeof(double)) return nullptr;
        data_ = static_cast<double*>(std::malloc(static_cast<size_t>(count) * sizeof(double)));
        return data_;
    }

private:
    double* data_ = nullptr;
};

// Entry checks, mode, work memory and the callables, then the rest of the
// entry and the main loop. Returns the status; the exit path is applied by the
// caller. Whatever the engine allocates is owned by `memory`, so an exception
// leaves nothing behind.
int run_solve(double* x, long n_arg, cg_parameter_struct* parm, double grad_tol,
              std::function<double(double*, long)>& value,
              std::function<void(double*, double*, long)>& grad,
              std::function<double(double*, double*, long)>& valgrad, double* work,
              cg_context_struct& ctx, cg_solve_state& st, work_block& memory) {
    // Rejected before anything is evaluated or allocated: a memory size the
    // limited-memory modes cannot use, and a variable count that the 32-bit
    // counts of the engine cannot hold (n < 0 has no meaning at all).
    if (parm->memory == 1 || parm->memory == 2 || parm->memory < 0) return CG_STATUS_BAD_MEMORY;
    if (n_arg < 0 || n_arg > INT_MAX) return CG_STATUS_BAD_MEMORY;
    const int n = static_cast<int>(n_arg);

    select_mode(parm, n, &st);
    if (work == nullptr) {
        work = memory.allocate(work_doubles(&st, n));
        if (work == nullptr) return CG_STATUS_NO_MEMORY;
    }

    ctx.n = n;
    ctx.x = x;
    ctx.parm = parm;
    ctx.value = std::move(value);
    ctx.grad = std::move(grad);
    ctx.valgrad = std::move(valgrad);

    int status = start_solve(&ctx, &st, grad_tol, work);
    if (status >= 0) return status;
    return run_iterations(&ctx, &st);
}

// Exit: statistics and, for the statuses raised between the line search and
// the direction update, installation of the last point evaluated.
void finish(int status, cg_context_struct& ctx, const cg_solve_state& st, cg_stats_struct* stats) {
    if (stats != nullptr) {
        stats->iterations = st.iter;
        stats->subspace_iterations = st.sub.subspace_iterations;
        stats->subspace_entries = st.sub.subspace_entries;
        stats->value_evals = ctx.value_count;
        stats->grad_evals = ctx.grad_count;
        if (status <= 9) {
            stats->final_value = st.f;
            stats->final_grad_norm = st.gnorm;
        }
    }
    bool after_line_search = status == CG_STATUS_FEPS || status == CG_STATUS_SLOPE_NEGATIVE ||
                             status == CG_STATUS_NLINE || status == CG_STATUS_NEPS ||
                             status == CG_STATUS_BISECTION;
    if (after_line_search) {
        vec_copy(ctx.x, ctx.x_trial, ctx.n);
        double trial_gnorm = vec_copy_negate_max(ctx.g, ctx.g_trial, nullptr, ctx.n);
        if (stats != nullptr) {
            stats->final_grad_norm = trial_gnorm;
            // A failed line search reports the value of its last trial point.
            if (status != CG_STATUS_FEPS) stats->final_value = ctx.trial_f;
        }
    }
}

}  // namespace

int start_solve(cg_context_struct* ctx, cg_solve_state* st, double grad_tol, double* work) {
    const cg_parameter_struct* parm = ctx->parm;
    const int n = ctx->n;

    ctx->x_trial = work;
    ctx->dir = work + n;
    ctx->g = work + 2 * static_cast<long long>(n);
    ctx->g_trial = work + 3 * static_cast<long long>(n);
    ctx->pert_growths = 0;
    ctx->pert_relative = parm->PertRule != 0 ? 1 : 0;
    ctx->pert_eps = parm->eps;
    ctx->approx_wolfe = parm->AWolfe != 0 ? 1 : 0;
    if (st->mode != CG_MODE_PLAIN) start_limited_memory(st, work + 4 * static_cast<long long>(n), n);

    // The starting point: value and gradient (into g), no repair.
    ctx->trial_step = 0.0;
    int status = evaluate_at_step(eval_request::value_and_gradient, eval_recovery::none, ctx);
    if (status != 0) return status;

    st->f = ctx->trial_f;
    // Twice f makes the first iteration see a relative change of f of 1.
    ctx->start_f = 2.0 * st->f;
    ctx->small_f = parm->SmallCost * std::fabs(st->f);
    st->xnorm = vec_norm_inf(ctx->x, n);
    st->gnorm = vec_copy_negate_norms(ctx->g, ctx->g, ctx->dir, &st->gnorm2, n);
    ctx->start_gnorm = st->gnorm;
    // The max-abs norm passes over NaN entries, so a starting gradient with
    // NaNs would look converged; its sum of squares is NaN, and the start is
    // then as unusable as a NaN value.
    if (st->gnorm2 != st->gnorm2) return CG_STATUS_BAD_VALUE;
    // The first direction is -g.
    st->dnorm2 = st->gnorm2;

    double tol = grad_tol;
    if (parm->StopRule != 0) {
        double relative = parm->StopFac * st->gnorm;
        if (relative > grad_tol) tol = relative;
    }
    ctx->stop_tol = tol;
    if (gradient_test_passes(ctx, st)) return CG_STATUS_CONVERGED;

    st->dir_slope = -st->gnorm2;
    starting_step(ctx, st);

    if (parm->maxit < 1) {
        st->iter = 1;
        return CG_STATUS_MAXIT;
    }

    start_iteration_state(parm, n, st);
    st->iter = 1;
    return -1;
}

int run_iterations(cg_context_struct* ctx, cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    // Every pass increases iter, which is bounded by maxit.
    for (;;) {
        int status = first_trial_step(ctx, st);
        if (status != 0) return status;
        status = run_line_search(ctx, st);
        if (status != 0) return status;

        // Change test with the slope of the direction just searched.
        if (parm->feps * std::fabs(st->f) >= -st->alpha * st->dir_slope && change_test_confirmed(ctx, st))
            return CG_STATUS_FEPS;

        quadratic_bookkeeping(ctx, st);

        st->test_ran = 0;
        if (st->mode == CG_MODE_SUBSPACE) {
            subspace_test(ctx, st);
        } else if (st->mode == CG_MODE_PLAIN) {
            plain_restart_decision(st);
        }

        direction_result next;
        if (st->mode == CG_MODE_LBFGS) {
            next = lbfgs_direction(ctx, st);
        } else if (st->sub.in_subspace) {
            next = subspace_direction(ctx, st);
        } else if (st->restart_pending) {
            next = restart_direction(ctx, st);
        } else if (st->sub.left_subspace) {
            next = post_subspace_direction(ctx, st);
        } else {
            next = cg_direction(ctx, st);
        }
        if (next == DIRECTION_CONVERGED) return CG_STATUS_CONVERGED;

        // Progress: a new best f or a new best squared gradient norm.
        if (st->f < st->best_f) {
            st->best_f = st->f;
            if (st->gnorm2 < st->best_gnorm2) st->best_gnorm2 = st->gnorm2;
            st->slow_count = 0;
        } else if (st->gnorm2 < st->best_gnorm2) {
            st->best_gnorm2 = st->gnorm2;
            st->slow_count = 0;
        } else {
            count_up(st->slow_count);
        }
        if (st->slow_count > st->slow_limit) return CG_STATUS_NO_PROGRESS;

        if (parm->debug != 0 && st->f > ctx->start_f + parm->debugtol * st->f_avg) return CG_STATUS_RISE;

        if (st->dir_slope > 0) return CG_STATUS_NOT_DESCENT;

        // iter cannot pass INT_MAX; maxit <= INT_MAX is then already exceeded
        // by the iteration that would come next.
        if (st->iter == INT_MAX) return CG_STATUS_MAXIT;
        st->iter += 1;
        if (st->iter > parm->maxit) return CG_STATUS_MAXIT;

        st->alpha_prev = st->alpha;
    }
}

bool gradient_test_passes(const cg_context_struct* ctx, const cg_solve_state* st) {
    if (ctx->parm->StopRule != 0) return st->gnorm <= ctx->stop_tol;
    return st->gnorm <= ctx->stop_tol * (1.0 + std::fabs(st->f));
}

bool change_test_confirmed(const cg_context_struct* ctx, const cg_solve_state* st) {
    const cg_parameter_struct* parm = ctx->parm;
    if (!(parm->feps_grad > 0.0)) return true;
    double largest = 0.0;
    double weighted = 0.0;
    for (int i = 0; i < ctx->n; ++i) {
        const double g = std::fabs(ctx->g_trial[i]);
        const double x = std::fabs(ctx->x_trial[i]);
        const double w = x > 1.0 ? g * x : g;
        if (w != w) return false;  // NaN: no evidence
        if (g > largest) largest = g;
        if (w > weighted) weighted = w;
    }
    const double f = std::fabs(st->f);
    return largest <= parm->feps_fall * ctx->start_gnorm && weighted <= parm->feps_grad * (f > 1.0 ? f : 1.0);
}

void start_iteration_state(const cg_parameter_struct* parm, int n, cg_solve_state* st) {
    st->quad_limit = parm->quad_restart < n ? parm->quad_restart : n;
    st->restart_interval = trunc_to_int(static_cast<double>(n) * parm->restart_fac);
    st->slow_limit = saturate_int(static_cast<long long>(parm->nslow) + 2LL * n);
    st->best_f = DBL_MAX;
    st->best_gnorm2 = DBL_MAX;
    st->slow_count = 0;
    st->quad_count = 0;
    st->since_restart = 0;
    st->nearly_quadratic = 0;
    st->restart_pending = 0;
    st->f_avg = 0.0;
    st->f_avg_weight = 0.0;
}

int cg_descent(double* x, long n, cg_stats_struct* stats, cg_parameter_struct* parm,
               double grad_tol,
               std::function<double(double*, long)> value,
               std::function<void(double*, double*, long)> grad,
               std::function<double(double*, double*, long)> valgrad,
               double* work) {
    blas_one = 1;
    one = 1.0;
    zero = 0.0;

    // Value-initialised: counters, flags and first_trial_missed 0, pointers
    // null, callables empty until the copies are installed.
    cg_context_struct ctx{};
    cg_solve_state st{};
    st.iter = 0;
    st.sub.subspace_iterations = 0;
    st.sub.subspace_entries = 0;

    cg_parameter_struct defaults;
    if (parm == nullptr) {
        cg_default(&defaults);
        parm = &defaults;
    }

    // Declared after ctx so that the memory is released before the callable
    // copies are destroyed.
    work_block memory;
    int status = run_solve(x, n, parm, grad_tol, value, grad, valgrad, work, ctx, st, memory);
    finish(status, ctx, st, stats);
    return status;
}
