// The video drivers on virtual cards: the driver choice, mode search and fallback, the frame
// buffer from PhysBasePtr or PCI, logical size, display start, retrace waits and the way back
// to text mode.
#include "engine/video/vevesadriver.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/ves3driver.h"
#include "platform/host/headless.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/machine.h"
#include "platform/pc/memory.h"
#include "platform/pc/ports.h"
#include "platform/pc/vga.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::LogSince;
using testing_support::ErrorOf;

namespace {

// Runs the video drivers against emulated graphics cards and checks what they report, what they
// log and what ends up in the card's registers and memory. A test picks a card profile, starts a
// machine with it and either lets the driver choice install a driver or makes a plain VGA one
// itself. The log is counted from the start of that machine, which is how tests prove that a step
// happened once or not at all. Tests that go through several cards call TearDown between them,
// because the driver, the frame buffer mapping and the machine have to go in that order before the
// next one starts.
class VideoDrivers : public ::testing::Test {
protected:
    void Start(const pc::VideoProfile& card, pc::ClockMode clock = pc::ClockMode::manual) {
        pc::Profile p = pc::Profile::WithVideo(card);
        p.textMode = textMode_;
        p.textColumns = textColumns_;
        p.textRows = textRows_;
        tm_ = std::make_unique<TestMachine>(p, clock);
        InitVgaDriver();
        // Taken last, so that messages from building the machine and from InitVgaDriver stay out
        // of the counts.
        firstLine_ = LogLineCount();
    }
    // The driver the machine gets, installed as the current one.
    tVesaDriver& Vesa(const pc::VideoProfile& card = pc::VideoProfile{}) {
        Start(card);
        SetVideoDriver(CreateVideoDriver());
        // An S3 card passes here too, because tS3Driver is a kind of tVesaDriver. The reference
        // stands for the current driver, so a test must fetch a new one after TearDown.
        auto* d = dynamic_cast<tVesaDriver*>(VideoDriver());
        EXPECT_NE(d, nullptr);
        return *d;
    }
    void TearDown() override {
        // Tests also call TearDown by hand and the framework calls it once more at the end; that
        // last call finds no machine and skips the release. The mapping and the driver are let go
        // while the machine they belong to still exists.
        if (tm_) {
            ReleaseLfb();
            SetVideoDriver(nullptr);
        }
        // A global that TextModeAtTheEnd changes; put back so the order of the tests does not
        // matter.
        Text50Lines = true;
        tm_.reset();
    }
    std::string LogSinceStart() const {
        return LogSince(firstLine_);
    }
    // Counts occurrences in the text rather than lines. The search resumes one character further
    // on, so overlapping matches count as well.
    int Count(const std::string& part) const {
        std::string log = LogSinceStart();
        int n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) n++;
        return n;
    }
    pc::VgaCard& Card() { return tm_->machine().vga(); }

    // Start copies these into the machine's profile, so a test has to change them before it calls
    // Start or Vesa.
    uint16_t textMode_ = 3, textColumns_ = 80, textRows_ = 25;
    std::unique_ptr<TestMachine> tm_;
    uint32_t firstLine_ = 0;
};

TEST_F(VideoDrivers, ChoiceFollowsTheBios) {
    pc::VideoProfile longOem;
    // 39 characters, of which the description is expected to keep the first 32.
    longOem.oemText = std::string(32, 'O') + "verflow";
    pc::VideoProfile noCount;
    noCount.reportedBlocks = 0;
    // The end of the OEM text is looked for from its sixth byte on: a zero before it stays.
    pc::VideoProfile earlyZero;
    // The explicit length is needed because a plain literal would end at the zero. That zero is
    // the third byte, so it comes before the search begins and stays part of the text.
    earlyZero.oemText = std::string("ab\0cdef", 7);
    struct Case {
        pc::VideoProfile card;
        // A reference, since type_info objects cannot be copied.
        const std::type_info& kind;
        std::string description;
    } cases[] = {
        {pc::VideoProfile::PlainVga(), typeid(tVGADriver), "VGA"},
        {pc::VideoProfile{}, typeid(tVesaDriver), "VESA 2.0, 4096KB, \"Quorvex Virtual VGA\""},
        {pc::VideoProfile::Vbe12(), typeid(tVesaDriver), "VESA 1.2, 4096KB, \"Quorvex Virtual VGA 1.2\""},
        {pc::VideoProfile::S3Vbe12(), typeid(tS3Driver), "VESA 1.2, 4096KB, \"S3 Incorporated. Trio64\""},
        {noCount, typeid(tVesaDriver), "VESA 2.0, 1024KB, \"Quorvex Virtual VGA\""},
        {longOem, typeid(tVesaDriver), "VESA 2.0, 4096KB, \"" + std::string(32, 'O') + "\""},
        {earlyZero, typeid(tVesaDriver), "VESA 2.0, 4096KB, \"" + std::string("ab\0cdef", 7) + "\""},
    };
    for (const Case& c : cases) {
        Start(c.card);
        EXPECT_EQ(DetectVbe(), c.card.vbeVersion != 0);
        InstallVideoDriver();
        tVideoDriver* d = VideoDriver();
        // Compares the exact type; a dynamic_cast to tVesaDriver would accept the S3 driver as
        // well.
        EXPECT_EQ(typeid(*d), c.kind) << c.description;
        EXPECT_EQ(d->Description(), c.description);
        EXPECT_EQ(Count(c.description), 1) << LogSinceStart();
        // Every DOS block of the probes was given back.
        pc::dpmi::DosBlock b;
        ASSERT_TRUE(pc::dpmi::AllocDosMemory(16, b));
        // The first block on a fresh machine gets this segment; one still held by a probe would
        // have taken it.
        EXPECT_EQ(b.segment, 0x1000);
        TearDown();
    }
}

TEST_F(VideoDrivers, ModeListFromTheBios) {
    tVesaDriver& d = Vesa();
    ASSERT_EQ(d.modeList.size(), pc::VideoProfile::StandardModes().size());
    EXPECT_EQ(d.modeList[0], 0x108);
    EXPECT_EQ(d.modeList.back(), 0x145);
    EXPECT_TRUE(d.HasMode(320, 240, 32));
    EXPECT_FALSE(d.HasMode(800, 600, 16));
}

TEST_F(VideoDrivers, TrueColourFallback) {
    struct Case {
        pc::VideoProfile card;
        int width, height, maxBpp;
        int bpp;  // 0: the error
    } cases[] = {
        {pc::VideoProfile::Only15Bit240(), 320, 240, 32, 15},
        {pc::VideoProfile{}, 320, 240, 32, 24},
        {pc::VideoProfile{}, 320, 240, 16, 16},
        {pc::VideoProfile::Only15Bit240(), 320, 200, 8, 0},
    };
    for (const Case& c : cases) {
        tVesaDriver& d = Vesa(c.card);
        // The default card does have a 32-bit 320x240 mode, as the mode list test shows, yet a
        // limit of 32 gives 24 bits. The limit is an upper bound and the deepest mode is not the
        // first choice.
        std::string error = ErrorOf([&] { d.SetTrueColourMode(c.width, c.height, c.maxBpp); });
        if (c.bpp == 0) {
            EXPECT_EQ(error, Format("Could not set true color video mode (%dx%d) [maxBPP=%d]",
                                    {int32_t(c.width), int32_t(c.height), int32_t(c.maxBpp)}));
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(d.bpp, c.bpp);
            EXPECT_EQ(d.Width(), c.width);
            EXPECT_EQ(d.Height(), c.height);
            EXPECT_FALSE(d.IsTextMode());
            // Only the mode that was found was set.
            EXPECT_EQ(Count("Setting mode"), 1) << LogSinceStart();
            // Together with the count above this proves that the single mode set was the one
            // expected, with no other depth set on the way to it.
            EXPECT_EQ(Count(Format("Setting mode %dx%dx%d", {int32_t(c.width), int32_t(c.height), int32_t(c.bpp)})), 1);
        }
        TearDown();
    }
}

TEST_F(VideoDrivers, ModeLargerThanVideoMemoryIsNeverSet) {
    pc::VideoProfile small;
    // 320 x 240 at 32 bits needs 307200 bytes, more than the 262144 here; at 16 bits it needs
    // 153600 and fits.
    small.memoryBytes = 256u << 10;
    tVesaDriver& d = Vesa(small);
    EXPECT_FALSE(d.HasMode(320, 240, 32));
    EXPECT_FALSE(d.SetMode(320, 240, 32));
    EXPECT_EQ(Count("Setting mode"), 0);
    EXPECT_TRUE(d.HasMode(320, 240, 16));
    EXPECT_TRUE(d.SetMode(320, 240, 16));
}

TEST_F(VideoDrivers, RefusedLfbModeIsRetriedPlain) {
    tVesaDriver& d = Vesa(pc::VideoProfile::RefusesLfbBit());
    EXPECT_TRUE(d.SetMode(320, 240, 32));
    // $4143 is mode $143 with bit 14, which asks for the linear frame buffer. In ax=014F the low
    // byte 4F says the call is supported and the high byte 01 that it failed.
    EXPECT_EQ(Count("VBE set mode $4143 refused (ax=014F); retrying without the LFB bit"), 1) << LogSinceStart();
    EXPECT_EQ(Count("VBE set mode $0143 refused"), 0);
    // Even a mode set without the bit must end with a usable selector for the frame buffer.
    EXPECT_NE(d.VideoSelector(), 0);
    TearDown();

    pc::VideoProfile neither = pc::VideoProfile::RefusesLfbBit();
    // Now the plain retry fails too, so SetMode has to return false, with one refusal logged for
    // each attempt.
    neither.unsettableModes = {0x143};
    tVesaDriver& e = Vesa(neither);
    EXPECT_FALSE(e.SetMode(320, 240, 32));
    EXPECT_EQ(Count("VBE set mode $4143 refused (ax=014F); retrying without the LFB bit"), 1);
    EXPECT_EQ(Count("VBE set mode $0143 refused (ax=014F)"), 1) << LogSinceStart();
}

TEST_F(VideoDrivers, Vbe12FrameBufferFromPciBar0) {
    tVesaDriver& d = Vesa(pc::VideoProfile::Vbe12());
    ASSERT_TRUE(d.SetMode(320, 240, 16));
    EXPECT_EQ(Count("VBE set mode $4141 refused"), 1);
    EXPECT_EQ(Count("VBE 1.2: LFB from pci BAR0 at $E0000000"), 1) << LogSinceStart();
    EXPECT_EQ(LfbMapping().physical, 0xE0000000u);
    EXPECT_EQ(LfbMapping().size, 4u << 20);
    EXPECT_EQ(d.VideoSelector(), LfbMapping().selector);
    uint16_t v = 0xBEEF;
    // Offset 640 is the start of the second row, 320 pixels of 2 bytes further on. Finding the low
    // byte EF there in the card's memory shows that the selector really leads to it.
    pc::dpmi::WriteSel(d.VideoSelector(), 640, &v, 2);
    EXPECT_EQ(Card().memory()[640], 0xEF);
    EXPECT_EQ(Card().CrtcRegister(0x59), 0);  // not an S3: no S3 registers touched
    TearDown();

    // On an S3 adapter the S3 linear window is opened at that address, and the locks restored.
    tVesaDriver& s3 = Vesa(pc::VideoProfile::S3Vbe12());
    ASSERT_TRUE(s3.SetMode(320, 240, 16));
    // E0 and 00 are the upper two bytes of the address 0xE0000000.
    EXPECT_EQ(Card().CrtcRegister(0x59), 0xE0);
    EXPECT_EQ(Card().CrtcRegister(0x5A), 0x00);
    EXPECT_EQ(Card().CrtcRegister(0x58), 0x13);
    // Only the masked bits are checked here and in the next line; the rest of both registers may
    // hold anything.
    EXPECT_EQ(Card().CrtcRegister(0x66) & 0x01, 0x01);
    EXPECT_EQ(Card().CrtcRegister(0x31) & 0x09, 0x09);
    EXPECT_EQ(Card().CrtcRegister(0x38), 0x00);
    EXPECT_EQ(Card().CrtcRegister(0x39), 0x00);
    // Register 8 of the graphics controller is the VGA bit mask; FF lets all eight bits of a write
    // through.
    EXPECT_EQ(Card().GcRegister(0x08), 0xFF);
}

TEST_F(VideoDrivers, MappingOutlivesModeSets) {
    tVesaDriver& d = Vesa();
    ASSERT_TRUE(d.SetMode(320, 240, 32));
    uint16_t sel = d.VideoSelector();
    ASSERT_TRUE(d.SetMode(320, 200, 16));
    EXPECT_EQ(d.VideoSelector(), sel);
    EXPECT_EQ(Count("Mapped LFB to segment $"), 1);
    // Releasing clears the stored selector, so the log is compared with the copy in sel. TearDown
    // releases once more afterwards, which has to be harmless with nothing mapped.
    ReleaseLfb();
    EXPECT_EQ(Count("Releasing LFB at $" + HexStr(sel, 4)), 1);
    EXPECT_EQ(LfbMapping().selector, 0);
}

TEST_F(VideoDrivers, UncountedMemoryIsTakenAsOneMegabyte) {
    pc::VideoProfile card;
    card.reportedBlocks = 0;
    tVesaDriver& d = Vesa(card);
    EXPECT_EQ(d.VideoMemoryBytes(), 1u << 20);
    d.SetTrueColourMode(320, 240, 16);
    EXPECT_EQ(d.bpp, 16);
    EXPECT_EQ(Count("Could not detect video memory size, assuming 1MB"), 1);
    // The mapping follows the assumed size, not the memory the card may really have.
    EXPECT_EQ(LfbMapping().size, 1u << 20);
}

TEST_F(VideoDrivers, LogicalSize) {
    tVesaDriver& d = Vesa();
    ASSERT_TRUE(d.SetMode(320, 240, 32));
    d.SetLogicalSize(400, 480);
    EXPECT_EQ(d.LogicalWidth(), 400);
    EXPECT_EQ(d.LogicalHeight(), 480);
    // 400 pixels of 4 bytes; the line length follows the logical width, not the 320 visible
    // pixels.
    EXPECT_EQ(d.BytesPerScanLine(), 1600);
    EXPECT_EQ(Count("Setting logical size: 400x480"), 1);
    // 2048 x 1024 x 4 bytes is 8192KB, twice what the card has.
    EXPECT_EQ(ErrorOf([&] { d.SetLogicalSize(2048, 1024); }),
              "Logical size (2048x1024x32) too large for video memory (4096KB)");
    TearDown();

    tVesaDriver& r = Vesa(pc::VideoProfile::RoundsScanLines());
    ASSERT_TRUE(r.SetMode(320, 240, 32));
    // This card lengthens scan lines: 400 pixels need 1600 bytes and it gives 1792, which is 448
    // pixels. The driver reports a width other than the one asked for as an error.
    EXPECT_EQ(ErrorOf([&] { r.SetLogicalSize(400, 240); }), "Could not set logical size 400, instead got 448");
}

// What is written at the display start, rows the mode's scan-line length apart, is what the
// card scans out.
TEST_F(VideoDrivers, PictureAtTheDisplayStartIsScannedOut) {
    struct Case {
        pc::VideoProfile card;
        int bpp;
        // The rounding card turns the 640 bytes of a 16-bit row into 768, so rows placed by their
        // visible size alone would come out skewed.
        uint16_t bytesPerLine;
    } cases[] = {{pc::VideoProfile{}, 32, 1280}, {pc::VideoProfile::RoundsScanLines(), 16, 768}};
    for (const Case& c : cases) {
        tVesaDriver& d = Vesa(c.card);
        host::HeadlessDisplay display;
        Card().AttachDisplay(&display);
        ASSERT_TRUE(d.SetMode(320, 240, c.bpp));
        ASSERT_EQ(d.BytesPerScanLine(), c.bytesPerLine);
        const uint32_t bytesPerPixel = c.bpp / 8, rowBytes = 320 * bytesPerPixel;
        std::vector<uint8_t> picture(rowBytes * 240), garbage(rowBytes, 0x5A);
        // The row number is added because i * 7 alone repeats: 1280 x 7 is a multiple of 256, so
        // at 32 bits the rows would all look alike and a picture shifted by whole rows would pass.
        for (size_t i = 0; i < picture.size(); i++) picture[i] = static_cast<uint8_t>(i * 7 + i / rowBytes);
        for (uint32_t y = 0; y < 240; y++) {
            // Garbage fills the first 240 rows and the picture goes below it, so a display start
            // that was ignored would show up.
            pc::dpmi::WriteSel(d.VideoSelector(), y * d.BytesPerScanLine(), garbage.data(), rowBytes);
            pc::dpmi::WriteSel(d.VideoSelector(), (240 + y) * d.BytesPerScanLine(), &picture[y * rowBytes], rowBytes);
        }
        d.SetDisplayStart(0, 240, false);
        // The clock is manual, so no frame is scanned out until the test moves it on by one
        // period.
        tm_->machine().clock().Advance(Card().PeriodNs());
        pc::Picture p;
        ASSERT_TRUE(display.LastPicture(p));
        EXPECT_EQ(p.bpp, c.bpp);
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 240);
        EXPECT_TRUE(p.pixels == picture) << c.bpp;
        // The display is local to this pass of the loop, so the card must let go of it first.
        Card().AttachDisplay(nullptr);
        TearDown();
    }
}

TEST_F(VideoDrivers, BlankOnModeSetAndPokes) {
    tVesaDriver& d = Vesa();
    d.blankOnModeSet = true;
    ASSERT_TRUE(d.SetMode(320, 240, 16));
    EXPECT_TRUE(Card().ScreenBlanked());
    EXPECT_TRUE(d.screenOff);
    // A mode set with blankOnModeSet leaves the screen dark until this call, which gives the
    // caller time to fill the memory unseen.
    d.ScreenOn();
    EXPECT_FALSE(Card().ScreenBlanked());

    tVideoPoke pokes[] = {{0, 0x11223344u}, {10, 0xAABBCCDDu}};
    // Offsets count bytes. At 16 bits the value 0x11223344 shrinks to 0x3344, stored low byte
    // first as 44 33.
    d.PokeVideo(pokes, 2);
    const uint8_t* vram = Card().memory();
    EXPECT_EQ(vram[0], 0x44);
    EXPECT_EQ(vram[1], 0x33);
    EXPECT_EQ(vram[2], 0x00);  // 16 bpp: the low half only
    ASSERT_TRUE(d.SetMode(320, 240, 32));
    d.PokeVideo(pokes, 2);
    // Puts the four bytes together again, low byte first. The top byte is AA, which shifted by 24
    // would not fit a signed int, hence the cast.
    EXPECT_EQ(vram[10] | vram[11] << 8 | vram[12] << 16 | uint32_t(vram[13]) << 24, 0xAABBCCDDu);

    // Switched off on purpose: going back to text has to light the screen again, or the user would
    // be left with a black one.
    d.ScreenOff();
    d.SetTextMode();
    EXPECT_FALSE(Card().ScreenBlanked());
    EXPECT_FALSE(d.screenOff);
}

TEST_F(VideoDrivers, TextModeAtTheEnd) {
    struct Case {
        uint16_t mode, columns, rows;
        bool fiftyLines, graphicsFirst;
        uint16_t wantColumns, wantRows;
    } cases[] = {
        {0x10B, 132, 50, true, true, 132, 50},
        {0x10B, 132, 50, false, false, 132, 50},
        {0x3, 80, 25, true, true, 80, 50},
        {0x3, 80, 25, false, true, 80, 25},
    };
    for (const Case& c : cases) {
        textMode_ = c.mode;
        textColumns_ = c.columns;
        textRows_ = c.rows;
        tVesaDriver& d = Vesa();
        if (c.graphicsFirst) {
            ASSERT_TRUE(d.SetMode(320, 240, 32));
        }
        // Decides between 50 and 25 lines when the machine started in the 80x25 mode; the 132x50
        // mode it started in comes back whatever this says, even if no graphics mode was set.
        Text50Lines = c.fiftyLines;
        d.SetTextMode();
        EXPECT_EQ(d.Width(), c.wantColumns) << c.mode;
        EXPECT_EQ(d.Height(), c.wantRows) << c.mode;
        EXPECT_TRUE(d.IsTextMode());
        EXPECT_EQ(pc::PeekW(pc::kBdaColumns), c.wantColumns);
        // The BIOS data area stores the number of the last row, one less than the number of rows.
        EXPECT_EQ(pc::PeekB(pc::kBdaLastRow) + 1, c.wantRows);
        EXPECT_TRUE(Card().Capture().IsText());
        TearDown();
    }
}

TEST_F(VideoDrivers, IsTextModeBySize) {
    struct Case {
        uint16_t width, height;
        bool text;
    } cases[] = {{80, 50, true}, {132, 60, true}, {320, 200, false}, {320, 240, false}};
    Start(pc::VideoProfile{});
    tVGADriver d;
    for (const Case& c : cases) {
        // The size is written straight into the driver without a mode set, since the answer
        // depends on these two fields.
        d.width = c.width;
        d.height = c.height;
        EXPECT_EQ(d.IsTextMode(), c.text) << c.width << "x" << c.height;
    }
}

TEST_F(VideoDrivers, RetraceWaitEndsAtTheRetraceOrGivesUp) {
    Start(pc::VideoProfile{}, pc::ClockMode::stepped);
    SetClockRate(233e6);
    tVGADriver d;
    // The counter is global and is not reset between tests, so it is compared with its value at
    // this point.
    uint32_t timeouts = RetraceTimeouts;
    uint64_t before = pc::ReadTSC();
    for (int i = 0; i < 4; i++) {
        d.WaitRetrace();
        uint64_t now = tm_->machine().clock().PeekNs();
        EXPECT_TRUE(Card().InRetrace(now));
        // Returning just inside the retrace is not enough: the wait must end within 20
        // microseconds of its start, leaving nearly the whole retrace for the caller.
        EXPECT_LT(now % Card().PeriodNs(), 20000u);
    }
    double ms = static_cast<double>(pc::ReadTSC() - before) / 233e3;
    // Four frames at 70 Hz take 57.1 ms. Since the card is still in retrace when a wait returns,
    // the next call has to sit that one out first; if it returned at once the total would be far
    // too short.
    EXPECT_NEAR(ms, 4000.0 / 70, 1.0);
    EXPECT_EQ(RetraceTimeouts, timeouts);
    TearDown();

    // A card whose retrace never comes in time: the wait gives up after 0.05 s and counts it.
    pc::VideoProfile slow;
    // One frame now takes a whole second, twenty times the limit of the wait.
    slow.refreshHz = 1;
    Start(slow, pc::ClockMode::real);
    SetClockRate(233e6);
    double t0 = GetSec();
    d.WaitRetrace();
    EXPECT_EQ(RetraceTimeouts, timeouts + 1);
    double waited = GetSec() - t0;
    EXPECT_GE(waited, 0.05);
    // Generous for a busy host, yet still half of the card's one-second frame.
    EXPECT_LT(waited, 0.5);
}

}  // namespace
