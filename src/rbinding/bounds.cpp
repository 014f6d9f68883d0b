// The bounded run of the routine: the box read from the control list, the
// call of cg_descent_bounded with the evaluator's callables, and the figures
// a bounded run adds to the record.
#include "bounds.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "binding.h"
#include "unwind.h"

namespace VELMO {

namespace {

// Gradients remembered for the projected gradient on the user's scale: the
// point the engine returns is nearly always among the last few points whose
// gradient was computed (a projection step that backtracks evaluates
// values only).
constexpr int kKeptGradients = 4;

// One text covers wrong type, wrong length, NaN and crossed bounds, so ReadRunBox can report a
// crossed pair under the name "lower" alone.
[[noreturn]] void RefuseBound(const char* name, long n) {
    throw std::runtime_error(std::string("The control element \"") + name +
                             "\" must be a double vector of length " + std::to_string(n) +
                             " without NaN, and \"lower\" <= \"upper\" entry by entry.");
}

// Each side may be left out on its own: a missing element becomes n copies of `absent`. Infinite
// entries pass, but an integer vector is refused, because the values are read through REAL, and
// length 1 is not recycled here.
std::vector<double> ReadBound(SEXP control_list, const char* name, long n, double absent) {
    SEXP v = getListElement(control_list, name, false);
    if (Rf_isNull(v)) return std::vector<double>(static_cast<std::size_t>(n), absent);
    if (TYPEOF(v) != REALSXP || Rf_xlength(v) != n) RefuseBound(name, n);
    const double* values = REAL(v);
    for (long j = 0; j < n; ++j) {
        if (std::isnan(values[j])) RefuseBound(name, n);
    }
    return std::vector<double>(values, values + n);
}

// A NaN v fails both comparisons and comes back unchanged, so a NaN in the point stays visible to
// the later steps instead of turning into a bound.
double Clamp(double v, double lo, double up) { return v < lo ? lo : (v > up ? up : v); }

// The last few engine-scale points with their engine-scale gradients.
class KeptGradients {
public:
    // Both arrays are allocated once at full size, 8n doubles together, so Keep never allocates
    // during the solve.
    explicit KeptGradients(long n) : n(n), next(0), filled(0) {
        const std::size_t size = static_cast<std::size_t>(n) * kKeptGradients;
        points.resize(size);
        gradients.resize(size);
    }
    // Overwrites the oldest pair once all four slots are full: the fifth Keep writes slot 0 again
    // and leaves next = 1.
    void Keep(const double* y, const double* g) {
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
        if (n > 0) {
            std::memcpy(points.data() + next * n, y, bytes);
            std::memcpy(gradients.data() + next * n, g, bytes);
        }
        next = (next + 1) % kKeptGradients;
        if (filled < kKeptGradients) ++filled;
    }
    // The gradient kept for the point y, or null.
    const double* Find(const double* y) const {
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
        for (int k = 0; k < filled; ++k) {
            // Newest first, so a point kept twice gives its latest gradient. With next = 1 the
            // slots are visited as 0, 3, 2, 1; adding kKeptGradients keeps the left operand of %
            // from going negative.
            const int slot = (next - 1 - k + kKeptGradients) % kKeptGradients;
            // The comparison is of bytes, not values: 0.0 and -0.0 count as different points. A
            // miss only means that no gradient is found.
            if (n == 0 || std::memcmp(points.data() + slot * n, y, bytes) == 0) {
                return gradients.data() + slot * n;
            }
        }
        return nullptr;
    }

private:
    long n;
    // Slot the next Keep writes, 0 to 3; the newest pair sits just before it in the ring.
    int next;
    // Slots that hold a pair; stops growing at kKeptGradients, and Find looks at no others.
    int filled;
    // Slot k occupies entries k*n to k*n + n - 1, here and in `gradients`.
    std::vector<double> points;
    std::vector<double> gradients;
};

}  // namespace

// With neither bound given the box comes back without entries, which stands for an unbounded run.
// Otherwise all four vectors have length n, the missing side being filled with infinities.
RunBox ReadRunBox(SEXP control_list, long n, const RunOptions& options) {
    RunBox box;
    if (Rf_isNull(getListElement(control_list, "lower", false)) &&
        Rf_isNull(getListElement(control_list, "upper", false))) {
        return box;
    }
    box.lower = ReadBound(control_list, "lower", n, R_NegInf);
    box.upper = ReadBound(control_list, "upper", n, R_PosInf);
    for (long j = 0; j < n; ++j) {
        // Equal bounds are allowed and fix the variable. NaN has already been refused by
        // ReadBound, so only lower > upper fails here.
        if (!(box.lower[static_cast<std::size_t>(j)] <= box.upper[static_cast<std::size_t>(j)])) {
            RefuseBound("lower", n);
        }
    }
    box.engine_lower = box.lower;
    box.engine_upper = box.upper;
    if (!options.parscale.empty()) {
        for (long j = 0; j < n; ++j) {
            const std::size_t k = static_cast<std::size_t>(j);
            // The engine works on y = x / parscale: with parscale 5, a bound of 10 becomes 2. The
            // two sides keep their order only for a positive parscale; a negative one would swap
            // them.
            box.engine_lower[k] = box.lower[k] / options.parscale[k];
            box.engine_upper[k] = box.upper[k] / options.parscale[k];
        }
    }
    return box;
}

// `point` is on the engine's scale on entry and on return. The box must be a filled one, since the
// engine is handed its arrays for n entries. The evaluator's callables are wrapped so that
// gradients are remembered where the user's scale differs, and the projected gradient is then
// worked out from the remembered one without another evaluation.
int RunBoundedSolve(double* point, long n, const RunBox& box, cg_parameter_struct* parm, double grad_tol,
                    Evaluator& evaluator, const RunOptions& options, cg_stats_struct* stats,
                    BoundedReport* report) {
    const std::vector<double>& scale = options.parscale;
    // The sign of fnscale does not matter here: -1 flips the gradient but leaves its size alone,
    // so the engine's norm still holds on the user's scale. A parscale of all ones counts as
    // unscaled too.
    bool scaled = std::fabs(options.fnscale) != 1.0;
    for (double s : scale) scaled = scaled || s != 1.0;

    std::optional<KeptGradients> kept;
    if (scaled) kept.emplace(n);
    KeptGradients* memo = kept ? &*kept : nullptr;

    // The lambdas hold plain pointers to the evaluator and to the local `kept`; both outlive the
    // engine call, the only place where the lambdas run.
    Evaluator* e = &evaluator;
    std::function<double(double*, long)> value = [e](double* y, long m) { return e->Value(y, m); };
    std::function<void(double*, double*, long)> grad = [e, memo](double* g, double* y, long m) {
        e->Gradient(g, y, m);
        if (memo != nullptr && g != nullptr) memo->Keep(y, g);
    };
    // Stays an empty function unless the user supplies value and gradient combined.
    std::function<double(double*, double*, long)> valgrad;
    if (options.gradient == GradientSource::kCombined) {
        valgrad = [e, memo](double* g, double* y, long m) {
            const double v = e->ValueGradient(g, y, m);
            if (memo != nullptr && g != nullptr) memo->Keep(y, g);
            return v;
        };
    }

    cg_bounded_stats& bs = report->stats;
    // Clears the figures first, so that nothing from an earlier use of the report can be taken for
    // this run's.
    bs = cg_bounded_stats{};
    report->projected_gradient = NA_REAL;
    report->has_projected_gradient = false;
    const int status = cg_descent_bounded(point, n, box.engine_lower.data(), box.engine_upper.data(), &bs, parm,
                                          grad_tol, value, grad, valgrad, nullptr);

    stats->value_evals = bs.value_evals;
    stats->grad_evals = bs.grad_evals;
    stats->final_value = bs.final_value;
    stats->final_grad_norm = bs.final_pgrad_norm;
    // A negative count makes the sum NA; otherwise 12 projection steps and 30 inner iterations are
    // reported as 42.
    stats->iterations = bs.projection_steps >= 0 && bs.inner_iterations >= 0
                            ? bs.projection_steps + bs.inner_iterations
                            : NA_INTEGER;

    if (status >= 0 && status <= 9 && !std::isnan(bs.final_pgrad_norm)) {
        report->at_point.resize(static_cast<std::size_t>(n));
        for (long j = 0; j < n; ++j) {
            const std::size_t k = static_cast<std::size_t>(j);
            const double s = scale.empty() ? 1.0 : scale[k];
            // Scaling a bound down and the point back up can round to just outside the box, hence
            // the clamp. FinishBoundedRun compares these entries byte for byte with its own
            // clamped point.
            report->at_point[k] = Clamp(scale.empty() ? point[j] : point[j] * s, box.lower[k], box.upper[k]);
        }
        if (!scaled) {
            // The engine's scale is the user's.
            report->projected_gradient = bs.final_pgrad_norm;
            report->has_projected_gradient = true;
        } else if (const double* g = memo->Find(point)) {
            // pg_i = |x_i - P(x_i - sign(fnscale) df/dx_i)| at the user's
            // point x = y parscale; the engine's gradient is
            // df/dx_i parscale_i / fnscale.
            const double magnitude = std::fabs(options.fnscale);
            double largest = 0.0;
            for (long j = 0; j < n; ++j) {
                const std::size_t k = static_cast<std::size_t>(j);
                const double s = scale.empty() ? 1.0 : scale[k];
                const double x = Clamp(point[j] * s, box.lower[k], box.upper[k]);
                // Undoes both scalings but keeps the sign of fnscale. For fnscale = -2, s = 4 and
                // df/dx = 3 the engine has g = 3 * 4 / -2 = -6, and the step is -6 * 2 / 4 = -3.
                const double step = g[j] * magnitude / s;
                // A bound cuts the move short: with x = 1, lower = 0 and step = 3, the point -2 is
                // clamped to 0 and d is 1.
                const double d = std::fabs(x - Clamp(x - step, box.lower[k], box.upper[k]));
                // Maximum norm in which a NaN sticks: once `largest` is NaN, no later d compares
                // greater than it.
                largest = d > largest || std::isnan(d) ? d : largest;
            }
            report->projected_gradient = largest;
            report->has_projected_gradient = true;
        }
    }
    return status;
}

// Here `point` is on the user's scale, unlike in RunBoundedSolve. The clamp is applied even when
// there is no environment to record into.
void FinishBoundedRun(const RunBox& box, const BoundedReport& report, int status, bool stopped, SEXP env,
                      double* point, long n) {
    // With unusable bounds the point is the caller's, and stays so.
    for (long j = 0; j < n && status != CG_STATUS_BAD_BOUNDS; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        point[j] = Clamp(point[j], box.lower[k], box.upper[k]);
    }
    if (Rf_isNull(env) || !Rf_isEnvironment(env)) return;
    const cg_bounded_stats& bs = report.stats;
    // The record's best point may have replaced the engine's: the figure
    // then belongs to another point.
    const bool same_point = report.at_point.size() == static_cast<std::size_t>(n) &&
                            (n == 0 || std::memcmp(report.at_point.data(), point,
                                                   static_cast<std::size_t>(n) * sizeof(double)) == 0);
    // The figure is recorded only when the run was not stopped, a value was found and the returned
    // point is the one it was computed at; otherwise it is NA.
    const double pg = !stopped && report.has_projected_gradient && same_point ? report.projected_gradient : NA_REAL;
    const int at_lower = stopped || bs.at_lower < 0 ? NA_INTEGER : bs.at_lower;
    const int at_upper = stopped || bs.at_upper < 0 ? NA_INTEGER : bs.at_upper;
    // R allocations can jump out on an error, so all of them run inside UnwindProtect. Each value
    // stays protected until Rf_defineVar has stored it in env.
    UnwindProtect([&] {
        SEXP value = Rf_protect(Rf_ScalarReal(pg));
        Rf_defineVar(Rf_install("projected_gradient"), value, env);
        Rf_unprotect(1);
        // Per variable, which bound holds the returned point: "fixed" where
        // lower == upper, else "lower" at or below lower, "upper" at or
        // above upper, NA where the value is NaN, "" inside.
        value = Rf_protect(Rf_allocVector(STRSXP, n));
        SEXP lower = Rf_protect(Rf_mkChar("lower"));
        SEXP upper = Rf_protect(Rf_mkChar("upper"));
        SEXP fixed = Rf_protect(Rf_mkChar("fixed"));
        for (long j = 0; j < n; ++j) {
            const std::size_t k = static_cast<std::size_t>(j);
            const double x = point[j];
            SEXP held = R_BlankString;
            // Tested first because a fixed variable also satisfies x <= lower and would otherwise
            // be labelled "lower".
            if (box.lower[k] == box.upper[k]) {
                held = fixed;
            } else if (x <= box.lower[k]) {
                held = lower;
            } else if (x >= box.upper[k]) {
                held = upper;
            } else if (std::isnan(x)) {
                // Reached by NaN because every comparison with it is false.
                held = NA_STRING;
            }
            SET_STRING_ELT(value, j, held);
        }
        Rf_defineVar(Rf_install("active"), value, env);
        // The vector and the three strings.
        Rf_unprotect(4);
        value = Rf_protect(Rf_ScalarInteger(at_lower));
        Rf_defineVar(Rf_install("at_lower"), value, env);
        Rf_unprotect(1);
        value = Rf_protect(Rf_ScalarInteger(at_upper));
        Rf_defineVar(Rf_install("at_upper"), value, env);
        Rf_unprotect(1);
    });
}

}  // namespace VELMO

namespace {

// A plain double vector (no attribute) of length 1 or n without NaN.
bool PlainBound(SEXP v, R_xlen_t n) {
    // Names, dimensions or a class all count as attributes and disqualify the vector.
    if (TYPEOF(v) != REALSXP || ATTRIB(v) != R_NilValue) return false;
    const R_xlen_t length = Rf_xlength(v);
    if (length != 1 && length != n) return false;
    const double* values = REAL(v);
    for (R_xlen_t j = 0; j < length; ++j) {
        if (std::isnan(values[j])) return false;
    }
    return true;
}

}  // namespace

// Three outcomes: R NULL when the inputs are not of the plain, feasible kind checked here; FALSE
// when no bound is finite, which includes n = 0; otherwise a list of lower, upper and par, with
// both bounds at length n.
extern "C" SEXP velmo_box_check(SEXP lower, SEXP upper, SEXP par) {
    if (TYPEOF(par) != REALSXP) return R_NilValue;
    const R_xlen_t n = Rf_xlength(par);
    if (!PlainBound(lower, n) || !PlainBound(upper, n)) return R_NilValue;
    const double* lo = REAL(lower);
    const double* up = REAL(upper);
    const double* x = REAL(par);
    // A step of 0 reads entry 0 for every j, which recycles a bound of length 1 without a copy.
    const R_xlen_t lo_step = Rf_xlength(lower) == n ? 1 : 0;
    const R_xlen_t up_step = Rf_xlength(upper) == n ? 1 : 0;
    bool finite = false;
    for (R_xlen_t j = 0; j < n; ++j) {
        const double l = lo[j * lo_step];
        const double u = up[j * up_step];
        // The negated comparisons also turn away a NaN in par. A lower bound of Inf or an upper
        // bound of -Inf leaves no finite value to choose.
        if (!(l <= u) || l == R_PosInf || u == R_NegInf || !(x[j] >= l && x[j] <= u)) return R_NilValue;
        finite = finite || std::isfinite(l) || std::isfinite(u);
    }
    if (!finite) return Rf_ScalarLogical(FALSE);
    // Length 1 recycled to n; a bound of length n is returned as it is.
    SEXP out = Rf_protect(Rf_allocVector(VECSXP, 3));
    SEXP bounds[2] = {lower, upper};
    for (int k = 0; k < 2; ++k) {
        SEXP b = bounds[k];
        if (Rf_xlength(b) != n) {
            const double value = REAL(b)[0];
            b = Rf_allocVector(REALSXP, n);
            // Storing the new vector in the protected list at once is what protects it; nothing
            // allocates in between.
            SET_VECTOR_ELT(out, k, b);
            double* filled = REAL(b);
            for (R_xlen_t j = 0; j < n; ++j) filled[j] = value;
        } else {
            // The caller's own object goes into the list, as does par below, so neither may be
            // modified in place.
            SET_VECTOR_ELT(out, k, b);
        }
    }
    SET_VECTOR_ELT(out, 2, par);
    SEXP names = Rf_protect(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("lower"));
    SET_STRING_ELT(names, 1, Rf_mkChar("upper"));
    SET_STRING_ELT(names, 2, Rf_mkChar("par"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    Rf_unprotect(2);
    return out;
}
