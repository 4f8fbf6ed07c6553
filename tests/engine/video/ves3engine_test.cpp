// The S3 2D engines on the virtual cards against the plain drawing routines: a fill, copies
// over themselves in every direction and beside themselves, and uploads, at 16 and 32 bits,
// with one and with two engine pixels per screen pixel, leave video memory as the routines
// leave a page.
#include "engine/video/ves3engine.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vegraph32.h"
#include "platform/pc/dpmi.h"
#include "support/screenrig.h"
#include "support/testmachine.h"

using testing_support::PatternPage;
using testing_support::TestMachine;

namespace {

// Takes a pixel as 0xAARRGGBB and keeps the top 5, 6 and 5 bits of red, green and blue, dropping
// alpha; nothing is rounded or dithered. The fill colour below, 200, 64, 24, gives 25, 16 and 3,
// so 0xCA03.
uint16_t To565(uint32_t p) { return uint16_t(((p >> 19) & 31) << 11 | ((p >> 10) & 63) << 5 | ((p >> 3) & 31)); }

// A page's rows as the mode stores them.
std::vector<uint8_t> AsVideo(const tPage& page, int bpp) {
    // Rows are packed without padding, width * bpp / 8 bytes each, whatever the card's scan-line
    // length is; callers step through the two separately.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < page.height; y++)
        for (int32_t x = 0; x < page.width; x++) {
            const uint32_t p = page.Row(y)[x];
            const uint32_t v = bpp == 16 ? To565(p) : p;
            // Low byte first: 0xCA03 goes out as 03, CA. At 32 bits the fourth byte goes along, so
            // the comparison covers alpha too.
            for (int b = 0; b < bpp / 8; b++) out.push_back(uint8_t(v >> (8 * b)));
        }
    return out;
}

struct Config {
    const char* what;
    pc::VideoProfile card;
    int w, h, bpp;
    int enginePixels;  // per screen pixel
};

enum Op { opFill, opCopy, opUpload };
struct OpCase {
    const char* what;
    Op op;
    tRect rect;     // the fill, the copy's source, the upload's size (at x, y)
    tPoint to;      // the copy's destination, the upload's place
};

TEST(S3Engines, DrawAsThePlainRoutines) {
    const Config configs[] = {
        {"Trio 320x240x32", pc::VideoProfile::S3Trio(), 320, 240, 32, 2},
        {"Trio 320x240x16", pc::VideoProfile::S3Trio(), 320, 240, 16, 2},
        {"Trio 640x480x16", pc::VideoProfile::S3Trio(), 640, 480, 16, 1},
        {"Trio 640x480x32", pc::VideoProfile::S3Trio(), 640, 480, 32, 1},
        {"ViRGE 640x480x16", pc::VideoProfile::S3Virge(), 640, 480, 16, 1},
        {"ViRGE 640x480x32", pc::VideoProfile::S3Virge(), 640, 480, 32, 2},
    };
    // Every case runs in every mode, so all rectangles and destinations must fit 320x240. The
    // overlapping copies fail if pixels are overwritten before they are read: moving row 100 right
    // by one, left to right, would smear its first pixel along the row. The upload is 36 wide
    // because its rows must be whole double words: 72 bytes at 16 bits.
    const OpCase ops[] = {
        {"fill", opFill, {13, 7, 101, 53}, {0, 0}},
        {"copy right and down over itself", opCopy, {10, 10, 120, 90}, {17, 23}},
        {"copy left and up over itself", opCopy, {30, 40, 120, 90}, {22, 9}},
        {"copy right and up over itself", opCopy, {10, 40, 120, 90}, {33, 31}},
        {"copy left and down over itself", opCopy, {50, 10, 120, 90}, {3, 70}},
        {"copy along its own row", opCopy, {0, 100, 200, 1}, {1, 100}},
        {"copy beside itself", opCopy, {200, 0, 64, 64}, {0, 150}},
        {"upload", opUpload, {0, 0, 36, 21}, {71, 33}},
    };
    for (const Config& c : configs) {
        // A fresh machine for each configuration; it has to exist before the driver is created and
        // outlive the clean-up at the end of the loop body.
        TestMachine tm(pc::Profile::WithVideo(c.card));
        InitVgaDriver();
        SetVideoDriver(CreateVideoDriver());
        auto* driver = dynamic_cast<tS3Driver*>(VideoDriver());
        ASSERT_NE(driver, nullptr) << c.what;
        ASSERT_TRUE(driver->SetMode(c.w, c.h, c.bpp)) << c.what;
        ASSERT_NE(driver->engine, nullptr) << c.what;
        tS3Engine& engine = *driver->engine;
        ASSERT_TRUE(engine.ready) << c.what;
        EXPECT_EQ(engine.enginePixelsPerScreenPixel, c.enginePixels) << c.what;
        const uint32_t bytes = uint32_t(c.bpp) / 8, pitch = driver->BytesPerScanLine();
        for (const OpCase& o : ops) {
            SCOPED_TRACE(std::string(c.what) + ": " + o.what);
            // Video memory and the reference page start as the same picture.
            auto expected = PatternPage(c.w, c.h, 5);
            // Video rows start at multiples of pitch, the converted rows at multiples of width *
            // bytes. Repeating this for each case keeps one case's wrong pixels out of the next.
            auto put = [&](const tPage& page) {
                const std::vector<uint8_t> v = AsVideo(page, c.bpp);
                for (int32_t y = 0; y < page.height; y++)
                    pc::dpmi::WriteSel(driver->SurfaceSelector(), uint32_t(y) * pitch, &v[size_t(y) * page.width * bytes],
                                       page.width * bytes);
            };
            put(*expected);
            tDrawContext ctx = InitDrawContext(*expected, dmCopy);
            switch (o.op) {
                case opFill: {
                    // The engine's fill takes its colour from this field, not from an argument;
                    // the plain routine is handed the same value.
                    engine.colour = MakeRGBA(200, 64, 24, 255);
                    ASSERT_TRUE(engine.FillRect(o.rect.x, o.rect.y, o.rect.w, o.rect.h));
                    FillRect(ctx, o.rect, engine.colour);
                    break;
                }
                case opCopy: {
                    ASSERT_TRUE(engine.CopyRect(o.rect.x, o.rect.y, o.to.x, o.to.y, o.rect.w, o.rect.h));
                    // The plain routine reads from a clone, so an overlapping copy sees only
                    // pixels from before the copy. This is the result the engine must match in any
                    // direction.
                    auto before = expected->Clone();
                    DrawPage(ctx, *before, o.rect, o.to);
                    break;
                }
                case opUpload: {
                    auto pixels = PatternPage(o.rect.w, o.rect.h, 9);
                    const std::vector<uint8_t> v = AsVideo(*pixels, c.bpp);
                    ASSERT_TRUE(engine.UploadRect(v.data(), o.to.x, o.to.y, o.rect.w, o.rect.h));
                    DrawPageAt(ctx, *pixels, o.to);
                    break;
                }
            }
            // Comes before the read-back, so that the comparison sees the finished drawing.
            EXPECT_TRUE(engine.Sync());
            const std::vector<uint8_t> want = AsVideo(*expected, c.bpp);
            std::vector<uint8_t> row(size_t(c.w) * bytes);
            int wrongRows = 0;
            for (int32_t y = 0; y < c.h; y++) {
                pc::dpmi::ReadSel(driver->SurfaceSelector(), uint32_t(y) * pitch, row.data(), uint32_t(row.size()));
                // Whole screen rows are compared, so a stray pixel outside the target rectangle
                // counts as well. Bytes between the end of a row and the next pitch are not looked
                // at.
                if (!std::equal(row.begin(), row.end(), want.begin() + std::ptrdiff_t(size_t(y) * row.size()))) wrongRows++;
            }
            EXPECT_EQ(wrongRows, 0);
        }
        SetVideoDriver(nullptr);
        ReleaseLfb();
    }
}

// Rows of an upload are whole double words: an odd width at 16 bits is the program's fault.
TEST(S3Engines, UploadRowsAreWholeDoubleWords) {
    TestMachine tm(pc::Profile::WithVideo(pc::VideoProfile::S3Virge()));
    InitVgaDriver();
    SetVideoDriver(CreateVideoDriver());
    auto* driver = dynamic_cast<tS3Driver*>(VideoDriver());
    ASSERT_TRUE(driver->SetMode(640, 480, 16));
    // Three 16-bit pixels make 6 bytes, one and a half double words.
    const uint8_t pixels[6] = {};
    EXPECT_THROW(driver->engine->UploadRect(pixels, 0, 0, 3, 1), tAssertionError);
    SetVideoDriver(nullptr);
    ReleaseLfb();
}

}  // namespace
