// The S3 driver on the virtual S3 cards: the chip identification behind the driver choice, the
// 240-line mode from timings read off the chip or known for it, streams surfaces and their
// limits, the register traces of a mode set and of the streams processor's set-up, the way
// back to text mode, bounded waits on an engine that hangs, the screen's pages shifted by the
// engine and its compositing, and whole races on the S3 machines against the default one.
#include "engine/video/ves3driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/video/ves3strm.h"
#include "engine/video/vescreen.h"
#include "engine/video/vetransition.h"
#include "platform/host/headless.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/machine.h"
#include "platform/pc/portbus.h"
#include "platform/pc/ports.h"
#include "platform/pc/scanout.h"
#include "platform/pc/vds.h"
#include "platform/pc/vga.h"
#include "support/screenrig.h"
#include "support/testmachine.h"

#if QUORVEX_HAVE_PNG
#include <png.h>
#endif

using testing_support::ErrorOf;
using testing_support::PatternPage;
using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::ScreenRig;
using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

// The register writes a program makes, one line each: "crtc 11=0C", "misc=E3", "port BEE8=1000",
// "mmio 81F4=027F01E0". Reads are left out.
class RegisterTrace : public pc::IoTrace {
public:
    explicit RegisterTrace(pc::Machine& m) : m_(m) { m_.ports().SetTrace(this); }
    ~RegisterTrace() override { m_.ports().SetTrace(nullptr); }
    void Port(bool write, uint16_t port, uint32_t value, unsigned bytes) override {
        if (!write) return;
        if (port == 0x3D4) {
            index_ = uint8_t(value);
        } else if (port == 0x3D5) {
            lines.push_back("crtc " + HexStr(index_, 2) + "=" + HexStr(value, 2));
        } else if (port == 0x3C2) {
            lines.push_back("misc=" + HexStr(value, 2));
        } else if (port >= 0x82E8) {
            lines.push_back("port " + HexStr(port, 4) + "=" + HexStr(value, bytes * 2));
        }
    }
    void Register(uint32_t address, uint32_t value) override {
        lines.push_back("mmio " + HexStr(address - 0xA0000, 4) + "=" + HexStr(value, 8));
    }
    // The lines that begin with one of the prefixes, in order.
    std::vector<std::string> Only(const std::vector<std::string>& prefixes) const {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            for (const std::string& p : prefixes)
                if (l.compare(0, p.size(), p) == 0) {
                    out.push_back(l);
                    break;
                }
        return out;
    }
    std::vector<std::string> lines;

private:
    pc::Machine& m_;
    uint8_t index_ = 0;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// A ViRGE/DX (chip 8A01h revision 1) whose BIOS has the 320 x 200 true-colour modes.
pc::VideoProfile VirgeDx() {
    pc::VideoProfile v = pc::VideoProfile::S3Virge();
    v.s3.chipId = 0x8A01;
    v.s3.revision = 0x01;
    v.pciDevice = 0x8A01;
    v.modes.push_back({0x10E, 320, 200, 16});
    v.modes.push_back({0x10F, 320, 200, 32});
    return v;
}

// Changes the last five bytes of the video BIOS so that its digest becomes target: three
// bytes forward from the state before them meet two bytes back from the target.
void GiveVideoBiosDigest(pc::Machine& m, uint32_t target) {
    constexpr uint32_t kPrime = 0x01000193u;
    uint32_t inverse = kPrime;
    for (int i = 0; i < 5; i++) inverse *= 2u - kPrime * inverse;
    uint8_t* rom = m.low() + 0xC0000;
    const uint32_t bytes = uint32_t(rom[2]) * 512, tail = bytes - 5;
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < tail; i++) h = (h ^ rom[i]) * kPrime;
    // Every state three bytes on that two bytes lead to the target, with those two bytes.
    std::unordered_map<uint32_t, uint16_t> back;
    for (uint32_t b4 = 0; b4 < 256; b4++) {
        const uint32_t h4 = (target * inverse) ^ b4;
        for (uint32_t b3 = 0; b3 < 256; b3++) back[(h4 * inverse) ^ b3] = uint16_t(b3 | b4 << 8);
    }
    for (uint32_t b = 0; b < (1u << 24); b++) {
        const uint32_t h3 = (((((h ^ (b & 255)) * kPrime) ^ ((b >> 8) & 255)) * kPrime) ^ (b >> 16)) * kPrime;
        auto it = back.find(h3);
        if (it == back.end()) continue;
        const uint8_t patch[5] = {uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(it->second),
                                  uint8_t(it->second >> 8)};
        std::copy(patch, patch + 5, rom + tail);
        return;
    }
    FAIL() << "no bytes give the digest";
}

class S3Drivers : public ::testing::Test {
protected:
    void Start(const pc::VideoProfile& card, pc::ClockMode clock = pc::ClockMode::manual) {
        TearDown();
        tm_ = std::make_unique<TestMachine>(pc::Profile::WithVideo(card), clock);
        InitVgaDriver();
    }
    tS3Driver& Driver() {
        SetVideoDriver(CreateVideoDriver());
        auto* d = dynamic_cast<tS3Driver*>(VideoDriver());
        EXPECT_NE(d, nullptr);
        return *d;
    }
    void TearDown() override {
        if (!tm_) return;
        tm_->machine().vga().AttachDisplay(nullptr);
        SetVideoDriver(nullptr);
        ReleaseLfb();
        tm_.reset();
    }
    pc::Machine& M() { return tm_->machine(); }
    pc::Picture Shown() {
        M().vga().AttachDisplay(&display_);
        M().clock().Advance(M().vga().PeriodNs());
        pc::Picture p;
        display_.LastPicture(p);
        M().vga().AttachDisplay(nullptr);
        return p;
    }
    std::unique_ptr<TestMachine> tm_;
    host::HeadlessDisplay display_;
};

// The driver choice asks the card: an S3 unlocks its CRTC 35h with 48h in 38h and reads its
// chip id, whatever its BIOS calls itself; ids it does not know count as a Trio after a warning.
TEST_F(S3Drivers, IdentificationAnswersFromTheCard) {
    pc::VideoProfile unknown = pc::VideoProfile::S3Trio();
    unknown.s3.chipId = 0x8812;
    pc::VideoProfile plainName = pc::VideoProfile::S3Virge();
    plainName.oemText = "Generic VBE 2.0";
    struct Case {
        const char* what;
        pc::VideoProfile card;
        int kind;
        uint16_t chipId;
        bool s3Driver;
        const char* warning;
    } cases[] = {
        {"the default card", pc::VideoProfile{}, 0, 0, false, nullptr},
        {"S3 PCI ids, no S3 chip", pc::VideoProfile::S3Vbe12(), 0, 0, true, nullptr},
        {"a Trio64", pc::VideoProfile::S3Trio(), 1, 0x8811, true, nullptr},
        {"a ViRGE", pc::VideoProfile::S3Virge(), 2, 0x5631, true, nullptr},
        {"a ViRGE/DX", VirgeDx(), 2, 0x8A01, true, nullptr},
        {"a ViRGE with another name", plainName, 2, 0x5631, true, nullptr},
        {"an unknown S3", unknown, 1, 0x8812, true, "unrecognised S3 chip id 8812 -- assuming trio engine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.card);
        tLogMark mark;
        uint16_t id = 0xFFFF;
        EXPECT_EQ(DetectS3ChipId(id), c.kind);
        EXPECT_EQ(id, c.chipId);
        if (c.warning) {
            EXPECT_TRUE(mark.Has(c.warning)) << mark.Text();
        }
        // The probe leaves the locks and the bank register as it found them.
        EXPECT_EQ(M().vga().CrtcRegister(0x38), 0);
        EXPECT_EQ(M().vga().CrtcRegister(0x39), 0);
        EXPECT_EQ(M().vga().CrtcRegister(0x35), 0);
        std::unique_ptr<tVideoDriver> d = CreateVideoDriver();
        EXPECT_EQ(dynamic_cast<tS3Driver*>(d.get()) != nullptr, c.s3Driver);
    }
}

// A 320 x 240 mode that the BIOS does not list is built from its 320 x 200 mode with the
// 480-line timings: read off the BIOS's own 640 x 480 mode, or, for the card whose timings are
// known, without setting it. The card then shows 240 rows.
TEST_F(S3Drivers, The240LineMode) {
    struct Case {
        const char* what;
        pc::VideoProfile card;
        bool known;
        int bpp;
        uint8_t retraceStart, misc;
        const char* engine;
        const char* log;
    } cases[] = {
        {"Trio, read off", pc::VideoProfile::S3Trio(), false, 32, 0xEA, 0xE3, "tTrioEngine",
         "480-line timings read off chip $8811 rev $00, video BIOS $"},
        {"Trio at 16 bits", pc::VideoProfile::S3Trio(), false, 16, 0xEA, 0xE3, "tTrioEngine",
         "320x240x16 built from 320x200x16 and the 480-line timings"},
        {"ViRGE/DX, known", VirgeDx(), true, 32, 0xE9, 0xE3, "tVirgeEngine",
         "320x240x32 built from 320x200x32 and this card's known 480-line timings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.card);
        if (c.known) GiveVideoBiosDigest(M(), 0x315AD4CD);
        tS3Driver& d = Driver();
        tLogMark mark;
        ASSERT_TRUE(d.SetMode(320, 240, c.bpp)) << mark.Text();
        EXPECT_TRUE(mark.Has(c.log)) << mark.Text();
        EXPECT_EQ(mark.Has("Setting mode 640x480"), !c.known) << mark.Text();
        EXPECT_EQ(d.Height(), 240);
        EXPECT_EQ(d.LogicalHeight(), 240);
        EXPECT_EQ(d.bpp, c.bpp);
        EXPECT_EQ(M().vga().CrtcRegister(0x10), c.retraceStart);
        EXPECT_EQ(M().vga().CrtcRegister(0x12), 0xDF);
        // The sync polarity came from the 480-line value, the other bits stayed the 200-line mode's.
        EXPECT_EQ(pc::InB(0x3CC), c.misc);
        EXPECT_EQ(d.Description().find(std::string(", engine ") + c.engine) != std::string::npos, true) << d.Description();
        // The whole 240 rows show: a pixel on the last one reaches the monitor.
        const uint32_t bytes = uint32_t(c.bpp) / 8;
        const uint32_t white = 0xFFFFFFFF;
        pc::dpmi::WriteSel(d.SurfaceSelector(), 239 * d.BytesPerScanLine() + 5 * bytes, &white, bytes);
        pc::Picture p = Shown();
        ASSERT_EQ(p.height, 240);
        EXPECT_EQ(ScreenRig::Raw(p, 5, 239), c.bpp == 32 ? white : 0xFFFFu);
    }
}

// Where no 16- or 32-bit mode of the size exists, a ViRGE shows a surface over an 8-bit mode of
// twice the size; the 240-line mode is tried first. The surface needs its two buffers after
// the 8-bit screen, and made-up modes must be allowed.
TEST_F(S3Drivers, StreamsSurfaces) {
    pc::VideoProfile tight = pc::VideoProfile::S3Virge();
    tight.memoryBytes = 1u << 20;
    tight.reportedBlocks = 14;  // 896 KB: 307200 x 3 do not fit
    pc::VideoProfile enough = tight;
    enough.reportedBlocks = 15;
    pc::VideoProfile trio = pc::VideoProfile::S3Trio();
    trio.modes.push_back({0x103, 800, 600, 8});
    struct Case {
        const char* what;
        pc::VideoProfile card;
        int w, h, bpp;
        bool madeUp;
        bool made;
        const char* log;    // logged
        const char* never;  // not logged
    } cases[] = {
        {"320x240x32", pc::VideoProfile::S3Virge(), 320, 240, 32, true, true,
         "320x240x32 is a streams surface over 640x480x8, shown x2 (fb0 $0004B000, fb1 $00096000)", nullptr},
        {"320x240x16 after the 240-line mode", pc::VideoProfile::S3Virge(), 320, 240, 16, true, true,
         "320x240x16 is a streams surface over 640x480x8, shown x2 (fb0 $0004B000, fb1 $00070800)", nullptr},
        {"memory one block short", tight, 320, 240, 32, true, false, "320x240x32 surface does not fit VRAM (896KB)",
         nullptr},
        {"memory just enough", enough, 320, 240, 32, true, true, "is a streams surface over 640x480x8", nullptr},
        {"made-up modes refused", pc::VideoProfile::S3Virge(), 320, 240, 32, false, false, nullptr,
         "Setting mode 640x480x8"},
        {"no 8-bit mode of twice the size", pc::VideoProfile::S3Virge(), 512, 384, 32, true, false,
         "no 512x384 mode and no streams processor to make one", nullptr},
        {"twice the size past 2048", pc::VideoProfile::S3Virge(), 1024, 1025, 32, true, false, nullptr, "Setting mode"},
        {"not 16 or 32 bits", pc::VideoProfile::S3Virge(), 320, 200, 24, true, false, nullptr, "Setting mode"},
        {"a Trio has no streams processor", trio, 400, 300, 16, true, false,
         "no 400x300 mode and no streams processor to make one", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.card);
        tS3Driver& d = Driver();
        d.allowMadeUpModes = c.madeUp;
        tLogMark mark;
        EXPECT_EQ(d.SetMode(c.w, c.h, c.bpp), c.made) << mark.Text();
        if (c.log) {
            EXPECT_TRUE(mark.Has(c.log)) << mark.Text();
        }
        if (c.never) {
            EXPECT_FALSE(mark.Has(c.never)) << mark.Text();
        }
        EXPECT_EQ(d.StreamsSurfaceShown(), c.made);
        EXPECT_EQ(S3StreamsOn(), c.made);
        if (!c.made) continue;
        EXPECT_EQ(d.Width(), c.w);
        EXPECT_EQ(d.Height(), c.h);
        EXPECT_EQ(d.bpp, c.bpp);
        EXPECT_EQ(d.BytesPerScanLine(), c.w * c.bpp / 8);
        EXPECT_NE(d.Description().find(", engine tVirgeEngine, streams surface x2"), std::string::npos);
        if (c.h == 240 && c.bpp == 16) {
            // The 240-line mode was tried first (its 320 x 200 mode is missing).
            const std::string log = mark.Text();
            EXPECT_LT(log.find("480-line timings read off chip $5631"), log.find("is a streams surface"));
        }
    }
}

// What the monitor shows from a streams surface: the surface at twice its size over the 8-bit
// screen, from the buffer the display start names; the logical size is checked against what
// the surface leaves of video memory.
TEST_F(S3Drivers, StreamsSurfaceOnTheMonitor) {
    Start(pc::VideoProfile::S3Virge());
    tS3Driver& d = Driver();
    ASSERT_TRUE(d.SetMode(320, 240, 32));
    auto page = PatternPage(320, 480);
    tLogMark mark;
    d.SetLogicalSize(320, 480);
    EXPECT_TRUE(mark.Has("Setting logical size: 320x480 (streams pitch 1280)")) << mark.Text();
    for (int32_t y = 0; y < 480; y++) pc::dpmi::WriteSel(d.SurfaceSelector(), uint32_t(y) * 1280, page->Row(y), 1280);
    for (int32_t startY : {0, 240}) {
        SCOPED_TRACE(startY);
        d.SetDisplayStart(0, startY, false);
        pc::Picture p = Shown();
        ASSERT_EQ(p.width, 640);
        ASSERT_EQ(p.height, 480);
        ASSERT_EQ(p.bpp, 32);
        for (int32_t y = 0; y < 480; y += 7)
            for (int32_t x = 0; x < 640; x += 5)
                ASSERT_EQ(ScreenRig::Raw(p, x, y), page->Row(startY + y / 2)[x / 2] | 0xFF000000u) << x << "," << y;
    }
    // 4 MB less the 8-bit screen holds 320 x 3 pages, not 320 x 14 pages.
    EXPECT_TRUE(d.FitsVideoMemory(320, 720));
    EXPECT_FALSE(d.FitsVideoMemory(320, 240 * 14));
    EXPECT_EQ(ErrorOf([&] { d.SetLogicalSize(320, 240 * 14); }),
              "Logical size (320x3360x32) too large for video memory (4096KB)");
}

// The register trace of a mode set on the Trio: the linear window at the PCI address for each
// VBE 1.2 mode, the 480-line timings over the 320 x 200 mode with the protection cleared first,
// then the engine: its memory-mapped area, its layout, scissors and masks.
TEST_F(S3Drivers, ModeSetTrace) {
    Start(pc::VideoProfile::S3Trio());
    tS3Driver& d = Driver();
    RegisterTrace trace(M());
    ASSERT_TRUE(d.SetMode(320, 240, 16));
    const std::vector<std::string> window = {"crtc 66=01", "crtc 31=09", "crtc 59=E0", "crtc 5A=00", "crtc 58=12"};
    std::vector<std::string> want;
    for (int modeSet = 0; modeSet < 2; modeSet++) want.insert(want.end(), window.begin(), window.end());
    const std::vector<std::string> rest = {
        // The timings: protection off, seven registers in order, the sync polarity.
        "crtc 11=0C", "crtc 06=0B", "crtc 07=3E", "crtc 10=EA", "crtc 11=8C", "crtc 12=DF", "crtc 15=E7",
        "crtc 16=04", "misc=E3",
        // The engine: the transfer area on; 640 one-byte engine pixels, two a screen pixel.
        "crtc 53=10", "crtc 50=40", "crtc 31=09",
        "port BEE8=1000", "port BEE8=2000", "port BEE8=3FFF", "port BEE8=4FFF",
        "port AAE8=FFFF", "port AAE8=FFFF", "port AEE8=FFFF", "port AEE8=FFFF"};
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(Joined(trace.Only({"crtc 06=", "crtc 07=", "crtc 10=", "crtc 11=", "crtc 12=", "crtc 15=", "crtc 16=",
                                 "crtc 31=", "crtc 50=", "crtc 53=", "crtc 58=", "crtc 59=", "crtc 5A=", "crtc 66=",
                                 "misc", "port"})),
              Joined(want));
    ASSERT_NE(d.engine, nullptr);
    EXPECT_TRUE(d.engine->ready);
    EXPECT_EQ(d.engine->enginePixelsPerScreenPixel, 2);
}

// The register trace of the streams processor's set-up, and how switching it off (text mode)
// puts back what the registers held, switches CRTC 67h back, frees the engine and gives back
// the register window's lock on the virtual DMA services.
TEST_F(S3Drivers, StreamsTraceAndTextMode) {
    Start(pc::VideoProfile::S3Virge());
    tS3Driver& d = Driver();
    std::unique_ptr<RegisterTrace> trace = std::make_unique<RegisterTrace>(M());
    ASSERT_TRUE(d.SetMode(320, 240, 32));
    EXPECT_EQ(Joined(trace->Only({"mmio 81", "crtc 67"})), Joined({
                                                               "mmio 8180=00000000",
                                                               "mmio 81C0=00000000",
                                                               "mmio 81C4=00000000",
                                                               "mmio 81C8=00000280",
                                                               "mmio 81F0=00000000",
                                                               "mmio 81F4=027F01E0",
                                                               "mmio 8190=07000FFE",
                                                               "mmio 81D0=0004B000",
                                                               "mmio 81D4=00096000",
                                                               "mmio 81D8=00000500",
                                                               "mmio 81F8=00000000",
                                                               "mmio 81FC=027F01E0",
                                                               "mmio 8198=07FF0001",
                                                               "mmio 81E0=00000001",
                                                               "mmio 81E4=000007FF",
                                                               "mmio 81E8=00000FFE",
                                                               "mmio 81CC=00000000",
                                                               "mmio 81A0=00000000",
                                                               "crtc 67=0C",
                                                           }));
    // The engine's register window and its lock.
    EXPECT_EQ(M().vga().CrtcRegister(0x53) & 0x38, 0x10);
    ASSERT_EQ(M().vds().Locked().size(), 1u);
    EXPECT_EQ(M().vds().Locked()[0], (pc::VdsRegion{0xA0000, 0x10000}));

    trace.reset();
    trace = std::make_unique<RegisterTrace>(M());
    d.SetTextMode();
    EXPECT_FALSE(S3StreamsOn());
    EXPECT_FALSE(d.StreamsSurfaceShown());
    EXPECT_EQ(d.engine, nullptr);
    EXPECT_EQ(M().vga().CrtcRegister(0x67) & 0x0C, 0);
    EXPECT_EQ(M().vga().CrtcRegister(0x53), 0);
    EXPECT_TRUE(M().vds().Locked().empty());
    std::vector<std::string> back = trace->Only({"mmio 81"});
    ASSERT_EQ(back.size(), 32u);
    for (const std::string& l : back) EXPECT_EQ(l.substr(l.size() - 8), "00000000") << l;
    EXPECT_TRUE(d.IsTextMode());
    Shown();
    EXPECT_TRUE(display_.ShowingText());
    // Set again, and freed with the driver: the lock goes with the engine.
    ASSERT_TRUE(d.SetMode(320, 240, 16));
    EXPECT_EQ(M().vds().Locked().size(), 1u);
    SetVideoDriver(nullptr);
    EXPECT_TRUE(M().vds().Locked().empty());
    EXPECT_FALSE(S3StreamsOn());
}

// An engine that never goes idle costs bounded waits that end in warnings: the mode still
// sets, the engine copies nothing, and the screen gets no engine callbacks.
TEST_F(S3Drivers, AHungEngineEndsItsWaitsWithWarnings) {
    struct Case {
        pc::VideoProfile card;
        int bpp;
        std::vector<std::string> warnings;
    } cases[] = {
        {pc::VideoProfile::S3Trio(), 32, {"trio engine sync timed out, status=02FF", "trio fifo wait timed out, status=02FF"}},
        {pc::VideoProfile::S3Virge(), 16,
         {"virge engine reset failed, status=00000000", "virge engine did not come up after mode set"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.warnings[0]);
        c.card.s3.engineHangs = true;
        Start(c.card);
        tS3Driver& d = Driver();
        tLogMark mark;
        ASSERT_TRUE(d.SetMode(640, 480, c.bpp));
        for (const std::string& w : c.warnings) EXPECT_TRUE(mark.Has(w)) << mark.Text();
        ASSERT_NE(d.engine, nullptr);
        tEngineShift shift;
        tShiftFinished finished;
        if (d.engine->ready) {
            tLogMark copy;
            EXPECT_FALSE(d.engine->CopyRect(0, 0, 8, 8, 16, 16));
            EXPECT_TRUE(copy.Has("trio fifo wait timed out")) << copy.Text();
            EXPECT_TRUE(d.PageCallbacks(shift, finished));
        } else {
            EXPECT_FALSE(d.PageCallbacks(shift, finished));
            EXPECT_EQ(shift.code, nullptr);
        }
    }
}

// The register window beside the frame buffer is not on the virtual ViRGE: asking for it warns
// and stops with the fatal error, leaving the CRTC as it was.
TEST_F(S3Drivers, TheNewWindowThatCannotBeOpened) {
    Start(pc::VideoProfile::S3Virge());
    tS3Driver& d = Driver();
    ASSERT_TRUE(d.SetMode(640, 480, 16));
    d.engine.reset();
    const uint8_t before = M().vga().CrtcRegister(0x53);
    tLogMark mark;
    EXPECT_EQ(ErrorOf([&] { CreateS3Engine(d, true); }), "virge mmio window could not be opened");
    EXPECT_TRUE(mark.Has("could not map the new mmio window")) << mark.Text();
    EXPECT_EQ(M().vga().CrtcRegister(0x53), before);
    EXPECT_TRUE(M().vds().Locked().empty());
}

// ---- the screen's pages on the S3 cards ----

// A scrolling view in page mode on each card: the Trio's engine shifts the pages, the ViRGE's
// streams surface is shifted by the processor and shown through the streams processor; every
// picture is the one the default card shows.
TEST(S3Pages, ScrolledPagesShowWhatTheDefaultCardShows) {
    struct Run {
        std::vector<std::vector<uint32_t>> pictures;
        uint32_t engineCommands = 0;
        bool callbacks = false;
    };
    auto play = [](const pc::VideoProfile& card, int bpp) {
        Run run;
        ScreenRig rig(bpp, card, pc::ClockMode::stepped);
        tScreen& s = rig.S();
        auto map = PatternPage(1024, 768);
        s.SetCanvas(1024, 768, true);
        s.SetBackground(map.get());
        s.CopyBackgroundByte3();
        s.RestoreAll();
        s.PreparePages(2);
        s.UsePages(2);
        run.callbacks = AcceleratedPageCallbacks(s.engineShift, s.shiftFinished);
        RegisterTrace trace(rig.M());
        const tPoint moves[] = {{16, 0}, {40, 8}, {24, 30}, {0, 12}, {100, 100}, {96, 90}, {400, 90}};
        for (const tPoint& at : moves) {
            s.SetViewOrigin(at.x, at.y);
            s.ClearDirty();
            rig.Draw(*PatternPage(24, 24, at.x), {at.x + 40, at.y + 50});
            s.Flip();
            const pc::Picture p = rig.Shown();
            std::vector<uint32_t> xrgb(size_t(p.width) * p.height);
            pc::PictureToXrgb(p, xrgb.data(), p.width);
            // A picture at twice the size is compared by its every other pixel.
            const uint32_t k = p.width / 320;
            std::vector<uint32_t> shown;
            for (uint32_t y = 0; y < 240; y++)
                for (uint32_t x = 0; x < 320; x++) shown.push_back(xrgb[size_t(y * k) * p.width + x * k]);
            run.pictures.push_back(shown);
        }
        for (const std::string& l : trace.lines)
            if (l.compare(0, 10, "port 9AE8=") == 0) run.engineCommands++;
        s.engineShift = tEngineShift{};
        s.shiftFinished = tShiftFinished{};
        return run;
    };
    for (int bpp : {32, 16}) {
        SCOPED_TRACE(bpp);
        const Run vesa = play(pc::VideoProfile{}, bpp);
        const Run trio = play(pc::VideoProfile::S3Trio(), bpp);
        const Run virge = play(pc::VideoProfile::S3Virge(), bpp);
        EXPECT_FALSE(vesa.callbacks);
        EXPECT_TRUE(trio.callbacks);
        EXPECT_FALSE(virge.callbacks);  // the surface is shifted by the processor
        EXPECT_GE(trio.engineCommands, 5u);
        ASSERT_EQ(trio.pictures.size(), vesa.pictures.size());
        for (size_t i = 0; i < vesa.pictures.size(); i++) {
            EXPECT_TRUE(trio.pictures[i] == vesa.pictures[i]) << "Trio, frame " << i;
            EXPECT_TRUE(virge.pictures[i] == vesa.pictures[i]) << "ViRGE, frame " << i;
        }
    }
}

// The screen's compositing on each card, in direct mode and with two pages: the menu layer at
// its levels over blurred and opaque backings, the dim look with a rectangle written at once, a
// transition under the layer and the layer taken away, while the view scrolls. Every picture is
// the one the default card shows.
TEST(S3Pages, CompositingShowsWhatTheDefaultCardShows) {
    auto play = [](const pc::VideoProfile& card, int bpp, int pages) {
        std::vector<std::vector<uint32_t>> pictures;
        ScreenRig rig(bpp, card, pc::ClockMode::stepped);
        tScreen& s = rig.S();
        auto map = PatternPage(640, 480);
        s.SetCanvas(640, 480, true);
        s.SetBackground(map.get());
        s.CopyBackgroundByte3();
        s.RestoreAll();
        if (pages) {
            s.PreparePages(pages);
            s.UsePages(pages);
            AcceleratedPageCallbacks(s.engineShift, s.shiftFinished);
        }
        auto layer = tPage::CreateSize(320, 240, false);
        layer->Clear(RGBA{0, 0, 0, 0});
        const tRect box{36, 30, 150, 100};
        const tRect panel[] = {box};
        for (int32_t y = box.y; y < box.y + box.h; y++)
            for (int32_t x = box.x; x < box.x + box.w; x++) layer->Row(y)[x] = x < box.x + 40 ? 0xFFE0C020u : 0x60081020u;
        auto shoot = [&] {
            const pc::Picture p = rig.Shown();
            std::vector<uint32_t> xrgb(size_t(p.width) * p.height);
            pc::PictureToXrgb(p, xrgb.data(), p.width);
            const uint32_t k = p.width / 320;
            std::vector<uint32_t> shown;
            for (uint32_t y = 0; y < 240; y++)
                for (uint32_t x = 0; x < 320; x++) shown.push_back(xrgb[size_t(y * k) * p.width + x * k]);
            pictures.push_back(shown);
        };
        auto move = [&](int32_t x, int32_t y) {
            s.SetViewOrigin(x, y);
            s.ClearDirty();
            rig.Draw(*PatternPage(24, 24, x), {x + 150, y + 100});
        };
        s.layerPage = layer.get();
        s.SetPanelBacking(bmBlurred, panel);
        s.Flip();
        shoot();
        move(16, 8);
        s.Flip();
        shoot();
        s.layerLevel = 128;
        s.Flip();
        shoot();
        s.layerLevel = 255;
        s.SetPanelBacking(bmOpaque, panel);
        move(40, 12);
        s.Flip();
        shoot();
        s.dimOn = true;
        s.dimEven = 192;
        s.dimOdd = 136;
        s.Flip();
        shoot();
        s.layerPage = nullptr;
        s.Flip();
        tDrawContext c;
        s.GetSurface(c, dmCopy);
        FillRect(c, tRect{60, 180, 120, 12}, MakeRGBA(10, 250, 90));
        s.AddUploadRect(tRect{61, 180, 40, 8});
        shoot();
        s.Flip();
        shoot();
        s.dimOn = false;
        s.layerPage = layer.get();
        tScreenTransition t;
        InitTransition(t, tkWipe, RGBABlack(), 1.0f);
        ApplyTransition(t, s, 0.5f);
        s.Flip();
        shoot();
        s.EndFade();
        s.layerPage = nullptr;
        s.SetPanelBacking(bmNone, {});
        move(24, 40);
        s.Flip();
        shoot();
        s.engineShift = tEngineShift{};
        s.shiftFinished = tShiftFinished{};
        return pictures;
    };
    for (int bpp : {32, 16})
        for (int pages : {0, 2}) {
            SCOPED_TRACE(Format("%d bpp, %d pages", {int32_t(bpp), int32_t(pages)}));
            const auto vesa = play(pc::VideoProfile{}, bpp, pages);
            const auto trio = play(pc::VideoProfile::S3Trio(), bpp, pages);
            const auto virge = play(pc::VideoProfile::S3Virge(), bpp, pages);
            ASSERT_EQ(trio.size(), vesa.size());
            ASSERT_EQ(virge.size(), vesa.size());
            for (size_t i = 0; i < vesa.size(); i++) {
                EXPECT_TRUE(trio[i] == vesa[i]) << "Trio, picture " << i;
                EXPECT_TRUE(virge[i] == vesa[i]) << "ViRGE, picture " << i;
            }
        }
}

// ---- whole races on the S3 machines ----

#if QUORVEX_HAVE_PNG
std::vector<uint32_t> ReadPng(const std::string& path, int& width, int& height) {
    std::vector<uint32_t> out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_BGRA;
    width = int(image.width);
    height = int(image.height);
    out.resize(size_t(width) * size_t(height));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) out.clear();
    return out;
}
#endif

struct MachineRace {
    ScratchFolder dir;
    testing_support::RunResult result;
    std::string log;
    explicit MachineRace(const std::string& machine) {
        std::filesystem::create_symlink(QUORVEX_RES, dir.File("res"));
        // Esc at 3 s, down to EXIT RACE, Enter.
        dir.Write("keys.txt",
                  "3.0 esc down\n3.05 esc up\n3.3 down down\n3.35 down up\n3.5 down down\n3.55 down up\n"
                  "3.7 down down\n3.75 down up\n4.0 enter down\n4.05 enter up\n");
        std::filesystem::create_directory(dir.File("shots"));
        result = RunProgram(QUORVEX_EXE, {"--race=track11", "--autopilot"}, dir.path(),
                            {{"QUORVEX_MACHINE", machine},
                             {"QUORVEX_CLOCK", "stepped"},
                             {"QUORVEX_KEYS", dir.File("keys.txt")},
                             {"QUORVEX_SHOTS", dir.File("shots") + ":25"}});
        if (dir.Exists("quorvex.log")) log = dir.Read("quorvex.log");
    }
};

// The same race on the Trio (its 240-line mode) and on the ViRGE (a streams surface shown at
// twice its size) gives the frames of the default machine.
TEST(S3Races, GiveTheFramesOfTheDefaultMachine) {
    MachineRace vesa("default"), trio("s3trio"), virge("s3virge");
    for (MachineRace* r : {&vesa, &trio, &virge}) ASSERT_EQ(r->result.exitCode, 0) << r->result.err << r->log;
    EXPECT_NE(trio.log.find("320x240x32 built from 320x200x32 and the 480-line timings"), std::string::npos) << trio.log;
    EXPECT_NE(virge.log.find("320x240x32 is a streams surface over 640x480x8"), std::string::npos) << virge.log;
#if QUORVEX_HAVE_PNG
    std::vector<std::string> frames;
    for (const auto& e : std::filesystem::directory_iterator(vesa.dir.File("shots")))
        frames.push_back(e.path().filename().string());
    std::sort(frames.begin(), frames.end());
    ASSERT_GE(frames.size(), 8u);
    for (const std::string& f : frames) {
        SCOPED_TRACE(f);
        int w = 0, h = 0, tw = 0, th = 0, vw = 0, vh = 0;
        const std::vector<uint32_t> a = ReadPng(vesa.dir.File("shots/" + f), w, h);
        const std::vector<uint32_t> b = ReadPng(trio.dir.File("shots/" + f), tw, th);
        const std::vector<uint32_t> c = ReadPng(virge.dir.File("shots/" + f), vw, vh);
        ASSERT_EQ(w, 320);
        ASSERT_EQ(h, 240);
        EXPECT_TRUE(a == b) << "Trio";
        ASSERT_EQ(vw, 640);
        ASSERT_EQ(vh, 480);
        size_t differ = 0;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) differ += c[size_t(y) * 640 + size_t(x)] != a[size_t(y / 2) * 320 + size_t(x / 2)];
        EXPECT_EQ(differ, 0u) << "ViRGE";
    }
#endif
}

}  // namespace
