// Vector kernels and dense routines: exact values, the order of additions
// that the n mod 5 loop shape fixes, NaN handling of the max-abs norms, and
// no-ops for empty counts. Arrays are sized exactly so that the sanitizer
// build catches any access past the last entry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels.h"
#include "reference_kernels.h"

namespace {

// Feeds small hand-computed vectors and column-major matrices to the kernels and compares nearly
// every result with exact equality, which works because the inputs are chosen so that the expected
// values are representable doubles. Each test builds its own local arrays, so the tests share only
// the constants here and can run in any order. Kernels that return one value and write others
// through pointers have both checked, and optional outputs are also passed as null. Rounding and
// signed zeros are used on purpose, so compiler options that reorder additions or ignore NaN would
// break these expectations.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^53 and 2^54: adding 1 to them is lost, so the grouping of additions shows
// in the result.
const double kB53 = 9007199254740992.0;
const double kB54 = 18014398509481984.0;

using vec = std::vector<double>;

TEST(Kernels, EmptyOrNegativeCountWritesNothingAndReducesToZero) {
    // In C++ -7 % 5 is -2, so a loop built on the remainder must cope with a negative one as well
    // as with zero.
    for (int n : {0, -1, -7}) {
        SCOPED_TRACE(n);
        vec x = {5.0}, y = {7.0}, z = {9.0};
        double s1 = 99.0, s2 = 99.0;

        EXPECT_EQ(vec_norm_inf(x.data(), n), 0.0);
        EXPECT_EQ(vec_dot(x.data(), y.data(), n), 0.0);
        vec_scale_copy(y.data(), x.data(), n, 2.0);
        // The factor -1 runs beside a general one, so a separate path for it must honour the empty
        // count too.
        vec_scale_copy(y.data(), x.data(), n, -1.0);
        vec_scale(y.data(), x.data(), n, 2.0);
        vec_add_scaled(y.data(), x.data(), n, 2.0);
        vec_add_scaled(y.data(), x.data(), n, -1.0);
        vec_copy(y.data(), x.data(), n);
        vec_add_scaled_into(z.data(), y.data(), x.data(), 2.0, n);
        vec_add_scaled_into(z.data(), y.data(), x.data(), -1.0, n);
        EXPECT_EQ(vec_copy_negate_sumsq(y.data(), x.data(), z.data(), n), 0.0);
        EXPECT_EQ(vec_copy_negate_max(y.data(), x.data(), z.data(), n), 0.0);
        EXPECT_EQ(vec_copy_negate_norms(y.data(), x.data(), z.data(), &s1, n), 0.0);
        EXPECT_EQ(s1, 0.0);
        // Set back to 99 so that the zero left by the previous call cannot satisfy the next check.
        s1 = 99.0;
        EXPECT_EQ(vec_replace_diff_stats(y.data(), x.data(), &s1, &s2, n), 0.0);
        EXPECT_EQ(s1, 0.0);
        EXPECT_EQ(s2, 0.0);
        s1 = 99.0;
        EXPECT_EQ(vec_scale_sub_sumsq(y.data(), x.data(), &s1, 2.0, n), 0.0);
        EXPECT_EQ(s1, 0.0);
        s1 = 99.0;
        vec_replace_diff(z.data(), y.data(), x.data(), &s1, n);
        EXPECT_EQ(s1, 0.0);
        upper_back_solve(y.data(), x.data(), 1, n);
        upper_solve(y.data(), x.data(), 1, n, 0);
        // The count n is the number of columns here and the last argument 0 selects the transposed
        // product, whose result has n entries, so nothing may be written.
        dense_mul(y.data(), x.data(), z.data(), n, 1, 0);

        EXPECT_EQ(x[0], 5.0);
        EXPECT_EQ(y[0], 7.0);
        EXPECT_EQ(z[0], 9.0);
    }
}

TEST(Kernels, DotAddsLeadingProductsSinglyThenGroupsOfFive) {
    // y = 1, so the terms are the entries of x. Summed strictly left to right
    // each of these would give a different result.
    struct dot_case {
        vec x;
        double expected;
    };
    // For n = 6 the single 1 is set aside, and the group gives 2^53 + 1 + 1 - 2^53 + 0 = 0, since
    // each 1 is rounded away; the total is 1. Left to right, the leading 1 would be lost as well
    // and the total would be 0. For n = 10 each group gives 1, hence 2, where a running sum would
    // end at 5.
    const dot_case cases[] = {
        {{1, kB53, 1, 1, -kB53, 0}, 1.0},                    // n = 6: x0, then one group
        {{1, 0, kB53, 1, 1, -kB53, 0}, 1.0},                 // n = 7: two singles, one group
        {{kB53, 1, 1, -kB53, 1, 1, kB53, 1, -kB53, 1}, 2.0}, // n = 10: two groups
        {{kB53, 1, 1, -kB53, 1}, 1.0},                       // n = 5: one group
        {{3}, 3.0},
    };
    for (const dot_case& c : cases) {
        int n = static_cast<int>(c.x.size());
        SCOPED_TRACE(n);
        vec ones(c.x.size(), 1.0);
        EXPECT_EQ(vec_dot(c.x.data(), ones.data(), n), c.expected);
        // Swapping the arguments leaves every product the same, so the grouping must depend on the
        // index alone.
        EXPECT_EQ(vec_dot(ones.data(), c.x.data(), n), c.expected);
    }
    vec a = {1, 2, 3, 4, 5, 6, 7}, b = {7, 6, 5, 4, 3, 2, 1};
    // Small integers add exactly in any grouping, so this checks the pairing of entries: 7 + 12 +
    // 15 + 16 + 15 + 12 + 7 = 84.
    EXPECT_EQ(vec_dot(a.data(), b.data(), 7), 84.0);
}

TEST(Kernels, OtherSumsAddEveryTermInIndexOrder) {
    // Squares {2^54, 1, 1, 1, 1, 1}: one term at a time every 1 is lost
    // (2^54); grouping the last five would give 2^54 + 4.
    const double root = std::sqrt(kB54);
    // The root is exactly 2^27, so its square is 2^54 without rounding. Doubles there are 4 apart,
    // which is why a lone 1 vanishes while a grouped 5 would add 4.
    const vec src = {root, 1, -1, 1, -1, 1};
    const int n = 6;
    const double expected = kB54;

    {
        vec dest(n), neg(n);
        EXPECT_EQ(vec_copy_negate_sumsq(dest.data(), src.data(), neg.data(), n), expected);
        vec only_copy(n);
        // A null output drops that copy only; the sum must come out the same in all three modes.
        EXPECT_EQ(vec_copy_negate_sumsq(only_copy.data(), src.data(), nullptr, n), expected);
        vec only_neg(n);
        EXPECT_EQ(vec_copy_negate_sumsq(nullptr, src.data(), only_neg.data(), n), expected);
    }
    {
        vec dest(n), neg(n);
        double sumsq = 0;
        vec_copy_negate_norms(dest.data(), src.data(), neg.data(), &sumsq, n);
        EXPECT_EQ(sumsq, expected);
    }
    {
        // With old values of zero the change equals src, so both the sum of squares and the
        // product of new values with the change reduce to the same sum.
        vec old_vals(n, 0.0);
        double sumsq = 0, cross = 0;
        vec_replace_diff_stats(old_vals.data(), src.data(), &sumsq, &cross, n);
        EXPECT_EQ(sumsq, expected);
        EXPECT_EQ(cross, expected);
    }
    {
        vec x(n, 0.0);
        double sumsq_y = 0;
        // The kernel forms 3 * x - src, which is -src for x = 0, so both sums run over the same
        // squares.
        EXPECT_EQ(vec_scale_sub_sumsq(x.data(), src.data(), &sumsq_y, 3.0, n), expected);
        EXPECT_EQ(sumsq_y, expected);
    }
    {
        vec diff(n), old_vals(n, 0.0);
        double sumsq = 0;
        vec_replace_diff(diff.data(), old_vals.data(), src.data(), &sumsq, n);
        EXPECT_EQ(sumsq, expected);
    }
}

TEST(Kernels, MaxAbsIgnoresNaNAndStartsFromZero) {
    struct max_case {
        vec x;
        double expected;
    };
    // A comparison with NaN is false, so a NaN must neither replace the running maximum nor wipe
    // out one already found. The lengths 6 and 7 place entries both before and inside a block of
    // five.
    const max_case cases[] = {
        {{kNaN, -3, 2}, 3.0},
        {{kNaN}, 0.0},
        {{-0.0}, 0.0},
        {{1, 2, 3, 4, 5, -6, kNaN}, 6.0},
        {{-2, kNaN, kNaN, kNaN, kNaN, kNaN}, 2.0},
        {{-std::numeric_limits<double>::infinity(), 1}, std::numeric_limits<double>::infinity()},
    };
    for (const max_case& c : cases) {
        const int n = static_cast<int>(c.x.size());
        SCOPED_TRACE(n);
        vec dest(n), neg(n), old_vals(n, 0.0);
        double s1 = 0, s2 = 0;
        double r1 = vec_norm_inf(c.x.data(), n);
        double r2 = vec_copy_negate_max(dest.data(), c.x.data(), neg.data(), n);
        double r3 = vec_copy_negate_max(dest.data(), c.x.data(), nullptr, n);
        double r4 = vec_copy_negate_norms(dest.data(), c.x.data(), neg.data(), &s1, n);
        // The returned maximum is taken over the new values, not over the change; the sums are not
        // compared, as a NaN entry would spread into them.
        double r5 = vec_replace_diff_stats(old_vals.data(), c.x.data(), &s1, &s2, n);
        for (double r : {r1, r2, r3, r4, r5}) {
            EXPECT_EQ(r, c.expected);
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check for the
            // {-0.0} case.
            EXPECT_FALSE(std::signbit(r));
        }
    }
}

TEST(Kernels, ElementwiseKernelsForGeneralAndMinusOneFactors) {
    const vec x = {1.5, -2, 0.25, 8, -3, 0.5, 7};
    const vec y = {4, 5, -6, 1, 0.125, 2, -9};
    const int n = 7;
    for (double a : {2.5, -1.0, 0.0}) {
        SCOPED_TRACE(a);
        vec out(n), acc = y, z(n), scaled(n);
        vec_scale_copy(out.data(), x.data(), n, a);
        vec_add_scaled(acc.data(), x.data(), n, a);
        // The factor comes before the count here but after it in vec_add_scaled. C++ converts
        // between int and double implicitly, so a swapped pair can still compile.
        vec_add_scaled_into(z.data(), y.data(), x.data(), a, n);
        vec_scale(scaled.data(), x.data(), n, a);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(out[i], a * x[i]);
            // These inputs are short binary fractions, so product and sum are both exact and a
            // fused multiply-add gives the same value.
            EXPECT_EQ(acc[i], a * x[i] + y[i]);
            EXPECT_EQ(z[i], a * x[i] + y[i]);
            EXPECT_EQ(scaled[i], a * x[i]);
        }
        // In place, as the callers use them.
        vec in_place = x, in_place_copy = x;
        vec_scale(in_place.data(), in_place.data(), n, a);
        vec_scale_copy(in_place_copy.data(), in_place_copy.data(), n, a);
        EXPECT_EQ(in_place, scaled);
        EXPECT_EQ(in_place_copy, out);
    }
    vec copy(n);
    vec_copy(copy.data(), x.data(), n);
    EXPECT_EQ(copy, x);
}

TEST(Kernels, FusedCopyAndNegateModes) {
    const vec src = {3, -4, 0.5, 1, 2, -2, 12};
    const int n = 7;
    const double sumsq = 9 + 16 + 0.25 + 1 + 4 + 4 + 144;

    vec dest(n, 0.0), neg(n, 0.0);
    EXPECT_EQ(vec_copy_negate_sumsq(dest.data(), src.data(), nullptr, n), sumsq);
    EXPECT_EQ(dest, src);
    EXPECT_EQ(vec_copy_negate_sumsq(nullptr, src.data(), neg.data(), n), sumsq);
    for (int i = 0; i < n; i++) EXPECT_EQ(neg[i], -src[i]);

    vec dest2(n, 0.0), neg2(n, 0.0);
    EXPECT_EQ(vec_copy_negate_max(dest2.data(), src.data(), neg2.data(), n), 12.0);
    EXPECT_EQ(dest2, src);
    EXPECT_EQ(neg2, neg);

    // dest equal to src: only the negation and the norms matter.
    vec same = src, neg3(n, 0.0);
    double s = 0;
    EXPECT_EQ(vec_copy_negate_norms(same.data(), same.data(), neg3.data(), &s, n), 12.0);
    EXPECT_EQ(same, src);
    EXPECT_EQ(neg3, neg);
    EXPECT_EQ(s, sumsq);
}

TEST(Kernels, ReplaceDiffKernels) {
    vec old_vals = {1, 2}, new_vals = {3, 2};
    double sumsq = 0, cross = 0;
    // The change is {2, 0}: the maximum is |3|, the sum of squares 4, and the cross term 3 * 2 + 2
    // * 0 = 6. Using the old values in the cross term would give 2.
    EXPECT_EQ(vec_replace_diff_stats(old_vals.data(), new_vals.data(), &sumsq, &cross, 2), 3.0);
    EXPECT_EQ(old_vals, (vec{3, 2}));
    EXPECT_EQ(sumsq, 4.0);
    EXPECT_EQ(cross, 6.0);

    vec o = {1, 2, 3}, nv = {2, 0, 3}, diff(3, 0.0);
    double s = 0;
    vec_replace_diff(diff.data(), o.data(), nv.data(), &s, 3);
    EXPECT_EQ(diff, (vec{1, -2, 0}));
    // The old values are overwritten by the new ones, so each difference has to be taken before
    // its entry is replaced.
    EXPECT_EQ(o, nv);
    EXPECT_EQ(s, 5.0);

    vec o2 = {1, 2, 3};
    vec_replace_diff(nullptr, o2.data(), nv.data(), &s, 3);
    EXPECT_EQ(o2, nv);
    EXPECT_EQ(s, 5.0);
    vec o3 = {1, 2, 3}, diff3(3, 0.0);
    vec_replace_diff(diff3.data(), o3.data(), nv.data(), nullptr, 3);
    EXPECT_EQ(diff3, (vec{1, -2, 0}));

    vec x = {1, 2, -1}, y = {0.5, 1, 2};
    double syy = 0;
    // x becomes 2 * x - y = {1.5, 3, -4}, and the returned sum uses these updated entries, while
    // syy uses y.
    EXPECT_EQ(vec_scale_sub_sumsq(x.data(), y.data(), &syy, 2.0, 3), 1.5 * 1.5 + 9 + 16);
    EXPECT_EQ(x, (vec{1.5, 3, -4}));
    EXPECT_EQ(syy, 0.25 + 1 + 4);
    // Factor 0 leaves x = -y whatever x held before, and the null pointer skips the sum over y.
    EXPECT_EQ(vec_scale_sub_sumsq(x.data(), y.data(), nullptr, 0.0, 3), 0.25 + 1 + 4);
}

TEST(Kernels, TriangularSolves) {
    // R = [[2, 1], [0, 4]], column-major.
    const vec R = {2, 0, 1, 4};
    vec b = {2, 6};
    // Mode 0 solves with R^T, from the top down: z0 = 2 / 2 = 1, then z1 = (6 - 1 * 1) / 4 = 1.25.
    upper_solve(b.data(), R.data(), 2, 2, 0);
    EXPECT_EQ(b, (vec{1, 1.25}));
    vec c = {3, 4};
    upper_solve(c.data(), R.data(), 2, 2, 1);
    EXPECT_EQ(c, (vec{1, 1}));
    vec d = {3, 4};
    // Takes no mode argument and must agree with upper_solve in mode 1.
    upper_back_solve(d.data(), R.data(), 2, 2);
    EXPECT_EQ(d, (vec{1, 1}));

    // A 3-by-3 factor stored with leading dimension 4 (one padding row that
    // must never be read: NaN would spread into the result).
    // R = [[1, 2, 3], [0, 4, 5], [0, 0, 8]]
    const vec R4 = {1, 0, 0, kNaN, 2, 4, 0, kNaN, 3, 5, 8, kNaN};
    // R z = b with z = {1, -1, 2}: b = {1 - 2 + 6, -4 + 10, 16}.
    vec bz = {5, 6, 16};
    // From the bottom up: 16 / 8 = 2, (6 - 5 * 2) / 4 = -1, 5 - 2 * (-1) - 3 * 2 = 1. Columns
    // start 4 entries apart although the order is 3.
    upper_solve(bz.data(), R4.data(), 4, 3, 1);
    EXPECT_EQ(bz, (vec{1, -1, 2}));
    // R^T z = b with z = {1, -1, 2}: b = {1, 2 - 4, 3 - 5 + 16}.
    vec bt = {1, -2, 14};
    upper_solve(bt.data(), R4.data(), 4, 3, 0);
    EXPECT_EQ(bt, (vec{1, -1, 2}));
    // Only the leading m-by-m block is used.
    vec b2 = {5, 8};
    upper_solve(b2.data(), R4.data(), 4, 2, 1);
    EXPECT_EQ(b2, (vec{1, 2}));
}

TEST(Kernels, DenseProducts) {
    // A is 3 by 2, columns {1, 2, 3} and {4, 5, 6}.
    const vec A = {1, 2, 3, 4, 5, 6};
    vec xt = {1, -1, 2};
    vec yt(2, 0.0);
    // The column count is passed before the row count; mode 0 gives one dot product per column,
    // {5, 11}.
    dense_mul(yt.data(), A.data(), xt.data(), 2, 3, 0);
    EXPECT_EQ(yt, (vec{1 - 2 + 6, 4 - 5 + 12}));

    vec x = {-1, 2};
    vec y(3, 0.0), y2(3, 0.0);
    // Mode 1 combines the columns: -1 * {1, 2, 3} + 2 * {4, 5, 6}.
    dense_mul(y.data(), A.data(), x.data(), 2, 3, 1);
    EXPECT_EQ(y, (vec{7, 8, 9}));
    dense_mul_cols(y2.data(), A.data(), x.data(), 2, 3);
    EXPECT_EQ(y2, y);

    // With x[0] = -1 and one column the column is negated exactly, signed
    // zeros included.
    const vec col = {0.0, -0.0, 1e-300};
    vec x1 = {-1};
    // Filled with 7 so that a product added to the old contents instead of replacing them would
    // show.
    vec neg(3, 7.0);
    dense_mul(neg.data(), col.data(), x1.data(), 1, 3, 1);
    // -1 * 0.0 is -0.0, but adding that to a result started at 0.0 would give +0.0, so the first
    // column has to be stored rather than accumulated onto zeros.
    EXPECT_TRUE(std::signbit(neg[0]));
    EXPECT_FALSE(std::signbit(neg[1]));
    EXPECT_EQ(neg[2], -1e-300);
}

}  // namespace
