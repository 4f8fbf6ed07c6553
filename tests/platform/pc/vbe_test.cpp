// The VBE dispatch of the virtual video BIOS, one table of calls and their answers.
#include "platform/pc/vbe.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using pc::Regs;
using pc::VbeOutcome;
using pc::VbeState;
using pc::VideoProfile;

// Little-endian read: the bytes 00h, 05h give 0500h, which is 1280. Nothing checks `at`, so a
// block must be known to reach past `at + 1` first.
uint16_t Word(const std::vector<uint8_t>& b, int at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// Low word first. The high word is widened before the shift because a uint16_t promotes to int,
// and E000h shifted left by 16 does not fit in a signed 32-bit int.
uint32_t DWord(const std::vector<uint8_t>& b, int at) { return Word(b, at) | (uint32_t(Word(b, at + 2)) << 16); }

// Registers a row leaves out are set to zero.
Regs Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.setAx(ax);
    r.setBx(bx);
    r.setCx(cx);
    r.setDx(dx);
    return r;
}

// 1280 bytes per line is 320 pixels of four bytes; the display starts at column 0, row 0. At this
// pitch a start at row 4000 lies 5,120,000 bytes in, past the 4 MB the default card has, so that
// row of the table expects a failure.
const VbeState k320x240x32{0x143, true, 1280, 0, 0};

struct VbeCase {
    const char* what;
    VideoProfile card;
    VbeState state;
    Regs in;
    bool asksVbe2;
    // The whole of AX after the call: 4Fh in the low byte with a status in the high byte, 00h for
    // success. Where the call is not taken up, AX comes back as it went in, such as 4F03h.
    uint16_t ax;
    // Null where AX alone settles the case.
    std::function<void(const VbeOutcome&)> check;
};

TEST(Vbe, DispatchTable) {
    VideoProfile noMemoryCount;
    noMemoryCount.reportedBlocks = 0;
    // Built on the card that refuses the LFB bit, yet the row using it asks for plain 0143h, which
    // that card otherwise accepts. The failure can therefore come only from the unsettable list.
    VideoProfile lockedMode = VideoProfile::RefusesLfbBit();
    lockedMode.unsettableModes = {0x143};
    // Rows are independent: each brings its own card and state, and no outcome feeds the next.
    // Empty braces stand for the default card or for a state with no VBE mode set.
    const std::vector<VbeCase> cases = {
        {"no VBE BIOS leaves the registers", VideoProfile::PlainVga(), {}, Call(0x4F00), true, 0x4F00,
         [](const VbeOutcome& o) { EXPECT_TRUE(o.block.empty()); }},
        {"controller information, VBE2 asked", {}, {}, Call(0x4F00), true, 0x004F,
         [](const VbeOutcome& o) {
             // Stops this check before the reads below could run past a short block.
             ASSERT_EQ(o.block.size(), 512u);
             EXPECT_EQ(std::string(o.block.begin(), o.block.begin() + 4), "VESA");
             EXPECT_EQ(Word(o.block, pc::kCiVersion), 0x0200);
             EXPECT_EQ(Word(o.block, pc::kCiMemory), 64);
             // Real-mode far pointers, segment in the high word: C000:0100 here and C000:0200 for
             // the mode list.
             EXPECT_EQ(DWord(o.block, pc::kCiOem), 0xC0000100u);
             EXPECT_EQ(DWord(o.block, pc::kCiModeList), 0xC0000200u);
         }},
        {"controller information, plain block", {}, {}, Call(0x4F00), false, 0x004F,
         [](const VbeOutcome& o) { EXPECT_EQ(o.block.size(), 256u); }},
        {"a BIOS that reports no memory", noMemoryCount, {}, Call(0x4F00), true, 0x004F,
         [](const VbeOutcome& o) { EXPECT_EQ(Word(o.block, pc::kCiMemory), 0); }},
        {"mode information", {}, {}, Call(0x4F01, 0, 0x143), false, 0x004F,
         [](const VbeOutcome& o) {
             ASSERT_EQ(o.block.size(), 256u);
             EXPECT_EQ(Word(o.block, pc::kMiBytesPerLine), 1280);
             EXPECT_EQ(Word(o.block, pc::kMiXRes), 320);
             EXPECT_EQ(Word(o.block, pc::kMiYRes), 240);
             EXPECT_EQ(o.block[pc::kMiBpp], 32);
             EXPECT_EQ(DWord(o.block, pc::kMiPhysBase), 0xE0000000u);
             EXPECT_TRUE(Word(o.block, pc::kMiAttributes) & pc::kModeLinear);
         }},
        {"VBE 1.2 gives no PhysBasePtr", VideoProfile::Vbe12(), {}, Call(0x4F01, 0, 0x141), false, 0x004F,
         [](const VbeOutcome& o) { EXPECT_EQ(DWord(o.block, pc::kMiPhysBase), 0u); }},
        {"a rounding BIOS pads 16-bit lines", VideoProfile::RoundsScanLines(), {}, Call(0x4F01, 0, 0x141), false,
         0x004F, [](const VbeOutcome& o) { EXPECT_EQ(Word(o.block, pc::kMiBytesPerLine), 768); }},
        {"unknown mode", {}, {}, Call(0x4F01, 0, 0x1FF), false, 0x014F, nullptr},
        {"set mode with the LFB bit", {}, {}, Call(0x4F02, 0x4143), false, 0x004F,
         [](const VbeOutcome& o) {
             // 4143h is mode 143h with the LFB bit 4000h, which must end up in `linear` and not in
             // the stored mode number.
             ASSERT_NE(o.modeSet, nullptr);
             EXPECT_EQ(o.state.mode, 0x143);
             EXPECT_TRUE(o.state.linear);
             EXPECT_EQ(o.state.bytesPerLine, 1280u);
             EXPECT_TRUE(o.clearMemory);
         }},
        {"bit 8000h keeps memory", {}, {}, Call(0x4F02, 0xC143), false, 0x004F,
         [](const VbeOutcome& o) { EXPECT_FALSE(o.clearMemory); }},
        {"a card that refuses the LFB bit", VideoProfile::RefusesLfbBit(), {}, Call(0x4F02, 0x4143), false, 0x014F,
         [](const VbeOutcome& o) { EXPECT_EQ(o.modeSet, nullptr); }},
        {"... takes the plain mode", VideoProfile::RefusesLfbBit(), {}, Call(0x4F02, 0x0143), false, 0x004F,
         [](const VbeOutcome& o) { EXPECT_FALSE(o.state.linear); }},
        {"VBE 1.2 knows no LFB bit", VideoProfile::Vbe12(), {}, Call(0x4F02, 0x4141), false, 0x014F, nullptr},
        {"a listed mode the BIOS cannot set", lockedMode, {}, Call(0x4F02, 0x0143), false, 0x014F, nullptr},
        {"VESA text mode", {}, {}, Call(0x4F02, 0x010B), false, 0x004F,
         [](const VbeOutcome& o) { EXPECT_EQ(o.modeSet->width, 132); }},
        {"scan line outside a VBE mode", {}, {}, Call(0x4F06, 0, 400), false, 0x034F, nullptr},
        {"scan line set in pixels", {}, k320x240x32, Call(0x4F06, 0, 400), false, 0x004F,
         [](const VbeOutcome& o) {
             // 400 pixels of four bytes make 1600 bytes. DX is the number of whole lines that fit
             // in 4 MB: 4194304 / 1600 gives 2621.
             EXPECT_EQ(o.regs.bx(), 1600);
             EXPECT_EQ(o.regs.cx(), 400);
             EXPECT_EQ(o.regs.dx(), (4u << 20) / 1600);
             EXPECT_EQ(o.state.bytesPerLine, 1600u);
         }},
        {"scan line rounded by the BIOS", VideoProfile::RoundsScanLines(), k320x240x32, Call(0x4F06, 0, 400),
         false, 0x004F,
         [](const VbeOutcome& o) {
             // 1600 bytes go up to 1792, seven times 256, and CX reports the widened line in
             // pixels, 1792 / 4 = 448. The 768 expected for a 640-byte line above fits the same
             // step.
             EXPECT_EQ(o.regs.bx(), 1792);
             EXPECT_EQ(o.regs.cx(), 448);
         }},
        {"scan line beyond video memory", {}, k320x240x32, Call(0x4F06, 0, 8000), false, 0x024F,
         [](const VbeOutcome& o) { EXPECT_EQ(o.state.bytesPerLine, 1280u); }},
        {"scan line read back", {}, k320x240x32, Call(0x4F06, 1), false, 0x004F,
         [](const VbeOutcome& o) {
             EXPECT_EQ(o.regs.bx(), 1280);
             EXPECT_EQ(o.regs.cx(), 320);
         }},
        {"display start set", {}, k320x240x32, Call(0x4F07, 0x80, 8, 240), false, 0x004F,
         [](const VbeOutcome& o) {
             EXPECT_EQ(o.state.startX, 8);
             EXPECT_EQ(o.state.startY, 240);
         }},
        {"display start read", {}, VbeState{0x143, true, 1280, 3, 480}, Call(0x4F07, 0x01), false, 0x004F,
         [](const VbeOutcome& o) {
             EXPECT_EQ(o.regs.cx(), 3);
             EXPECT_EQ(o.regs.dx(), 480);
         }},
        {"display start beyond memory", {}, k320x240x32, Call(0x4F07, 0, 0, 4000), false, 0x014F, nullptr},
        {"a function this BIOS lacks", {}, k320x240x32, Call(0x4F03), false, 0x4F03, nullptr},
    };
    for (const VbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        VbeOutcome o = pc::VbeCall(c.card, c.state, c.in, c.asksVbe2);
        EXPECT_EQ(o.regs.ax(), c.ax);
        // Calling an empty std::function would throw. A failed ASSERT inside a check leaves only
        // that lambda, so the remaining rows still run.
        if (c.check) c.check(o);
    }
}

}  // namespace
