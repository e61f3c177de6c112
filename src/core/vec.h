// The one small float-vector header for the simulation and drawing math:
// 3-vectors, row-major 3x3 rotations and unit quaternions (w, x, y, z, as ODE
// keeps them). Single precision by design; callers convert from dReal at the
// edges.
#pragma once
#include <cmath>

struct Vec3 {
  float x, y, z;
};

inline Vec3 vec3(float x, float y, float z) { return Vec3{x, y, z}; }
// Reads p[0..2] of any numeric array, such as ODE's dReal results, converting each to float.
template <typename T>
inline Vec3 vec3_from(const T* p) { return Vec3{float(p[0]), float(p[1]), float(p[2])}; }

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
// A zero s gives infinite or NaN components, which is_finite can detect.
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3& operator+=(Vec3& a, Vec3 b) { a = a + b; return a; }
inline Vec3& operator-=(Vec3& a, Vec3 b) { a = a - b; return a; }
inline Vec3& operator*=(Vec3& a, float s) { a = a * s; return a; }

inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length_sq(Vec3 a) { return dot(a, a); }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero rather than becoming NaN.
inline Vec3 normalize(Vec3 a) {
  float l = length(a);
  return l > 0.0f ? a / l : a;
}
// t outside 0..1 extrapolates; t=0 gives a and t=1 gives b up to rounding.
inline Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
inline bool is_finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// For floats, a NaN v fails both tests and is returned unchanged. All three arguments must share
// one type, so a float with int bounds does not deduce.
template <typename T>
inline T clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Rows as stored by ODE's dMatrix3 without its padding column: m[row][col].
struct Mat3 {
  float m[3][3];
};

inline Mat3 mat3_identity() { return Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
// From an ODE dMatrix3 (4 values per row, the last unused).
template <typename T>
inline Mat3 mat3_from_ode(const T* r) {
  Mat3 out;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out.m[i][j] = float(r[i * 4 + j]);
  return out;
}
inline Vec3 operator*(const Mat3& a, Vec3 v) {
  return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
          a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
          a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}
// Row i of a dotted with column j of b, so (a*b)*v equals a*(b*v).
inline Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 out;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      out.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return out;
}
// For a rotation the transpose is its inverse.
inline Mat3 transpose(const Mat3& a) {
  Mat3 out;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out.m[i][j] = a.m[j][i];
  return out;
}
// Multiplies by the transpose: world to body frame for a rotation.
inline Vec3 mul_transposed(const Mat3& a, Vec3 v) {
  return {a.m[0][0] * v.x + a.m[1][0] * v.y + a.m[2][0] * v.z,
          a.m[0][1] * v.x + a.m[1][1] * v.y + a.m[2][1] * v.z,
          a.m[0][2] * v.x + a.m[1][2] * v.y + a.m[2][2] * v.z};
}
// When a maps body to world coordinates, column c is body axis c in world coordinates.
inline Vec3 mat3_column(const Mat3& a, int c) { return {a.m[0][c], a.m[1][c], a.m[2][c]}; }
inline Vec3 mat3_row(const Mat3& a, int r) { return {a.m[r][0], a.m[r][1], a.m[r][2]}; }

// Rotation about a unit axis.
inline Mat3 mat3_axis_angle(Vec3 axis, float angle) {
  float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  float x = axis.x, y = axis.y, z = axis.z;
  return Mat3{{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
               {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
               {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

// Unit quaternion in ODE's order (w, x, y, z).
struct Quat {
  float w, x, y, z;
};

inline Quat quat_identity() { return Quat{1, 0, 0, 0}; }
// q and -q are the same rotation, so the sign of this value only says which of the two arcs is
// shorter.
inline float quat_dot(Quat a, Quat b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }
// Hamilton product, not commutative: the rotation of quat_mul(a, b) applies b first, then a.
inline Quat quat_mul(Quat a, Quat b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
// Unlike normalize for Vec3, a zero quaternion becomes the identity rather than staying zero.
inline Quat quat_normalize(Quat q) {
  float l = std::sqrt(quat_dot(q, q));
  return l > 0.0f ? Quat{q.w / l, q.x / l, q.y / l, q.z / l} : quat_identity();
}
// The axis must be unit length. An angle of 2*pi gives the negated identity, which is the same
// rotation.
inline Quat quat_axis_angle(Vec3 axis, float angle) {
  float s = std::sin(angle * 0.5f);
  return {std::cos(angle * 0.5f), axis.x * s, axis.y * s, axis.z * s};
}
// The same rotation as ODE's dRfromQ.
inline Mat3 mat3_from_quat(Quat q) {
  float qq1 = 2 * q.x * q.x, qq2 = 2 * q.y * q.y, qq3 = 2 * q.z * q.z;
  return Mat3{{{1 - qq2 - qq3, 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y)},
               {2 * (q.x * q.y + q.w * q.z), 1 - qq1 - qq3, 2 * (q.y * q.z - q.w * q.x)},
               {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), 1 - qq1 - qq2}}};
}
// Each branch builds the largest of w, x, y or z first, so the divisor is never small.
inline Quat quat_from_mat3(const Mat3& r) {
  float tr = r.m[0][0] + r.m[1][1] + r.m[2][2];
  Quat q;
  // The trace equals 4w²-1, so tr >= 0 means w >= 0.5 and s = 2w. For the identity, tr=3, s=2 and
  // w=1.
  if (tr >= 0) {
    float s = std::sqrt(tr + 1);
    q.w = 0.5f * s;
    // 0.5/s is 1/(4w), since each off-diagonal difference below equals 4w times x, y or z.
    s = 0.5f / s;
    q = {q.w, (r.m[2][1] - r.m[1][2]) * s, (r.m[0][2] - r.m[2][0]) * s, (r.m[1][0] - r.m[0][1]) * s};
  } else if (r.m[0][0] >= r.m[1][1] && r.m[0][0] >= r.m[2][2]) {
    float s = std::sqrt(r.m[0][0] - r.m[1][1] - r.m[2][2] + 1);
    float x = 0.5f * s;
    s = 0.5f / s;
    q = {(r.m[2][1] - r.m[1][2]) * s, x, (r.m[0][1] + r.m[1][0]) * s, (r.m[2][0] + r.m[0][2]) * s};
  } else if (r.m[1][1] >= r.m[2][2]) {
    float s = std::sqrt(r.m[1][1] - r.m[0][0] - r.m[2][2] + 1);
    float y = 0.5f * s;
    s = 0.5f / s;
    q = {(r.m[0][2] - r.m[2][0]) * s, (r.m[0][1] + r.m[1][0]) * s, y, (r.m[1][2] + r.m[2][1]) * s};
  } else {
    float s = std::sqrt(r.m[2][2] - r.m[0][0] - r.m[1][1] + 1);
    float z = 0.5f * s;
    s = 0.5f / s;
    q = {(r.m[1][0] - r.m[0][1]) * s, (r.m[2][0] + r.m[0][2]) * s, (r.m[1][2] + r.m[2][1]) * s, z};
  }
  // Renormalizing absorbs rounding and any drift in a matrix that is not quite orthonormal.
  return quat_normalize(q);
}
// Spherical interpolation on the short arc.
inline Quat quat_slerp(Quat a, Quat b, float t) {
  float d = quat_dot(a, b);
  // Negating b keeps the shorter arc, since -b is the same rotation.
  if (d < 0) {
    b = {-b.w, -b.x, -b.y, -b.z};
    d = -d;
  }
  // Above 0.9995 the angle th is under about 0.032, so dividing by sin(th) would magnify rounding;
  // normalized linear interpolation is used instead.
  if (d > 0.9995f) {
    return quat_normalize({a.w + (b.w - a.w) * t, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t,
                           a.z + (b.z - a.z) * t});
  }
  float th = std::acos(d), s = std::sin(th);
  float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
  // The result is not renormalized; unit inputs give a unit result up to rounding, and t=1 may
  // return -b.
  return {a.w * wa + b.w * wb, a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb};
}
