#include "engine/resources/vev3d.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"

namespace {

uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255)); }

}  // namespace

tSwatch BuildSwatch(int32_t shades, int32_t style, const RGBA& colour) {
    if (shades < 1 || shades > 16) RaiseValueErrorF("V3D swatch of %d shades, the range is 1..%d", {shades, 16});
    tSwatch s;
    for (RGBA& e : s) e = MakeRGBA(0, 0, 0, 255);
    const double f = style == 0 ? 0.3 : 0.12, g = style == 0 ? 0.35 : 0.8;
    const int32_t m = (2 * shades - 2) / 3;
    const double c[3] = {double(colour.r), double(colour.g), double(colour.b)};
    for (int32_t k = 0; k < shades; k++) {
        double out[3];
        for (int i = 0; i < 3; i++) {
            if (k < m) out[i] = c[i] * (f + (1 - f) * k / m);
            else if (k == m) out[i] = c[i];
            else out[i] = c[i] + (255 - c[i]) * ((k - m) * g / (shades - 1 - m));
        }
        s[static_cast<size_t>(k)] = MakeRGBA(Channel(out[0]), Channel(out[1]), Channel(out[2]), 255);
    }
    return s;
}

tMatrix3 RotateByEuler(const M4& matrix, float a, float b, float c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    // Rz(c) Ry(b) Rx(a), row-major.
    const double r[9] = {cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa,
                         sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa,
                         -sb,     cb * sa,                cb * ca};
    tMatrix3 out;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double v = 0;
            for (int k = 0; k < 3; k++) v += matrix.m[i * 4 + k] * r[k * 3 + j];
            out.m[j * 3 + i] = static_cast<float>(v);  // transposed
        }
    return out;
}
