/*
 * Checks the gamma, beta, normal and binomial functions that the statistical code builds on.
 * Quoted values and a generated table are compared within relative tolerances, while points with
 * an exact answer are compared for equality. The last test feeds extreme parameters and asks only
 * for a bounded or finite result.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "calc/functions/statistical/special.h"

using namespace movir::calc::stat;

namespace {
#include "data/special_values.inc"
}  // namespace

TEST(CalcSpecial, QuotedValues) {
  struct Case {
    const char* what;
    double got, expected, tolerance;
  } cases[] = {
      {"gamma_p(2,3) continued fraction", gamma_p(2, 3), 0.800851726528544, 1e-14},
      {"gamma_q(2,3)", gamma_q(2, 3), 0.199148273471456, 1e-14},
      {"gamma_p(5,2) series", gamma_p(5, 2), 0.052653017343711, 1e-14},
      {"beta_inc(2,3,0.4) direct", beta_inc(2, 3, 0.4), 0.5248, 1e-14},
      {"beta_inc(2,3,0.7) complement", beta_inc(2, 3, 0.7), 0.9163, 1e-14},
      {"beta_inverse(2,3,0.5248)", beta_inverse(2, 3, 0.5248), 0.4, 1e-14},
      {"norm_s_inv(0.975)", norm_s_inv(0.975), 1.95996398454005, 1e-13},
      {"norm_s_inv(0.025)", norm_s_inv(0.025), -1.95996398454005, 1e-13},
      {"norm_s_inv(0.01) lower tail", norm_s_inv(0.01), -2.32634787404084, 1e-13},
      {"norm_s_cdf(-1.96)", norm_s_cdf(-1.96), 0.024997895148220, 1e-13},
      {"gamma_inv(0.5,3,3)", gamma_inv(0.5, 3, 3), 2.67406031372356, 1e-13},
      {"ln_gamma(0.25) reflection", ln_gamma(0.25), 1.2880225246981, 1e-12},
      {"gamma_value(-0.5)", gamma_value(-0.5), -3.544907701811, 1e-12},
  };
  // The tolerance is relative, so it scales with the size of the expected value; fabs keeps the
  // bound positive for negative ones such as norm_s_inv(0.025).
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, c.tolerance * std::fabs(c.expected)) << c.what;
}

TEST(CalcSpecial, ExactPointsAndDomains) {
  EXPECT_EQ(beta_inc(2, 3, 0), 0.0);
  EXPECT_EQ(beta_inc(2, 3, 1), 1.0);
  EXPECT_EQ(beta_inc(2, 3, -1), 0.0);
  EXPECT_EQ(gamma_p(3, 0), 0.0);
  EXPECT_EQ(gamma_q(3, 0), 1.0);
  EXPECT_EQ(norm_s_inv(0.5), 0.0);
  EXPECT_EQ(norm_s_cdf(0), 0.5);
  // Zero and the negative integers are poles of gamma, and both functions answer NaN there rather
  // than an infinity.
  EXPECT_TRUE(std::isnan(ln_gamma(0)));
  EXPECT_TRUE(std::isnan(ln_gamma(-1)));
  EXPECT_TRUE(std::isnan(gamma_value(0)));
  EXPECT_TRUE(std::isnan(gamma_value(-2)));
  // gamma(172) is 171!, about 1.24e309, which is past the largest double (about 1.8e308).
  EXPECT_TRUE(std::isinf(gamma_value(172)));
  EXPECT_FALSE(std::isfinite(norm_s_inv(0)));
}

TEST(CalcSpecial, AgreeWithMpmath) {
  for (const SpecialCase& c : kSpecialValues) {
    // The switch has no default: a kind it does not list keeps 0 here and fails against a nonzero
    // expected value.
    double got = 0;
    switch (c.fn) {
      case Special::LnGamma: got = ln_gamma(c.a); break;
      case Special::GammaP: got = gamma_p(c.a, c.b); break;
      case Special::GammaQ: got = gamma_q(c.a, c.b); break;
      case Special::BetaInc: got = beta_inc(c.a, c.b, c.x); break;
      case Special::NormCdf: got = norm_s_cdf(c.a); break;
    }
    // The incomplete beta function is exact to its last digit or two, also
    // for large and half-integer parameters.
    double tolerance = c.fn == Special::BetaInc ? 1e-15 : 1e-12;
    EXPECT_NEAR(got, c.expected, tolerance * std::fabs(c.expected))
        << int(c.fn) << " a=" << c.a << " b=" << c.b << " x=" << c.x;
  }
}

TEST(CalcSpecial, BinomialSumsOfExactTermsAreExact) {
  // Sums of multiples of 2^-n: 16/32, 848/1024, 5/16.
  EXPECT_EQ(binomial_cdf(2, 5, 0.5), 0.5);
  // The terms for 0 to 6 are 1 + 10 + 45 + 120 + 210 + 252 + 210 = 848, and 848/1024 is 0.828125
  // with no rounding.
  EXPECT_EQ(binomial_cdf(6, 10, 0.5), 0.828125);
  EXPECT_EQ(binomial_cdf(1, 4, 0.5), 0.3125);
  EXPECT_EQ(beta_inc(3, 3, 0.5), 0.5);
  EXPECT_EQ(beta_inc(1, 1, 0.25), 0.25);
  // Past the summed sizes the continued fraction answers (mpmath at 40 digits).
  EXPECT_NEAR(binomial_cdf(5000, 10000, 0.5), 0.50398932306969108, 1e-15);
}

TEST(CalcSpecial, BoundedOnHostileInput) {
  // Huge or awkward parameters end within the step caps and never loop; a
  // NaN is allowed (callers answer "#NUM!"), a value out of [0, 1] is not.
  EXPECT_TRUE(std::isfinite(gamma_p(1e6, 1e6 + 1)));
  double v = beta_inc(1e-300, 1e300, 0.5);
  EXPECT_TRUE(std::isnan(v) || (v >= 0 && v <= 1));
  double y = beta_inverse(1e5, 1e-5, 0.3);
  // Comparisons with NaN are false, so unlike the check on v this one also rejects a NaN.
  EXPECT_TRUE(y >= 0 && y <= 1);
  EXPECT_TRUE(std::isfinite(gamma_inv(0.999999999999, 1e-8, 1e-8)));
}
