// Bounded test problems shared by the tests of cg_descent_bounded and its
// benchmark: each a value and gradient with the engine's callback signatures,
// a box and a standard start. Header-only and free of test framework code.
#ifndef RVELMO2_BOUNDED_PROBLEMS_H
#define RVELMO2_BOUNDED_PROBLEMS_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

struct bounded_case {
    std::string name;
    int n = 0;
    std::vector<double> lower, upper, start;
    std::function<double(double*, long)> value;
    std::function<void(double*, double*, long)> grad;
};

namespace bounded_detail {

const double kInf = std::numeric_limits<double>::infinity();

// Deterministic normal deviates on every platform: a 64-bit linear
// congruential generator and the Box-Muller transform.
class normal_stream {
public:
    explicit normal_stream(uint64_t seed) : state_(seed) {}
    double next() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u1 = uniform(), u2 = uniform();
        double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(6.283185307179586 * u2);
        has_spare_ = true;
        return r * std::cos(6.283185307179586 * u2);
    }

private:
    double uniform() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
    }
    uint64_t state_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

}  // namespace bounded_detail

// Extended Rosenbrock (n even) from (-1.2, 1, ...), with x[2i] <= 0.5: the
// bounded minimizer has x[2i] = 0.5, x[2i+1] = 0.25 (f = n/2 * 0.25).
inline bounded_case bounded_rosenbrock(int n) {
    bounded_case c;
    c.name = "rosenbrock";
    c.n = n;
    c.lower.assign(n, -bounded_detail::kInf);
    c.upper.assign(n, bounded_detail::kInf);
    c.start.resize(n);
    for (int i = 0; i < n; ++i) {
        c.start[i] = i % 2 == 0 ? -1.2 : 1.0;
        if (i % 2 == 0) c.upper[i] = 0.5;
    }
    c.value = [](double* x, long len) {
        double f = 0.0;
        for (long i = 0; i + 1 < len; i += 2) {
            double t = x[i + 1] - x[i] * x[i], u = 1.0 - x[i];
            f += 100.0 * t * t + u * u;
        }
        return f;
    };
    c.grad = [](double* g, double* x, long len) {
        for (long i = 0; i + 1 < len; i += 2) {
            double t = x[i + 1] - x[i] * x[i];
            g[i] = -400.0 * x[i] * t - 2.0 * (1.0 - x[i]);
            g[i + 1] = 200.0 * t;
        }
    };
    return c;
}

// Dense least squares data: A (rows x cols, column-major) and b, normal
// deviates from the seed.
struct least_squares_data {
    int rows = 0, cols = 0;
    std::vector<double> A, b;
};

inline least_squares_data random_least_squares(int rows, int cols, uint64_t seed) {
    least_squares_data d;
    d.rows = rows;
    d.cols = cols;
    bounded_detail::normal_stream normal(seed);
    d.A.resize(static_cast<size_t>(rows) * cols);
    for (double& a : d.A) a = normal.next();
    d.b.resize(rows);
    for (double& v : d.b) v = normal.next();
    return d;
}

// Nonnegative least squares f = 1/2 |A x - b|^2, x >= 0, from x = 0.
inline bounded_case nnls_case(const least_squares_data& d) {
    bounded_case c;
    c.name = "nnls";
    c.n = d.cols;
    c.lower.assign(d.cols, 0.0);
    c.upper.assign(d.cols, bounded_detail::kInf);
    c.start.assign(d.cols, 0.0);
    auto data = std::make_shared<least_squares_data>(d);
    auto r = std::make_shared<std::vector<double>>(d.rows);
    // r = A x - b.
    auto residual = [data, r](const double* x) {
        const least_squares_data& q = *data;
        for (int i = 0; i < q.rows; ++i) (*r)[i] = -q.b[i];
        for (int j = 0; j < q.cols; ++j) {
            const double* col = q.A.data() + static_cast<size_t>(j) * q.rows;
            for (int i = 0; i < q.rows; ++i) (*r)[i] += col[i] * x[j];
        }
    };
    c.value = [r, residual](double* x, long) {
        residual(x);
        double f = 0.0;
        for (double v : *r) f += v * v;
        return 0.5 * f;
    };
    c.grad = [data, r, residual](double* g, double* x, long) {
        residual(x);
        const least_squares_data& q = *data;
        for (int j = 0; j < q.cols; ++j) {
            const double* col = q.A.data() + static_cast<size_t>(j) * q.rows;
            double s = 0.0;
            for (int i = 0; i < q.rows; ++i) s += col[i] * (*r)[i];
            g[j] = s;
        }
    };
    return c;
}

// A coupled, badly scaled quadratic:
//   f = 1/2 sum c_i (x_i - t_i)^2 + 1/2 sum (x_{i+1} - x_i)^2,
// c_i = 10^(2 i / (n - 1)), t_i = 2 sin(i + 1), in the box [-0.5, 0.5]^n from
// x = 0: about half the bounds are active at the minimizer.
inline bounded_case coupled_quadratic(int n) {
    bounded_case c;
    c.name = "quadratic";
    c.n = n;
    c.lower.assign(n, -0.5);
    c.upper.assign(n, 0.5);
    c.start.assign(n, 0.0);
    auto weight = std::make_shared<std::vector<double>>(n);
    auto target = std::make_shared<std::vector<double>>(n);
    for (int i = 0; i < n; ++i) {
        (*weight)[i] = n > 1 ? std::pow(10.0, 2.0 * i / (n - 1)) : 1.0;
        (*target)[i] = 2.0 * std::sin(i + 1.0);
    }
    c.value = [weight, target](double* x, long len) {
        double f = 0.0;
        for (long i = 0; i < len; ++i) {
            double d = x[i] - (*target)[i];
            f += 0.5 * (*weight)[i] * d * d;
            if (i + 1 < len) {
                double e = x[i + 1] - x[i];
                f += 0.5 * e * e;
            }
        }
        return f;
    };
    c.grad = [weight, target](double* g, double* x, long len) {
        for (long i = 0; i < len; ++i) {
            double gi = (*weight)[i] * (x[i] - (*target)[i]);
            if (i + 1 < len) gi -= x[i + 1] - x[i];
            if (i > 0) gi += x[i] - x[i - 1];
            g[i] = gi;
        }
    };
    return c;
}

#endif
