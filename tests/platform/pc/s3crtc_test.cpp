// The S3 chips' CRTC: which writes the locks and the protection bit let through, and the rows
// the BIOS's timings show (the 240-line mode's 480 lines over a doubled 200-row mode among them).
#include "platform/pc/s3crtc.h"

#include <gtest/gtest.h>

namespace {

TEST(S3Crtc, WritesFollowTheLocksAndTheProtection) {
    struct Case {
        const char* what;
        uint8_t index, lock1, lock2, crtc11, mask;
    } cases[] = {
        {"a standard register", 0x13, 0x00, 0x00, 0x00, 0xFF},
        {"the bank register, locked", 0x35, 0x00, 0xA5, 0x00, 0x00},
        {"the bank register, opened by 38h", 0x35, 0x48, 0x00, 0x00, 0xFF},
        {"38h takes any value", 0x38, 0x00, 0x00, 0x00, 0xFF},
        {"39h takes any value", 0x39, 0x48, 0x00, 0x00, 0xFF},
        {"chip id, unlocked", 0x2D, 0x48, 0xA5, 0x00, 0x00},
        {"revision, unlocked", 0x2F, 0x48, 0xA5, 0x00, 0x00},
        {"system control, locked by 39h", 0x50, 0x48, 0x00, 0x00, 0x00},
        {"system control, opened by 39h", 0x50, 0x00, 0xA5, 0x00, 0xFF},
        {"streams control, 39h half open", 0x67, 0x48, 0xA0, 0x00, 0x00},
        {"vertical total, protected", 0x06, 0x48, 0xA5, 0x8C, 0x00},
        {"overflow, protected: only the line compare bit", 0x07, 0x48, 0xA5, 0x8C, 0x10},
        {"overflow, unprotected", 0x07, 0x00, 0x00, 0x0C, 0xFF},
        {"11h itself stays writable", 0x11, 0x00, 0x00, 0x8C, 0xFF},
        {"display end is past the protected ones", 0x12, 0x00, 0x00, 0x8C, 0xFF},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::S3CrtcWriteMask(c.index, c.lock1, c.lock2, c.crtc11), c.mask) << c.what;
}

TEST(S3Crtc, TimingsShowTheirRows) {
    // Each mode the BIOS sets shows its own rows.
    for (pc::VideoMode m : {pc::VideoMode{0x13, 320, 200, 8}, pc::VideoMode{0x10E, 320, 200, 16},
                            pc::VideoMode{0x101, 640, 480, 8}, pc::VideoMode{0x103, 800, 600, 8},
                            pc::VideoMode{0x105, 1024, 768, 8}}) {
        const pc::S3Timings t = pc::BiosTimings(m);
        EXPECT_EQ(pc::ShownRows(t.displayEnd, t.overflow, t.maxScanLine), m.height) << m.width << "x" << m.height;
    }
    // The 480-line timings are the VGA's, with the 480-line sync polarity.
    const pc::S3Timings t = pc::BiosTimings(pc::VideoMode{0x111, 640, 480, 16});
    const uint8_t got[] = {t.verticalTotal, t.overflow, t.retraceStart, t.retraceEnd, t.displayEnd, t.blankStart,
                           t.blankEnd, t.misc};
    const uint8_t want[] = {0x0B, 0x3E, 0xEA, 0x8C, 0xDF, 0xE7, 0x04, 0xE3};
    for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], want[i]) << i;
    // Over a 200-row mode's doubling they show 240 rows; the 200-row timings 200.
    const pc::S3Timings low = pc::BiosTimings(pc::VideoMode{0x10F, 320, 200, 32});
    EXPECT_EQ(pc::ShownRows(t.displayEnd, t.overflow, low.maxScanLine), 240u);
    EXPECT_EQ(pc::ShownRows(low.displayEnd, low.overflow, low.maxScanLine), 200u);
    // The scan-doubling bit halves again.
    EXPECT_EQ(pc::ShownRows(t.displayEnd, t.overflow, 0x80), 240u);
}

}  // namespace
