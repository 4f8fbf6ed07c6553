// The caller-held random generator and the angle, vector, matrix and quaternion helpers of the
// race. Everything here gives the same bits on every run of a build: plain single or double
// arithmetic in the order written, no fused multiply-add.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// ---- random numbers (each draw advances the caller's state once) ----

uint32_t NextRandom(uint32_t& state);
uint32_t RandomIntBelow(uint32_t& state, uint32_t n);  // 0 .. n - 1
float RandomFloat(uint32_t& state);                    // [0, 1)
float RandomSigned(uint32_t& state);                   // [-1, 1)
// Fisher-Yates from the highest index down, one draw per step.
void Shuffle(uint32_t& state, int32_t* items, int32_t highest);

// ---- angles (radians) ----

inline constexpr double kPi = 3.14159265358979323846;

void SinCos(float angle, float& sine, float& cosine);
float WrapAngle2Pi(float a);             // [0, 2 pi)
double WrapAngle2PiDouble(double a);     // [0, 2 pi)
float WrapAngleSingle(float a);          // [-pi, pi)
double WrapAnglePi(double a);            // [-pi, pi)
double ArcTan2(double y, double x);
double ArcCosClamped(float x);

// ---- vectors, matrices, quaternions ----

struct V2D {
    float x = 0, y = 0;
};

struct V3D {
    float x = 0, y = 0, z = 0, w = 0;
};

// Row-major (element 4r + c), applied to column vectors: translation in elements 3, 7, 11.
struct M4 {
    float m[16] = {};
};

struct Quat {
    float w = 1, x = 0, y = 0, z = 0;
};

V3D MakeV3D(float x, float y, float z, float w = 0);
V3D NewV3D(float x, float y, float z, float w = 0);
float V3DLength(const V3D& v);
std::string V3DToStr(const V3D& v, int decimals);
V3D V3DNormalize(const V3D& v);
V3D V3DAdd(const V3D& a, const V3D& b);
V3D V3DSub(const V3D& a, const V3D& b);
V3D V3DScale(const V3D& v, float s);
void V3DClampLength(V3D& v, float max);
V3D V3DRotateEuler(const V3D& v, float a, float b, float c);
V3D V3DRotateAxis(const V3D& v, const V3D& axis, float angle);

M4 M4Identity();
M4 M4Transpose(const M4& m);
void M4Scale(M4& m, float s);
M4 M4RotationX(float angle);
// The turn about the vertical axis by a heading: rows (cos, -sin, 0, 0), (sin, cos, 0, 0),
// (0, 0, 1, 0), (0, 0, 0, 1); a car's frame for its heading (nose at low x, y across, z down).
M4 M4Heading(float heading);
M4 M4FromEuler(float a, float b, float c);
M4 M4Mul(const M4& a, const M4& b);  // b x a: a is applied first
V3D M4Apply(const M4& m, const V3D& v);
std::array<float, 4> M4Upper2x2(const M4& m);

Quat QuatIdentity();
Quat QuatFromAxisAngle(const V3D& axis, float angle);
Quat QuatFromAngleZ(float angle);
Quat QuatMul(const Quat& a, const Quat& b);
V3D QuatRotateV3D(const Quat& q, const V3D& v);
V3D QuatRotateV3DInverse(const Quat& q, const V3D& v);
M4 QuatToM4(const Quat& q);
Quat QuatIntegrate(const Quat& q, const V3D& omega, float dt);
Quat QuatRenormalize(const Quat& q);
