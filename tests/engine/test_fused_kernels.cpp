// Fused kernels against the sequence of plain kernels they replace, compared
// bit for bit on sizes around the n mod 5 loop shape and the row blocks, on
// random data spread over many binades so that any change in the order of
// additions shows in the low bits. In the combination of columns, NaN
// entries with a factor of -1 check that the negation is kept (-x flips the
// sign of a NaN, -1*x does not); elsewhere NaNs are left out, as the compiler
// may swap the operands of a product or a sum, which changes only which NaN
// comes out.
// Arrays are sized exactly so that the sanitizer build catches overruns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels.h"
#include "reference_kernels.h"

namespace {

using vec = std::vector<double>;

const int kSizes[] = {0, 1, 4, 5, 6, 7, 11, 1003};

// Random signs and mantissas, exponents between -20 and 20.
vec random_vec(std::mt19937_64& rng, int n) {
    std::uniform_real_distribution<double> mant(1.0, 2.0);
    std::uniform_int_distribution<int> expo(-20, 20);
    std::bernoulli_distribution sign(0.5);
    vec v(static_cast<size_t>(n > 0 ? n : 0));
    for (double& x : v) x = (sign(rng) ? -1.0 : 1.0) * std::ldexp(mant(rng), expo(rng));
    return v;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(const vec& a, const vec& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A pointer that is valid for a size-0 vector too (never dereferenced then).
double* p(vec& v) {
    static double dummy = 0.0;
    return v.empty() ? &dummy : v.data();
}
const double* p(const vec& v) {
    static const double dummy = 0.0;
    return v.empty() ? &dummy : v.data();
}

TEST(FusedKernels, RandomDataDetectsAnotherSummationOrder) {
    // Guard for the comparisons below: on this data a straight left-to-right
    // sum differs from vec_dot's grouped order.
    std::mt19937_64 rng(11);
    vec x = random_vec(rng, 1003), y = random_vec(rng, 1003);
    double straight = 0.0;
    for (int i = 0; i < 1003; i++) straight += x[i] * y[i];
    EXPECT_FALSE(same_bits(straight, vec_dot(x.data(), y.data(), 1003)));
}

TEST(FusedKernels, TransposedProductsMatchColumnDots) {
    std::mt19937_64 rng(1);
    for (int n : kSizes) {
        for (int ncols = 0; ncols <= 6; ncols++) {
            SCOPED_TRACE(testing::Message() << "n " << n << " ncols " << ncols);
            const vec A = random_vec(rng, n * ncols);
            const vec x = random_vec(rng, n), w = random_vec(rng, n);

            vec ref_y(ncols), ref_z(ncols);
            if (ncols > 0) {
                dense_mul(p(ref_y), p(A), p(x), ncols, n, 0);
                dense_mul(p(ref_z), p(A), p(w), ncols, n, 0);
            }
            const double ref_xx = vec_dot(p(x), p(x), n);
            const double ref_ww = vec_dot(p(w), p(w), n);

            vec y(ncols, 99.0);
            double xx = 99.0;
            dense_mul_trans(p(y), p(A), p(x), ncols, n, &xx);
            EXPECT_TRUE(same_bits(y, ref_y));
            EXPECT_TRUE(same_bits(xx, ref_xx));
            vec y_only(ncols, 99.0);
            dense_mul_trans(p(y_only), p(A), p(x), ncols, n, nullptr);
            EXPECT_TRUE(same_bits(y_only, ref_y));

            vec y2(ncols, 99.0), z2(ncols, 99.0);
            double ww = 99.0;
            dense_mul_trans2(p(y2), p(x), p(z2), p(w), p(A), ncols, n, &ww);
            EXPECT_TRUE(same_bits(y2, ref_y));
            EXPECT_TRUE(same_bits(z2, ref_z));
            EXPECT_TRUE(same_bits(ww, ref_ww));
            vec y3(ncols, 99.0), z3(ncols, 99.0);
            dense_mul_trans2(p(y3), p(x), p(z3), p(w), p(A), ncols, n, nullptr);
            EXPECT_TRUE(same_bits(y3, ref_y));
            EXPECT_TRUE(same_bits(z3, ref_z));
        }
    }
}

TEST(FusedKernels, BlockedCombinationMatchesColumnByColumn) {
    std::mt19937_64 rng(2);
    // 2503 rows cross two block boundaries and end in a short block.
    for (int n : {1, 4, 5, 6, 7, 11, 1003, 2503}) {
        for (int ncols = 1; ncols <= 6; ncols++) {
            SCOPED_TRACE(testing::Message() << "n " << n << " ncols " << ncols);
            vec A = random_vec(rng, n * ncols);
            A[0] = std::numeric_limits<double>::quiet_NaN();
            A[A.size() - 1] = -std::numeric_limits<double>::quiet_NaN();
            vec c = random_vec(rng, ncols);
            // Factors of -1 exactly, first column included, on every other case.
            if (ncols % 2 == 1) c[0] = -1.0;
            if (ncols > 2) c[2] = -1.0;

            vec ref(n, 5.0), y(n, 7.0);
            dense_mul_cols(ref.data(), A.data(), c.data(), ncols, n);
            dense_mul_cols_blocked(y.data(), A.data(), c.data(), ncols, n);
            EXPECT_TRUE(same_bits(y, ref));
        }
    }
}

TEST(FusedKernels, PairAcceptMatchesItsParts) {
    std::mt19937_64 rng(3);
    for (int n : kSizes) {
        SCOPED_TRACE(n);
        const vec x_new = random_vec(rng, n), g_new = random_vec(rng, n);
        const vec x0 = random_vec(rng, n), g0 = random_vec(rng, n);

        vec rs(n), ry(n), rx = x0, rg = g0;
        vec_add_scaled_into(p(rs), p(x_new), p(rx), -1.0, n);
        vec_add_scaled_into(p(ry), p(g_new), p(rg), -1.0, n);
        vec_copy(p(rx), p(x_new), n);
        const double ref_gg = vec_copy_negate_sumsq(p(rg), p(g_new), nullptr, n);
        const double ref_yy = vec_dot(p(ry), p(ry), n);
        const double ref_sg = vec_dot(p(rs), p(g_new), n);

        vec s(n, 9.0), y(n, 9.0), x = x0, g = g0;
        double gg = 99.0, yy = 99.0;
        const double sg = vec_pair_accept(p(s), p(y), p(x), p(x_new), p(g), p(g_new), &gg, &yy, n);
        EXPECT_TRUE(same_bits(s, rs));
        EXPECT_TRUE(same_bits(y, ry));
        EXPECT_TRUE(same_bits(x, rx));
        EXPECT_TRUE(same_bits(g, rg));
        EXPECT_TRUE(same_bits(gg, ref_gg));
        EXPECT_TRUE(same_bits(yy, ref_yy));
        EXPECT_TRUE(same_bits(sg, ref_sg));
    }
}

TEST(FusedKernels, UpdateThenProductMatchesItsParts) {
    std::mt19937_64 rng(4);
    for (int n : kSizes) {
        for (bool minus_one : {false, true}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " a == -1: " << minus_one);
            vec x = random_vec(rng, n), y0 = random_vec(rng, n), w = random_vec(rng, n);
            const double a = minus_one ? -1.0 : random_vec(rng, 1)[0];
            const double h = random_vec(rng, 1)[0];

            // vec_add_scaled, then vec_dot with another vector.
            vec ref = y0, y = y0;
            vec_add_scaled(p(ref), p(x), n, a);
            const double ref_d = vec_dot(p(w), p(ref), n);
            EXPECT_TRUE(same_bits(vec_add_scaled_dot(p(y), p(x), n, a, p(w)), ref_d));
            EXPECT_TRUE(same_bits(y, ref));

            // ... then vec_scale in place, with the product taken against x
            // itself (as at the turn of the two-loop recursion) and against w.
            for (bool w_is_x : {true, false}) {
                const vec& wv = w_is_x ? x : w;
                vec ref2 = y0, y2 = y0;
                vec_add_scaled(p(ref2), p(x), n, a);
                vec_scale(p(ref2), p(ref2), n, h);
                const double ref_d2 = vec_dot(p(wv), p(ref2), n);
                EXPECT_TRUE(same_bits(vec_add_scaled_scale_dot(p(y2), p(x), n, a, h, p(wv)), ref_d2));
                EXPECT_TRUE(same_bits(y2, ref2));
            }

            // ... then the negation with its squared norm and the product.
            vec ref3 = y0, y3 = y0, ref_neg(n), neg(n, 9.0);
            vec_add_scaled(p(ref3), p(x), n, a);
            const double ref_ss = vec_copy_negate_sumsq(nullptr, p(ref3), p(ref_neg), n);
            const double ref_d3 = vec_dot(p(w), p(ref3), n);
            double ss = 99.0;
            EXPECT_TRUE(same_bits(vec_add_scaled_negate_dot(p(y3), p(x), n, a, p(neg), &ss, p(w)), ref_d3));
            EXPECT_TRUE(same_bits(ss, ref_ss));
            EXPECT_TRUE(same_bits(y3, ref3));
            EXPECT_TRUE(same_bits(neg, ref_neg));
        }
    }
}

}  // namespace
