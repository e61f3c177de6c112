#include <gtest/gtest.h>

#include <cmath>

#include "core/helpers.h"
#include "core/vec.h"

TEST(Random, matches_the_published_mt19937_sequence) {
  Mt19937 mt;
  mt_seed(&mt, 5489);
  EXPECT_EQ(mt_next(&mt), 3499211612u);
  for (int i = 1; i < 9999; i++) mt_next(&mt);
  EXPECT_EQ(mt_next(&mt), 4123659995u);  // the 10000th output
}

TEST(Random, fractions_stay_in_their_ranges) {
  Mt19937 mt;
  mt_seed(&mt, 1);
  for (int i = 0; i < 10000; i++) {
    float a = mt_f31(&mt), b = mt_f24(&mt);
    ASSERT_GE(a, 0.0f);
    ASSERT_LT(a, 1.0f);
    ASSERT_GE(b, 0.0f);
    ASSERT_LE(b, 1.0f);
  }
}

TEST(Vec, quaternion_and_matrix_agree_both_ways) {
  Quat q = quat_normalize(quat_axis_angle(normalize(vec3(0.3f, -1, 0.5f)), 2.5f));
  Mat3 r = mat3_from_quat(q);
  Mat3 a = mat3_axis_angle(normalize(vec3(0.3f, -1, 0.5f)), 2.5f);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(r.m[i][j], a.m[i][j], 1e-5f);
  Quat back = quat_from_mat3(r);
  EXPECT_NEAR(std::fabs(quat_dot(back, q)), 1.0f, 1e-5f);
  Vec3 v = vec3(1, 2, 3);
  Vec3 there = r * v, home = mul_transposed(r, there);
  EXPECT_NEAR(length(home - v), 0.0f, 1e-5f);
}

TEST(Vec, slerp_takes_the_short_arc_and_normalize_keeps_zero) {
  Quat a = quat_identity();
  Quat b = quat_axis_angle(vec3(0, 1, 0), 0.5f);
  Quat nb = {-b.w, -b.x, -b.y, -b.z};  // the same rotation, other hemisphere
  Quat m = quat_slerp(a, nb, 0.5f);
  Quat expect = quat_axis_angle(vec3(0, 1, 0), 0.25f);
  EXPECT_NEAR(std::fabs(quat_dot(m, expect)), 1.0f, 1e-5f);
  Vec3 z = normalize(vec3(0, 0, 0));
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_TRUE(is_finite(z));
}

// The physics works in doubles and our vectors in floats, so a point often
// goes double -> Vec3 -> double (a body's position into a contact record).
// GCC 12 folds such a narrow-and-widen away once two neighbouring lanes are
// vectorised, and the point keeps precision the scalar code rounds off: the
// same ride then differed between -O2 and -O3. The build turns vectorising
// off; this fails if it comes back on with such a compiler.
[[gnu::noinline]] static void through_vec3(const double* in, double* out) {
  Vec3 v = vec3_from(in);
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

TEST(Vec, a_double_passed_through_a_vec3_keeps_only_float_precision) {
  const double points[][3] = {{0.1, 0.2, 0.3}, {-1234.5678901, 98.7654321, 1e-7}, {3.0, -0.5, 1.0 / 3.0}};
  for (const auto& p : points) {
    double out[3];
    through_vec3(p, out);
    for (int i = 0; i < 3; i++) {
      volatile float rounded = (float)p[i];  // kept out of the optimiser's reach
      EXPECT_EQ(out[i], (double)rounded) << "lane " << i << " of " << p[0] << ", " << p[1] << ", " << p[2];
    }
  }
}
