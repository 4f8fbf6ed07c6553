/*
 * Supplies repeatable random draws and the rotation arithmetic for vectors, matrices and
 * quaternions. Nothing is kept between calls: the generator's state belongs to the caller, and the
 * draws all pass through NextRandom. Matrices and quaternions turn the same way for a positive
 * angle, x towards y about the z axis. Quaternion rotation expects unit length, which
 * QuatIntegrate maintains through QuatRenormalize. Most vector results clear w, which matters
 * because M4Apply uses w to weight the translation.
 */
#include "engine/core/vemaths.h"

#include <cmath>

#include "engine/core/veutils.h"

// ---- random numbers ----

uint32_t NextRandom(uint32_t& state) {
    // Unsigned overflow wraps modulo 2^32 by design. The low bits repeat quickly (bit 0 simply
    // alternates), so the helpers below draw on the high bits.
    state = state * 1664525u + 1013904223u;
    return state;
}

uint32_t RandomIntBelow(uint32_t& state, uint32_t n) {
    // Scales the draw instead of taking a remainder: a state of 0x80000000 with n = 6 gives 3.
    // With n = 0 the result is 0, but the state still advances.
    return static_cast<uint32_t>((uint64_t(NextRandom(state)) * n) >> 32);
}

// Keeping 24 bits makes the conversion to float exact; a full 32-bit value could round up and
// yield 1.0.
float RandomFloat(uint32_t& state) { return static_cast<float>(NextRandom(state) >> 8) * (1.0f / 16777216.0f); }

float RandomSigned(uint32_t& state) {
    return static_cast<float>(NextRandom(state) >> 16) * (1.0f / 32768.0f) - 1.0f;
}

// highest is the last index, not the count; 0 or below draws nothing. The bound i + 1 lets an item
// stay where it is.
void Shuffle(uint32_t& state, int32_t* items, int32_t highest) {
    for (int32_t i = highest; i >= 1; i--) {
        int32_t j = static_cast<int32_t>(RandomIntBelow(state, static_cast<uint32_t>(i + 1)));
        int32_t t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
}

// ---- angles ----

void SinCos(float angle, float& sine, float& cosine) {
    sine = std::sin(angle);
    cosine = std::cos(angle);
}

float WrapAngle2Pi(float a) {
    const float twoPi = static_cast<float>(2 * kPi);
    float r = a - std::floor(a / twoPi) * twoPi;
    // A tiny negative angle such as -1e-9 rounds to exactly two pi after the addition, so it is
    // folded to 0 to keep the range half open.
    return r >= twoPi ? 0.0f : r;
}

double WrapAngle2PiDouble(double a) {
    const double twoPi = 2 * kPi;
    double r = a - std::floor(a / twoPi) * twoPi;
    return r >= twoPi ? 0.0 : r;
}

// Shifting by pi before and after moves the range: 4 becomes about -2.283, and pi itself becomes
// -pi.
float WrapAngleSingle(float a) { return WrapAngle2Pi(a + static_cast<float>(kPi)) - static_cast<float>(kPi); }

double WrapAnglePi(double a) { return WrapAngle2PiDouble(a + kPi) - kPi; }

double ArcTan2(double y, double x) {
    if (x == 0) {
        if (y == 0) return 0;
        return y > 0 ? kPi / 2 : -kPi / 2;
    }
    double r = std::atan(y / x);
    // The arctangent covers only the right half plane, so the left half is shifted by pi. For y =
    // 1, x = -1, -pi/4 becomes 3 pi/4.
    if (x < 0) r += y >= 0 ? kPi : -kPi;
    return r;
}

double ArcCosClamped(float x) {
    // Rounding can push a cosine just past 1, and the square root below would then be NaN.
    x = ClampSingle(x, -1.0f, 1.0f);
    return ArcTan2(std::sqrt(1.0 - double(x) * double(x)), x);
}

// ---- vectors ----

V3D MakeV3D(float x, float y, float z, float w) { return V3D{x, y, z, w}; }
V3D NewV3D(float x, float y, float z, float w) { return V3D{x, y, z, w}; }

float V3DLength(const V3D& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

std::string V3DToStr(const V3D& v, int decimals) {
    return "(" + FloatToStr(v.x, decimals, 0) + ", " + FloatToStr(v.y, decimals, 0) + ", " +
           FloatToStr(v.z, decimals, 0) + ")";
}

V3D V3DNormalize(const V3D& v) {
    float len = V3DLength(v);
    // A zero vector comes back unchanged, which avoids dividing by zero. Unlike the sums below,
    // this keeps w.
    if (len == 0) return v;
    return V3D{v.x / len, v.y / len, v.z / len, v.w};
}

V3D V3DAdd(const V3D& a, const V3D& b) { return V3D{a.x + b.x, a.y + b.y, a.z + b.z, 0}; }
V3D V3DSub(const V3D& a, const V3D& b) { return V3D{a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
V3D V3DScale(const V3D& v, float s) { return V3D{v.x * s, v.y * s, v.z * s, 0}; }

void V3DClampLength(V3D& v, float max) {
    // Comparing squares spares short vectors the root. They also keep their w, while a shortened
    // one gets w = 0.
    if (v.x * v.x + v.y * v.y + v.z * v.z > max * max) {
        V3D n = V3DNormalize(v);
        v = V3D{n.x * max, n.y * max, n.z * max, 0};
    }
}

// Turns about x, then y, then z, each on the previous result, in the order M4FromEuler combines
// them. A zero angle skips its step and leaves the bits untouched.
V3D V3DRotateEuler(const V3D& v, float a, float b, float c) {
    float x = v.x, y = v.y, z = v.z, s, k;
    if (a != 0) {
        SinCos(a, s, k);
        float ny = k * y - s * z, nz = s * y + k * z;
        y = ny;
        z = nz;
    }
    if (b != 0) {
        SinCos(b, s, k);
        float nx = k * x + s * z, nz = -s * x + k * z;
        x = nx;
        z = nz;
    }
    if (c != 0) {
        SinCos(c, s, k);
        float nx = k * x - s * y, ny = s * x + k * y;
        x = nx;
        y = ny;
    }
    return V3D{x, y, z, 0};
}

// Rodrigues' formula; k must have unit length. Turning (1, 0, 0) about z by pi/2 gives (0, 1, 0).
V3D V3DRotateAxis(const V3D& v, const V3D& k, float angle) {
    float s, c;
    SinCos(angle, s, c);
    float cx = k.y * v.z - k.z * v.y, cy = k.z * v.x - k.x * v.z, cz = k.x * v.y - k.y * v.x;
    float d = (k.x * v.x + k.y * v.y + k.z * v.z) * (1 - c);
    return V3D{v.x * c + cx * s + k.x * d, v.y * c + cy * s + k.y * d, v.z * c + cz * s + k.z * d, 0};
}

// ---- matrices ----

M4 M4Identity() {
    M4 r;
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

M4 M4Transpose(const M4& m) {
    M4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r.m[4 * i + j] = m.m[4 * j + i];
    return r;
}

void M4Scale(M4& m, float s) {
    for (float& e : m.m) e *= s;
}

namespace {

// The identity with a turn by angle in the plane of axes i and j (i < j).
M4 PlaneRotation(int i, int j, float angle) {
    float s, c;
    SinCos(angle, s, c);
    M4 r = M4Identity();
    // Diagonal elements sit at 5i and 5j. Axes 0 and 2 would turn opposite to the y turn in
    // M4FromEuler, because the minus sign falls on element 2.
    r.m[5 * i] = c;
    r.m[4 * i + j] = -s;
    r.m[4 * j + i] = s;
    r.m[5 * j] = c;
    return r;
}

}  // namespace

M4 M4RotationX(float angle) { return PlaneRotation(1, 2, angle); }

M4 M4Heading(float heading) { return PlaneRotation(0, 1, heading); }

M4 M4FromEuler(float a, float b, float c) {
    float sa, ca, sb, cb, sc, cc;
    SinCos(a, sa, ca);
    SinCos(b, sb, cb);
    SinCos(c, sc, cc);
    // This is the z turn times the y turn times the x turn, multiplied out; with b = c = 0 it
    // equals M4RotationX(a).
    M4 r = M4Identity();
    r.m[0] = cc * cb;
    r.m[1] = cc * sb * sa - sc * ca;
    r.m[2] = cc * sb * ca + sc * sa;
    r.m[4] = sc * cb;
    r.m[5] = sc * sb * sa + cc * ca;
    r.m[6] = sc * sb * ca - cc * sa;
    r.m[8] = -sb;
    r.m[9] = cb * sa;
    r.m[10] = cb * ca;
    return r;
}

M4 M4Mul(const M4& a, const M4& b) {
    M4 r;
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++) {
            float sum = 0;
            for (int k = 0; k < 4; k++) sum += b.m[4 * row + k] * a.m[4 * k + col];
            r.m[4 * row + col] = sum;
        }
    return r;
}

// Translation counts only as far as w says: 1 for a point, 0 for a direction, which is MakeV3D's
// default. The bottom row is ignored and w passes through.
V3D M4Apply(const M4& m, const V3D& v) {
    const float* e = m.m;
    return V3D{e[0] * v.x + e[1] * v.y + e[2] * v.z + e[3] * v.w, e[4] * v.x + e[5] * v.y + e[6] * v.z + e[7] * v.w,
               e[8] * v.x + e[9] * v.y + e[10] * v.z + e[11] * v.w, v.w};
}

std::array<float, 4> M4Upper2x2(const M4& m) { return {m.m[0], m.m[1], m.m[4], m.m[5]}; }

// ---- quaternions ----

Quat QuatIdentity() { return Quat{1, 0, 0, 0}; }

Quat QuatFromAxisAngle(const V3D& axis, float angle) {
    float s, c;
    // The angle is halved because rotation applies the quaternion on both sides of the vector. The
    // axis must have unit length.
    SinCos(angle / 2, s, c);
    return Quat{c, axis.x * s, axis.y * s, axis.z * s};
}

Quat QuatFromAngleZ(float angle) {
    float s, c;
    SinCos(angle / 2, s, c);
    return Quat{c, 0, 0, s};
}

// Here b turns first and a second, the reverse of M4Mul's argument order.
Quat QuatMul(const Quat& a, const Quat& b) {
    return Quat{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

V3D QuatRotateV3D(const Quat& q, const V3D& v) {
    // t is twice the cross product of q's vector part and v; the result is v + w t plus the cross
    // product of that part and t.
    float tx = 2 * (q.y * v.z - q.z * v.y), ty = 2 * (q.z * v.x - q.x * v.z), tz = 2 * (q.x * v.y - q.y * v.x);
    return V3D{v.x + q.w * tx + (q.y * tz - q.z * ty), v.y + q.w * ty + (q.z * tx - q.x * tz),
               v.z + q.w * tz + (q.x * ty - q.y * tx), 0};
}

// Negating the vector part inverts the turn only for a unit quaternion.
V3D QuatRotateV3DInverse(const Quat& q, const V3D& v) { return QuatRotateV3D(Quat{q.w, -q.x, -q.y, -q.z}, v); }

M4 QuatToM4(const Quat& q) {
    M4 r = M4Identity();
    float x = q.x, y = q.y, z = q.z, w = q.w;
    r.m[0] = 1 - 2 * (y * y + z * z);
    r.m[1] = 2 * (x * y - z * w);
    r.m[2] = 2 * (z * x + y * w);
    r.m[4] = 2 * (x * y + z * w);
    r.m[5] = 1 - 2 * (x * x + z * z);
    r.m[6] = 2 * (y * z - x * w);
    r.m[8] = 2 * (z * x - y * w);
    r.m[9] = 2 * (y * z + x * w);
    r.m[10] = 1 - 2 * (x * x + y * y);
    return r;
}

Quat QuatIntegrate(const Quat& q, const V3D& omega, float dt) {
    float h = dt / 2;
    // Small-step cosine and sine of the half angle: a speed of 1 with dt = 0.02 gives h = 0.01 and
    // c = 0.99995. The step multiplies from the left, so omega is in the outer frame, not the
    // body's.
    float c = 1 - (h * h / 2) * (omega.x * omega.x + omega.y * omega.y + omega.z * omega.z);
    return QuatRenormalize(QuatMul(Quat{c, h * omega.x, h * omega.y, h * omega.z}, q));
}

Quat QuatRenormalize(const Quat& q) {
    // One Newton step towards 1 / length without a root, good only near unit length: a squared
    // length of 1.02 gives f = 0.99, but 3 would give 0.
    float f = (3 - (q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z)) / 2;
    return Quat{q.w * f, q.x * f, q.y * f, q.z * f};
}
