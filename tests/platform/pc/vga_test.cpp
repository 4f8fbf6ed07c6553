// The video card's registers, retrace timing and scan-out, the port bus, PCI configuration and
// the DPMI address space, on an in-process machine.
#include "platform/pc/vga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/headless.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/pci.h"
#include "platform/pc/ports.h"
#include "platform/pc/scanout.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

void SetBiosMode(uint8_t mode) {
    pc::Regs r;
    r.setAx(mode);
    pc::RealModeInt(0x10, r);
}

TEST(PortBus, UnclaimedPortsAndSplitAccesses) {
    TestMachine tm;
    EXPECT_EQ(pc::InB(0x2E0), 0xFF);
    EXPECT_EQ(pc::InW(0x2E0), 0xFFFF);
    EXPECT_EQ(pc::InD(0x2E0), 0xFFFFFFFFu);
    // A word to the sequencer is its index and its data at once.
    pc::OutW(pc::kSeqIndex, 0x2101);
    EXPECT_EQ(pc::InB(pc::kSeqIndex), 0x01);
    EXPECT_EQ(pc::InB(pc::kSeqData), 0x21);
    EXPECT_TRUE(tm.machine().vga().ScreenBlanked());
    pc::OutB(pc::kCrtcIndex, 0x59);
    pc::OutB(pc::kCrtcData, 0xE0);
    EXPECT_EQ(tm.machine().vga().CrtcRegister(0x59), 0xE0);
}

TEST(Pci, MechanismOneFindsTheDisplayAdapter) {
    TestMachine tm(pc::Profile::WithVideo(pc::VideoProfile::S3Vbe12()));
    auto read = [](uint8_t device, uint8_t reg) {
        pc::OutD(pc::kPciAddress, pc::kPciEnable | uint32_t(device) << 11 | reg);
        return pc::InD(pc::kPciData);
    };
    EXPECT_EQ(read(pc::kDisplayDevice, pc::kPciIds), 0x88115333u);
    EXPECT_EQ(read(pc::kDisplayDevice, pc::kPciClass) >> 16, pc::kClassDisplay);
    EXPECT_EQ(read(pc::kDisplayDevice, pc::kPciBar0) & ~0xFu, 0xE0000000u);
    EXPECT_EQ(read(pc::kBridgeDevice, pc::kPciClass) >> 16, pc::kClassBridge);
    EXPECT_EQ(read(9, pc::kPciIds), 0xFFFFFFFFu);  // no device there
    // The vendor id alone, as a word at the data port.
    pc::OutD(pc::kPciAddress, pc::kPciEnable | uint32_t(pc::kDisplayDevice) << 11);
    EXPECT_EQ(pc::InW(pc::kPciData), 0x5333);
    EXPECT_EQ(pc::InW(pc::kPciData + 2), 0x8811);
    // Without the enable bit nothing answers.
    pc::OutD(pc::kPciAddress, uint32_t(pc::kDisplayDevice) << 11);
    EXPECT_EQ(pc::InD(pc::kPciData), 0xFFFFFFFFu);
}

TEST(Dpmi, DosBlocksAndFrameBufferMapping) {
    TestMachine tm;
    pc::dpmi::DosBlock a, b, c;
    ASSERT_TRUE(pc::dpmi::AllocDosMemory(512, a));
    ASSERT_TRUE(pc::dpmi::AllocDosMemory(100, b));
    EXPECT_EQ(b.segment, a.segment + 32);
    // Bytes through the selector are the bytes at segment:0.
    pc::dpmi::WriteSel(a.selector, 10, "VBE2", 4);
    EXPECT_EQ(pc::PeekD(pc::Linear(a.segment, 10)), 0x32454256u);
    ASSERT_TRUE(pc::dpmi::FreeDosMemory(a.selector));
    ASSERT_TRUE(pc::dpmi::AllocDosMemory(256, c));
    EXPECT_EQ(c.segment, a.segment);  // the freed room is used again
    EXPECT_FALSE(pc::dpmi::AllocDosMemory(1u << 20, a));

    uint32_t linear = 0;
    EXPECT_FALSE(pc::dpmi::MapPhysical(0xD0000000u, 4096, linear));  // nothing there
    ASSERT_TRUE(pc::dpmi::MapPhysical(0xE0000000u, 4u << 20, linear));
    EXPECT_NE(linear, 0xE0000000u);
    uint16_t sel = pc::dpmi::AllocDescriptor();
    ASSERT_NE(sel, 0);
    ASSERT_TRUE(pc::dpmi::SetSegmentBase(sel, linear));
    ASSERT_TRUE(pc::dpmi::SetSegmentLimit(sel, (4u << 20) - 1));
    uint32_t v = 0x11223344;
    pc::dpmi::WriteSel(sel, (4u << 20) - 4, &v, 4);
    EXPECT_EQ(tm.machine().vga().memory()[(4u << 20) - 4], 0x44);
    EXPECT_TRUE(pc::dpmi::FreeDescriptor(sel));
    EXPECT_FALSE(pc::dpmi::SetSegmentBase(sel, 0));
    EXPECT_TRUE(pc::dpmi::UnmapPhysical(linear));
    EXPECT_FALSE(pc::dpmi::UnmapPhysical(linear));
}

TEST(VgaCard, DacRoundTripAndMode13ThroughThePalette) {
    TestMachine tm;
    host::HeadlessDisplay display;
    tm.machine().vga().AttachDisplay(&display);
    SetBiosMode(0x13);
    pc::OutB(pc::kDacWriteIndex, 5);
    for (uint8_t v : {63, 32, 0, 1, 2, 3}) pc::OutB(pc::kDacData, v);  // entries 5 and 6
    pc::OutB(pc::kDacReadIndex, 5);
    for (uint8_t v : {63, 32, 0, 1, 2, 3}) EXPECT_EQ(pc::InB(pc::kDacData), v);
    pc::PokeB(pc::kVgaWindow + 320 * 7 + 9, 5);

    tm.machine().clock().Advance(tm.machine().vga().PeriodNs());
    pc::Picture p;
    ASSERT_TRUE(display.LastPicture(p));
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 200);
    std::vector<uint32_t> rgb(320 * 200);
    pc::PictureToXrgb(p, rgb.data(), 320);
    EXPECT_EQ(rgb[320 * 7 + 9], 0xFFFF8200u);
    EXPECT_EQ(rgb[0], 0xFF000000u);

    // Blanked by the sequencer: a black picture; the next BIOS mode set shows the screen again.
    pc::OutW(pc::kSeqIndex, 0x2101);
    tm.machine().clock().Advance(tm.machine().vga().PeriodNs());
    ASSERT_TRUE(display.LastPicture(p));
    EXPECT_TRUE(p.blank);
    pc::PictureToXrgb(p, rgb.data(), 320);
    EXPECT_EQ(rgb[320 * 7 + 9], 0xFF000000u);
    SetBiosMode(0x13);
    EXPECT_FALSE(tm.machine().vga().ScreenBlanked());

    // Back in text mode the display hears it once and counts no more pictures.
    uint64_t count = display.PictureCount();
    SetBiosMode(0x03);
    tm.machine().clock().Advance(3 * tm.machine().vga().PeriodNs());
    EXPECT_TRUE(display.ShowingText());
    EXPECT_EQ(display.PictureCount(), count);
}

TEST(VgaCard, RetraceFollowsTheClock) {
    TestMachine tm;
    pc::VgaCard& card = tm.machine().vga();
    const uint64_t period = card.PeriodNs();
    EXPECT_EQ(period, 1000000000ull / 70);
    struct Moment {
        uint64_t ns;
        bool retrace;
    } moments[] = {{0, true}, {period * 2 / 449 - 1, true}, {period * 2 / 449, false}, {period - 1, false},
                   {period, true}, {5 * period + 1000, true}};
    uint64_t at = 0;
    for (const Moment& m : moments) {
        tm.machine().clock().Advance(m.ns - at);
        at = m.ns;
        EXPECT_EQ((pc::InB(pc::kInputStatus1) & pc::kStatusRetrace) != 0, m.retrace) << m.ns;
    }
}

TEST(VgaCard, SteppedClockJumpsToTheRetrace) {
    TestMachine tm(pc::Profile::Default(), pc::ClockMode::stepped);
    pc::Machine& m = tm.machine();
    host::HeadlessDisplay display;
    m.vga().AttachDisplay(&display);
    SetBiosMode(0x13);
    m.clock().Advance(m.vga().PeriodNs() / 2);
    for (int i = 1; i <= 3; i++) {
        // As a retrace wait polls: out of the running retrace, then into the next.
        int polls = 0;
        while (pc::InB(pc::kInputStatus1) & pc::kStatusRetrace) polls++;
        while (!(pc::InB(pc::kInputStatus1) & pc::kStatusRetrace)) polls++;
        EXPECT_LT(polls, 200);
        uint64_t now = m.clock().PeekNs();
        EXPECT_EQ(now / m.vga().PeriodNs(), uint64_t(i));
        EXPECT_LT(now % m.vga().PeriodNs(), 10000u);
    }
    EXPECT_EQ(display.PictureCount(), 3u);
}

// Three pages of a 320 x 240 x 32 mode in video memory: the picture shows the page the display
// start points at. A start set after a retrace that was not yet scanned out shows from the next
// retrace on; the one that passed still shows the old page.
TEST(VgaCard, TheDisplayStartPicksThePageShown) {
    for (pc::ClockMode clock : {pc::ClockMode::manual, pc::ClockMode::real}) {
        TestMachine tm(pc::Profile::Default(), clock);
        pc::VgaCard& card = tm.machine().vga();
        host::HeadlessDisplay display;
        card.AttachDisplay(&display);
        pc::Regs r;
        r.setAx(0x4F02);
        r.setBx(0x4143);
        pc::RealModeInt(0x10, r);
        ASSERT_EQ(r.ax(), 0x004F);
        const uint32_t colours[3] = {0xFF102030u, 0xFF405060u, 0xFF708090u};
        {
            std::lock_guard<std::mutex> g(card.lock());
            for (uint32_t page = 0; page < 3; page++)
                for (uint32_t i = 0; i < 320 * 240; i++)
                    std::memcpy(card.memory() + (page * 320 * 240 + i) * 4, &colours[page], 4);
        }
        auto start = [](uint16_t line) {
            pc::Regs s;
            s.setAx(0x4F07);
            s.setBx(0x00);
            s.setDx(line);
            pc::RealModeInt(0x10, s);
            EXPECT_EQ(s.ax(), 0x004F);
        };
        auto shows = [&](uint32_t colour) {
            pc::Picture p;
            if (!display.LastPicture(p)) return false;
            std::vector<uint32_t> rgb(320 * 240);
            pc::PictureToXrgb(p, rgb.data(), 320);
            return std::all_of(rgb.begin(), rgb.end(), [&](uint32_t v) { return v == colour; });
        };
        if (clock == pc::ClockMode::manual) {
            for (uint16_t page : {1, 2, 0}) {
                start(uint16_t(page * 240));
                tm.machine().clock().Advance(card.PeriodNs());
                EXPECT_TRUE(shows(colours[page])) << page;
            }
            continue;
        }
        // Nothing scans out on its own here (no retrace thread): a retrace passes unseen.
        start(480);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        card.Sync(tm.machine().clock().PeekNs());
        EXPECT_TRUE(shows(colours[2]));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        start(240);
        EXPECT_TRUE(shows(colours[2]));  // the retrace before the new start
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        card.Sync(tm.machine().clock().PeekNs());
        EXPECT_TRUE(shows(colours[1]));
        card.AttachDisplay(nullptr);
    }
}

TEST(Scanout, ConversionTable) {
    struct Case {
        uint8_t bpp;
        std::vector<uint8_t> bytes;
        uint32_t rgb;
    } cases[] = {
        {32, {0x30, 0x20, 0x10, 0x00}, 0xFF102030u},
        {24, {0x30, 0x20, 0x10}, 0xFF102030u},
        {16, {0xFF, 0xFF}, 0xFFFFFFFFu},
        {16, {0x00, 0xF8}, 0xFFFF0000u},
        {16, {0xE0, 0x07}, 0xFF00FF00u},
        {15, {0x1F, 0x00}, 0xFF0000FFu},
        {15, {0x00, 0x7C}, 0xFFFF0000u},
        {15, {0x10, 0x42}, 0xFF848484u},
        {8, {0x02}, 0xFF123456u},
    };
    for (const Case& c : cases) {
        pc::Picture p;
        p.width = p.height = 1;
        p.bpp = c.bpp;
        p.pixels = c.bytes;
        p.palette[2] = 0xFF123456u;
        uint32_t out = 0;
        pc::PictureToXrgb(p, &out, 1);
        EXPECT_EQ(out, c.rgb) << int(c.bpp);
    }
}

}  // namespace
