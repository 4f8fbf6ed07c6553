// The headless host: pictures kept in memory, PNG shots, and whole runs under the stepped clock.
#include "platform/host/headless.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#ifdef QUORVEX_HAVE_PNG
#include <png.h>
#endif

#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"
#include "platform/pc/vga.h"
#include "support/testmachine.h"

using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::TestMachine;

namespace {

// The pixels of a PNG file as 0xFFRRGGBB; empty when it cannot be read.
std::vector<uint32_t> ReadPng(const std::string& path, int& width, int& height) {
    std::vector<uint32_t> out;
#ifdef QUORVEX_HAVE_PNG
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On this return width and height are not set, so callers initialise them.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // Blue comes first in memory, so on a little-endian machine each 32-bit value reads as
    // 0xAARRGGBB. A file without alpha gets 0xFF there.
    image.format = PNG_FORMAT_BGRA;
    out.resize(size_t(image.width) * image.height);
    // A row stride of 0 means rows packed without gaps, which matches the buffer's size of width
    // times height. A failure midway drops the partly filled pixels.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) out.clear();
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
#else
    (void)path;
    width = height = 0;
#endif
    return out;
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order. The frame numbers are padded with zeros, so sorting
    // by name also sorts by number.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Headless, ShotsSetting) {
    // The value is a folder, optionally followed by a colon and a count, which is 1 when left out.
    // The count must be at least 1 and fit 32 bits, which 99999999999 does not.
    struct Case {
        const char* value;
        bool ok;
        const char* folder;
        uint32_t every;
    } cases[] = {
        {"shots", true, "shots", 1},   {"out/shots:5", true, "out/shots", 5}, {"a:b", false, "", 0},
        {"dir:0", false, "", 0},       {":3", false, "", 0},                  {"", false, "", 0},
        {"d:99999999999", false, "", 0}, {"DIR:abc", false, "", 0},
    };
    for (const Case& c : cases) {
        host::ShotPlan plan;
        std::string error;
        EXPECT_EQ(host::ParseShots(c.value, plan, error), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(plan.folder, c.folder);
            EXPECT_EQ(plan.every, c.every);
        } else {
            EXPECT_NE(error.find("QUORVEX_SHOTS="), std::string::npos) << error;
        }
    }
}

TEST(Headless, KeepsPicturesAndWritesEveryNth) {
#ifndef QUORVEX_HAVE_PNG
    GTEST_SKIP() << "built without libpng";
#endif
    TestMachine tm;
    // The 2 asks for every second picture to be written; all of them are still counted.
    host::HeadlessDisplay display({tm.folder.File("shots"), 2});
    pc::Machine& m = tm.machine();
    m.vga().AttachDisplay(&display);
    pc::Regs r;
    r.setAx(0x4F02);
    r.setBx(0x4143);  // 320x240x32, linear
    pc::RealModeInt(0x10, r);
    // 0x004F is the VESA BIOS answer for a call that is supported and succeeded. Without the mode,
    // the drawing below would make no sense, so the test stops here.
    ASSERT_EQ(r.ax(), 0x004F);
    for (int i = 0; i < 5; i++) {
        {
            // The lock covers the drawing only; the inner braces release it before the clock is
            // advanced.
            std::lock_guard<std::mutex> g(m.vga().lock());
            // The pixel at column 20 of row 10, four bytes to a pixel: byte offset 12880.
            uint8_t* px = m.vga().memory() + (320 * 10 + 20) * 4;
            px[0] = static_cast<uint8_t>(i);  // blue
            px[1] = 0x80;                     // green
            px[2] = 0xFF;                     // red
        }
        // One retrace period a round gives one picture a round, so picture number i shows blue
        // value i.
        m.clock().Advance(m.vga().PeriodNs());
    }
    EXPECT_EQ(display.PictureCount(), 5u);
    pc::Picture last;
    ASSERT_TRUE(display.LastPicture(last));
    // Numbers start at 0, so the fifth picture is number 4.
    EXPECT_EQ(last.number, 4u);
    EXPECT_EQ(Files(tm.folder.File("shots")),
              (std::vector<std::string>{"frame-000000.png", "frame-000002.png", "frame-000004.png"}));
    int w = 0, h = 0;
    auto px = ReadPng(tm.folder.File("shots/frame-000002.png"), w, h);
    ASSERT_EQ(px.size(), 320u * 240u);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Blue is 2 in the file numbered 2, which ties the file's name to the picture it holds.
    EXPECT_EQ(px[320 * 10 + 20], 0xFFFF8002u);
    EXPECT_EQ(px[0], 0xFF000000u);
}

// The same run twice under the stepped clock: the same colours and the same pictures, one a
// retrace wait, each showing what was drawn before its wait.
TEST(Headless, SteppedRunsAreTheSameEveryTime) {
#ifndef QUORVEX_HAVE_PNG
    GTEST_SKIP() << "built without libpng";
#endif
    std::string out[2];
    std::vector<std::vector<uint8_t>> bytes[2];
    ScratchFolder dirs[2];
    for (int run = 0; run < 2; run++) {
        auto r = RunProgram(QUORVEX_VIDEOPROBE, {"4"}, dirs[run].path(),
                            {{"QUORVEX_CLOCK", "stepped"}, {"QUORVEX_SHOTS", dirs[run].File("shots")}});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        out[run] = r.out;
        // Sorted names put the same frame at the same index in both runs, as the comparison below
        // needs.
        for (const std::string& name : Files(dirs[run].File("shots"))) {
            std::string b = dirs[run].Read("shots/" + name);
            bytes[run].emplace_back(b.begin(), b.end());
        }
    }
    EXPECT_EQ(out[0], out[1]);
    // Checking one run's count is enough, since the next comparison covers the other's.
    ASSERT_EQ(bytes[0].size(), 4u);
    EXPECT_TRUE(bytes[0] == bytes[1]);
    std::regex line(R"(frame (\d) colour ([0-9A-F]{6}))");
    int frames = 0;
    for (std::sregex_iterator it(out[0].begin(), out[0].end(), line), end; it != end; ++it, frames++) {
        int w = 0, h = 0;
        char name[32];
        // The probe prints the frame as a single digit, while the file name pads it to six.
        std::snprintf(name, sizeof name, "shots/frame-%06d.png", std::stoi((*it)[1]));
        auto px = ReadPng(dirs[0].File(name), w, h);
        ASSERT_EQ(px.size(), 320u * 240u) << name;
        EXPECT_EQ(px[0], 0xFF000000u | std::stoul((*it)[2], nullptr, 16)) << name;
    }
    // Without this count, output that matched no line would skip the loop and pass.
    EXPECT_EQ(frames, 4) << out[0];
}

}  // namespace
