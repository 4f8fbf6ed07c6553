// The screen on the virtual card with the headless display: what a flip sends to video memory
// (pixel for pixel at every depth, dithered at 16 bits, faded), the cells it leaves out, the
// window sliding over a large map, restoring from the background, and the errors.
#include "engine/video/vescreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vevesadriver.h"
#include "game/shell/qvloadclock.h"
#include "game/shell/qvstart.h"
#include "platform/host/headless.h"
#include "engine/core/veutils.h"
#include "platform/pc/dpmi.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/vga.h"
#include "support/screenrig.h"
#include "support/testmachine.h"

using testing_support::Expected565;
using testing_support::PatternPage;
using testing_support::TestMachine;
using testing_support::LogSince;
using testing_support::ErrorOf;

namespace {

uint32_t ExpectedPixel(int bpp, uint32_t p, int32_t cx, int32_t cy) {
    switch (bpp) {
        case 32: return p;
        case 24: return p & 0xFFFFFF;
        case 16: return Expected565(p, cx, cy);
        default: return ((p >> 19) & 31) << 10 | ((p >> 11) & 31) << 5 | ((p >> 3) & 31);
    }
}

class Screens : public ::testing::Test {
protected:
    void Start(int bpp, const pc::VideoProfile& card = pc::VideoProfile{}) {
        TearDown();
        tm_ = std::make_unique<TestMachine>(pc::Profile::WithVideo(card));
        InitVgaDriver();
        SetVideoDriver(CreateVideoDriver());
        ASSERT_TRUE(VideoDriver()->SetMode(320, 240, bpp));
        tm_->machine().vga().AttachDisplay(&display_);
        screen_ = tScreen::Create(*VideoDriver());
        firstLine_ = LogLineCount();
    }
    void TearDown() override {
        screen_.reset();
        FlipHook = nullptr;
        if (tm_) {
            tm_->machine().vga().AttachDisplay(nullptr);
            ReleaseLfb();
            SetVideoDriver(nullptr);
        }
        tm_.reset();
    }
    tScreen& S() { return *screen_; }
    // The picture of the next retrace.
    pc::Picture Shown() {
        tm_->machine().clock().Advance(tm_->machine().vga().PeriodNs());
        pc::Picture p;
        EXPECT_TRUE(display_.LastPicture(p));
        return p;
    }
    static uint32_t Raw(const pc::Picture& p, int32_t x, int32_t y) {
        const size_t bytes = (p.bpp + 7u) / 8u, at = (size_t(y) * p.width + size_t(x)) * bytes;
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; i++) v |= uint32_t(p.pixels[at + i]) << (8 * i);
        return v;
    }
    // Every screen pixel against the canvas at the view, converted; the first mismatch.
    std::string Compare(const pc::Picture& p, int32_t w = 320, int32_t h = 240) {
        int bpp = VideoDriver()->bpp;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                int32_t cx = x + S().view.x, cy = y + S().view.y;
                uint32_t want = ExpectedPixel(bpp, RGBAToLongWord(S().canvas->GetPixel(cx, cy)), cx, cy);
                if (Raw(p, x, y) != want)
                    return Format("at %d,%d: %s, not %s", {x, y, HexStr(Raw(p, x, y), 8), HexStr(want, 8)});
            }
        return "";
    }
    void Draw(const tPage& page, tPoint at) {
        tDrawContext c;
        S().GetSurface(c, dmCopy);
        DrawPageAt(c, page, at);
    }
    uint8_t Cell(int32_t cx, int32_t cy) {
        int32_t pitch = 0;
        uint8_t* cells = S().CellMap(pitch);
        return cells[cy * pitch + cx];
    }
    std::string LogSinceStart() const {
        return LogSince(firstLine_);
    }
    void PokeVideo(uint32_t offset, uint32_t value) {
        pc::dpmi::WriteSel(VideoDriver()->SurfaceSelector(), offset, &value, 4);
    }
    uint32_t PeekVideo(uint32_t offset) {
        uint32_t v = 0;
        pc::dpmi::ReadSel(VideoDriver()->SurfaceSelector(), offset, &v, 4);
        return v;
    }

    host::HeadlessDisplay display_;
    std::unique_ptr<TestMachine> tm_;
    std::unique_ptr<tScreen> screen_;
    uint32_t firstLine_ = 0;
};

// A drawn page, then a part drawn over it: each flip shows the canvas exactly, in every depth
// (16 bits dithered by canvas position), rows at the card's scan-line length.
TEST_F(Screens, FlipsShowTheCanvasPixelForPixel) {
    struct Case {
        int bpp;
        pc::VideoProfile card;
    } cases[] = {
        {32, pc::VideoProfile{}},
        {16, pc::VideoProfile{}},
        {16, pc::VideoProfile::RoundsScanLines()},  // 768 bytes a row for 640
        {24, pc::VideoProfile{}},
        {15, pc::VideoProfile{}},
    };
    for (const Case& c : cases) {
        Start(c.bpp, c.card);
        auto page = PatternPage(320, 240);
        Draw(*page, {0, 0});
        S().Flip();
        pc::Picture p = Shown();
        ASSERT_EQ(p.bpp, c.bpp);
        EXPECT_EQ(Compare(p), "") << c.bpp;

        auto patch = PatternPage(37, 21, 5);
        Draw(*patch, {101, 50});
        S().Flip();
        EXPECT_EQ(S().uploadedRuns, 3u) << c.bpp;  // cell rows 6 to 8, cells 12 to 17 of each
        EXPECT_EQ(S().uploadedCells, 18u) << c.bpp;
        EXPECT_EQ(Compare(Shown()), "") << c.bpp;

        // A canvas smaller than the mode: rows of 317 pixels, 237 of them.
        S().SetCanvas(317, 237, false);
        auto odd = PatternPage(317, 237, 9);
        Draw(*odd, {0, 0});
        S().Flip();
        EXPECT_EQ(Compare(Shown(), 317, 237), "") << c.bpp;
    }
}

// The page on the monitor read back: 32-bit pixels as they are, RGB565 widened by 8, 4 and 8.
TEST_F(Screens, ReadShownPage) {
    for (int bpp : {32, 16, 15}) {
        Start(bpp);
        auto page = PatternPage(320, 240);
        Draw(*page, {0, 0});
        S().Flip();
        tPage shown;
        S().ReadShownPage(shown);
        if (bpp == 15) {
            EXPECT_TRUE(shown.Empty());
            continue;
        }
        ASSERT_EQ(shown.width, 320);
        ASSERT_EQ(shown.height, 240);
        for (int32_t y : {0, 7, 239})
            for (int32_t x : {0, 3, 319}) {
                uint32_t v = shown.Row(y)[x], p = page->Row(y)[x];
                if (bpp == 32) {
                    EXPECT_EQ(v, p);
                } else {
                    uint32_t q = Expected565(p, x, y);
                    EXPECT_EQ(v, 0xFF000000u | ((q >> 11) * 8) << 16 | (((q >> 5) & 63) * 4) << 8 | (q & 31) * 8);
                }
            }
    }
}

// A frame that touches nothing sends nothing (video memory keeps what was put there behind the
// screen's back) and calls no hook; an immediate upload and a full show call theirs.
TEST_F(Screens, NothingTouchedNothingUploaded) {
    Start(32);
    static std::string codes;
    codes.clear();
    FlipHook = [](tScreen&, char code) { codes += code; };
    auto page = PatternPage(320, 240);
    Draw(*page, {0, 0});
    S().Flip();
    EXPECT_EQ(codes, "F");
    const uint32_t at = (100 * 320 + 200) * 4;
    PokeVideo(at, 0x12345678);
    S().Flip();
    EXPECT_EQ(S().uploadedRuns, 0u);
    EXPECT_EQ(S().uploadedCells, 0u);
    EXPECT_EQ(PeekVideo(at), 0x12345678u);
    EXPECT_EQ(codes, "F");

    // Marked for upload: that cell goes up again, and only it.
    PokeVideo(at + 8 * 4, 0x12345678);
    S().MarkForUpload(tRect{200, 100, 1, 1});
    S().Flip();
    EXPECT_EQ(S().uploadedCells, 1u);
    EXPECT_EQ(PeekVideo(at), page->Row(100)[200]);
    EXPECT_EQ(PeekVideo(at + 8 * 4), 0x12345678u);
    EXPECT_EQ(codes, "FF");

    S().UploadRectNow(tRect{200, 100, 16, 1});
    EXPECT_EQ(PeekVideo(at + 8 * 4), page->Row(100)[208]);
    PokeVideo(at, 0);
    S().ShowAll();
    EXPECT_EQ(PeekVideo(at), page->Row(100)[200]);
    EXPECT_EQ(codes, "FFCP");
}

// Marking keeps bits 2-3, replaces bits 0-1, clears bit 4, and only inside the draw rectangle.
TEST_F(Screens, MarkingCells) {
    Start(32);
    S().SetCanvas(64, 64, false);
    S().Flip();
    int32_t pitch = 0;
    uint8_t* cells = S().CellMap(pitch);
    ASSERT_EQ(pitch, 8);
    cells[0] = csStale | csExposed | csUpload;
    cells[1] = csForced | csDrawn;
    S().MarkDirty(tRect{-100, -100, 109, 101}, csUpload);  // reaches cells (0, 0) and (1, 0)
    EXPECT_EQ(cells[0], csStale | csUpload);
    EXPECT_EQ(cells[1], csForced | csUpload);
    EXPECT_EQ(cells[2], 0);
    EXPECT_EQ(cells[pitch], 0);
    std::vector<uint8_t> before(cells, cells + 64);
    S().MarkDirty(tRect{60, 60, 1000, 1000}, csUpload | csDrawn);
    for (int i = 0; i < 64; i++) EXPECT_EQ(cells[i], i == 63 ? (csUpload | csDrawn) : before[size_t(i)]) << i;
    S().MarkForUpload(tRect{8, 8, 8, 8});
    EXPECT_EQ(cells[pitch + 1], csUpload);
    // A panel page takes the surfaces and hides the cells.
    tPage panel;
    S().panelPage = &panel;
    EXPECT_EQ(S().CellMap(pitch), nullptr);
}

// In 16 bits a flat colour is a 4 x 4 pattern anchored to the canvas: it scrolls with the view.
TEST_F(Screens, DitherMovesWithThePicture) {
    Start(16);
    S().SetCanvas(400, 300, false);
    tDrawContext c;
    S().GetSurface(c, dmCopy);
    FillRect(c, tRect{0, 0, 400, 300}, MakeRGBA(101, 99, 250));
    S().Flip();
    pc::Picture before = Shown();
    S().SetViewOrigin(1, 2);
    S().Flip();
    pc::Picture after = Shown();
    std::set<uint32_t> values;
    for (int32_t y = 0; y < 200; y++)
        for (int32_t x = 0; x < 300; x++) {
            ASSERT_EQ(Raw(after, x, y), Raw(before, x + 1, y + 2)) << x << "," << y;
            values.insert(Raw(after, x, y));
        }
    EXPECT_GT(values.size(), 1u);
    EXPECT_EQ(Raw(before, 0, 0), Expected565(0xFF6563FA, 0, 0));
}

// A windowed canvas over a large map: every scrolled frame shows the background at the view;
// the view moving within the window moves nothing; the window slides by its offset and copies
// at most once per spare; a jump of a window or more copies nothing and restores everything.
TEST_F(Screens, WindowSlidesOverTheMap) {
    Start(32);
    auto map = PatternPage(2048, 1024);
    S().SetCanvas(2048, 1024, true);
    S().SetBackground(map.get());
    S().CopyBackgroundByte3();
    EXPECT_EQ(S().canvas->width, 352);
    EXPECT_EQ(S().canvas->height, 272);
    EXPECT_NE(LogSinceStart().find("canvas: a 352x272 window on the 2048x1024 map, 1121 KB and 100% spare each side"),
              std::string::npos)
        << LogSinceStart();

    struct Step {
        int32_t x, y;
        uint32_t moves, copies;
    } steps[] = {
        {0, 0, 0, 0},     {10, 10, 0, 0},    {16, 16, 0, 0},  // within the window
        {40, 0, 1, 0},    {100, 0, 2, 0},                     // sideways: the offset has room
        {100, 150, 3, 0}, {100, 300, 4, 1},                   // down twice: one copy
        {100, 450, 5, 1}, {100, 600, 6, 2},  {100, 500, 7, 2},
        {1500, 700, 8, 2},                                    // a jump: no copy
        {1495, 690, 8, 2},                                    // within the new window
        {1728, 784, 9, 2},                                    // the far corner
    };
    uint32_t* firstPixels = S().canvas->pixels;
    for (const Step& s : steps) {
        S().SetViewOrigin(s.x, s.y);
        if (s.moves == 0) {
            EXPECT_EQ(S().canvas->pixels, firstPixels);
        }
        S().ClearDirty();
        S().Flip();
        EXPECT_EQ(S().windowMoves, s.moves) << s.x << "," << s.y;
        EXPECT_EQ(S().windowCopies, s.copies) << s.x << "," << s.y;
        EXPECT_EQ(S().view.x, s.x);
        pc::Picture p = Shown();
        for (int32_t y = 0; y < 240; y += 7)
            for (int32_t x = 0; x < 320; x += 3)
                ASSERT_EQ(Raw(p, x, y), map->Row(s.y + y)[s.x + x]) << s.x << "," << s.y << " at " << x << "," << y;
    }
    // Clamped to the map.
    S().SetViewOrigin(5000, -5);
    EXPECT_EQ(S().view.x, 2048 - 320);
    EXPECT_EQ(S().view.y, 0);
}

// A jump marks every cell stale; after ClearDirty an exposed cell that was not drawn is restored
// but not uploaded, one that was drawn since is uploaded.
TEST_F(Screens, ExposedCellsRestoreWithoutUpload) {
    Start(32);
    auto map = PatternPage(1024, 1024);
    S().SetCanvas(1024, 1024, true);
    S().SetBackground(map.get());
    S().SetViewOrigin(64, 0);  // the window moves 48 pixels: six exposed columns of cells
    EXPECT_EQ(S().windowMoves, 1u);
    int32_t pitch = 0;
    uint8_t* cells = S().CellMap(pitch);
    const int32_t wx = S().canvas->originX / 8;
    ASSERT_EQ(wx, 6);
    EXPECT_EQ(cells[wx + 37], csStale);  // moved along
    EXPECT_EQ(cells[wx + 38], csStale | csExposed);
    EXPECT_EQ(cells[wx + 43], csStale | csExposed);
    const int32_t x = (wx + 38) * 8;  // in the view
    S().MarkDirty(tRect{x, 8, 1, 1}, csUpload | csDrawn);
    S().ClearDirty();
    EXPECT_EQ(cells[wx + 38], 0);                 // restored, not for upload
    EXPECT_EQ(cells[pitch + wx + 38], csUpload);  // drawn: restored and uploaded
    EXPECT_EQ(RGBAToLongWord(S().canvas->GetPixel(x, 0)), map->Row(0)[x] & 0xFFFFFF);
}

// Restoring copies the colour bytes with alpha 0 (whole pixels once byte 3 was taken) and fills
// the rows below the background with the background colour.
TEST_F(Screens, RestoreFromTheBackground) {
    Start(32);
    auto back = tPage::CreateSize(320, 100, false);
    back->Clear(MakeRGBA(10, 20, 30, 200));
    S().SetBackground(back.get());
    tDrawContext c;
    S().GetSurface(c, dmCopy);
    FillRect(c, tRect{0, 90, 16, 20}, MakeRGBA(255, 255, 255));
    S().Clear();
    EXPECT_EQ(S().restoredRuns, 3u);  // cell rows 11, 12 and 13
    EXPECT_EQ(S().restoredCells, 6u);
    EXPECT_EQ(RGBAToLongWord(S().canvas->GetPixel(3, 95)), 0x000A141Eu);
    EXPECT_EQ(RGBAToLongWord(S().canvas->GetPixel(3, 105)), 0x00000000u);
    EXPECT_EQ(RGBAToLongWord(S().canvas->GetPixel(20, 95)), 0x00000000u);  // never drawn: as cleared
    S().CopyBackgroundByte3();
    EXPECT_EQ(RGBAToLongWord(S().canvas->GetPixel(20, 95)), 0xC8000000u);
    FillRect(c, tRect{0, 90, 16, 1}, MakeRGBA(255, 255, 255));
    S().ClearDirty();
    EXPECT_EQ(RGBAToLongWord(S().canvas->GetPixel(3, 90)), 0xC80A141Eu);
}

// Fade kind 5 scales every channel by the level on the way out, except in the unfaded top
// band; a new level uploads the whole view again.
TEST_F(Screens, DarkenFade) {
    for (int bpp : {32, 16}) {
        Start(bpp);
        tDrawContext c;
        S().GetSurface(c, dmCopy);
        FillRect(c, tRect{0, 0, 320, 240}, MakeRGBA(200, 100, 51));
        S().Flip();
        S().fadeKind = fkDarken;
        S().fadeLevel = 128;
        S().unfadedTop = 8;
        S().Flip();
        pc::Picture p = Shown();
        EXPECT_EQ(Raw(p, 5, 7), ExpectedPixel(bpp, 0xFFC86433u, 5, 7));
        EXPECT_EQ(Raw(p, 5, 8), ExpectedPixel(bpp, 0x7F643219u, 5, 8));
        EXPECT_EQ(S().VideoColour(MakeRGBA(200, 100, 51), 5, 8), ExpectedPixel(bpp, 0x7F643219u, 5, 8));
        EXPECT_EQ(S().VideoColour(MakeRGBA(200, 100, 51), 5, 7), ExpectedPixel(bpp, 0xFFC86433u, 5, 7));
        S().fadeLevel = 64;
        S().Flip();
        EXPECT_EQ(Raw(Shown(), 300, 200), ExpectedPixel(bpp, 0x3F32190Cu, 300, 200));
        S().EndFade();
        S().Flip();
        EXPECT_EQ(Raw(Shown(), 300, 200), ExpectedPixel(bpp, 0xFFC86433u, 300, 200));
    }
}

// Cells that an opaque panel of the menu layer or the transition's cell test cover stay down,
// unless forced.
TEST_F(Screens, SkippedCells) {
    Start(32);
    S().Flip();
    tPage layer;
    S().layerPage = &layer;
    S().backingMode = bmOpaque;
    S().backingCount = 1;
    S().backings[0] = tRect{0, 0, 64, 64};
    S().MarkDirty(tRect{0, 0, 72, 8}, csUpload);  // nine cells, eight of them under the panel
    S().Flip();
    EXPECT_EQ(S().uploadedCells, 1u);
    S().MarkDirty(tRect{0, 0, 72, 8}, csUpload);
    S().MarkDirty(tRect{0, 0, 8, 8}, csUpload | csForced);  // bit 3 is kept, not given
    int32_t pitch = 0;
    S().CellMap(pitch)[0] |= csForced;
    S().Flip();
    EXPECT_EQ(S().uploadedCells, 2u);
    EXPECT_EQ(S().uploadedRuns, 2u);
    EXPECT_EQ(Cell(0, 0), 0);

    S().layerPage = nullptr;
    static int offered = 0;
    offered = 0;
    S().fadeKind = fkTransition;
    S().transitionBand = true;
    S().cellTest = tCellTest{[](void*, const tRect& cell) {
                                 offered++;
                                 return cell.x < 160;
                             },
                             nullptr};
    S().Flip();  // the fade state changed: all of it goes up
    S().MarkDirty(tRect{0, 0, 320, 8}, csUpload);
    S().Flip();
    EXPECT_EQ(offered, 40);
    EXPECT_EQ(S().uploadedCells, 20u);
}

TEST_F(Screens, DescribesTheView) {
    Start(32);
    EXPECT_EQ(S().DescribeView(),
              "a 320x240 view at 0,0 by copy, the mode 240 rows tall, a 320x240 canvas at 0,0, rows 0 to 239 asked for");
    S().SetCanvas(320, 200, false);
    EXPECT_EQ(S().DescribeView(),
              "a 320x240 view at 0,0 by copy, the mode 240 rows tall, a 320x200 canvas at 0,0, rows 0 to 199 asked for");
    S().SetCanvas(4096, 4096, true);
    S().SetViewOrigin(1000, 2000);
    S().fadeKind = fkTransition;
    EXPECT_EQ(S().DescribeView(),
              "a 320x240 view at 1000,2000 by copy, the mode 240 rows tall, a 352x272 window on the map at 984,1984, "
              "rows 2000 to 2239 asked for, under a transition");
    // A transition needs the whole view on the canvas: a short canvas goes up without it.
    S().SetCanvas(320, 200, false);
    S().fadeKind = fkTransition;
    S().Flip();
    EXPECT_TRUE(S().viewOffCanvas);
    EXPECT_NE(LogSinceStart().find("screen: the view is off the canvas, only what it holds goes up: a 320x240 view"),
              std::string::npos);
    EXPECT_EQ(S().fadeKind, fkTransition);
}

// Refusals leave the canvas as it was.
TEST_F(Screens, Errors) {
    Start(32);
    S().SetCanvas(640, 480, false);
    auto narrow = tPage::CreateSize(300, 10, true);
    EXPECT_EQ(ErrorOf([&] { S().SetBackground(narrow.get()); }), "background width must match canvas, 300 != 640");
    VideoDriver()->bpp = 8;
    EXPECT_EQ(ErrorOf([&] { S().SetCanvas(320, 240, false); }), "Bit depth 8 not supported");
    VideoDriver()->bpp = 32;
    VideoDriver()->width = 1600;
    EXPECT_EQ(ErrorOf([&] { S().SetCanvas(320, 240, false); }), "Screen width 1600 is past the 1280 the row buffer holds");
    EXPECT_EQ(ErrorOf([&] { S().SetCanvas(40000, 10, true); }), "canvas: a 40000x10 map is outside 0..32767 a side");
    VideoDriver()->width = 320;
    EXPECT_EQ(S().Width(), 640);
    auto page = PatternPage(640, 480);
    Draw(*page, {0, 0});
    S().SetViewOrigin(300, 200);
    S().Flip();
    EXPECT_EQ(Compare(Shown()), "");
}

// Memory for a windowed map can be reserved ahead; the canvas keeps its pixels meanwhile.
TEST_F(Screens, ReserveCanvas) {
    Start(32);
    auto page = PatternPage(320, 240);
    Draw(*page, {0, 0});
    const size_t spare = 352 * 272 / 100 * 100;
    EXPECT_EQ(S().CanvasMemoryNeed(2048, 2048),
              (352 * 272 + 2 * spare - 320 * 240) * 4 + (44 * 34 + 2 * (spare / 8 + 44) - 40 * 30));
    S().ReserveCanvas(2048, 2048);
    EXPECT_EQ(S().CanvasMemoryNeed(2048, 2048), 0u);
    EXPECT_EQ(S().canvas->Row(17)[33], page->Row(17)[33]);
    S().Flip();
    EXPECT_EQ(Compare(Shown()), "");
}

// The start's screen step and the exit's canvas line.
TEST_F(Screens, StartAndExitSteps) {
    Start(32);
    screen_.reset();
    InitLoadClock();
    const int marks = LoadMarkCount();
    StartScreen();
    ASSERT_TRUE(Screen);
    EXPECT_EQ(Screen->windowMargin, 16);
    EXPECT_EQ(Screen->sparePercent, 100);
    EXPECT_EQ(LoadMarkCount(), marks + 1);
    Screen->SetCanvas(1024, 1024, true);
    Screen->SetViewOrigin(500, 0);
    Screen.reset();
    LogCanvasStats();
    EXPECT_NE(LogSinceStart().find("canvas: 1 moves of the last window, 0 of them moved what it held"),
              std::string::npos)
        << LogSinceStart();
}

// ---- page mode ----

using testing_support::ScreenRig;
using testing_support::tLogMark;

// The display start the card's BIOS reports (4F07h, BL = 1).
int32_t DisplayStartLine() {
    pc::Regs r;
    r.setAx(0x4F07);
    r.setBx(0x01);
    pc::RealModeInt(0x10, r);
    EXPECT_EQ(r.ax(), 0x004F);
    return r.dx();
}

// The shown picture against the canvas at the view (32 bits), the first difference.
std::string ShowsCanvas(tScreen& s, const pc::Picture& p) {
    for (int32_t y = 0; y < 240; y++)
        for (int32_t x = 0; x < 320; x++) {
            const uint32_t want = RGBAToLongWord(s.canvas->GetPixel(x + s.view.x, y + s.view.y));
            if (ScreenRig::Raw(p, x, y) != want)
                return Format("at %d,%d: %s, not %s", {x, y, HexStr(ScreenRig::Raw(p, x, y), 8), HexStr(want, 8)});
        }
    return "";
}

// Preparing: 2 or 3 pages only, use after prepare only; the refresh measured from the retraces,
// an implausible one replaced by 50 Hz.
TEST(Pages, Preparing) {
    {
        ScreenRig rig(32, pc::VideoProfile{}, pc::ClockMode::stepped);
        tScreen& s = rig.S();
        EXPECT_EQ(ErrorOf([&] { s.UsePages(2); }), "pages: usePages before preparePages");
        EXPECT_EQ(ErrorOf([&] { s.PreparePages(1); }), "pages: 1 pages, not 2 or 3");
        EXPECT_EQ(ErrorOf([&] { s.PreparePages(4); }), "pages: 4 pages, not 2 or 3");
        tLogMark mark;
        s.PreparePages(3);
        EXPECT_TRUE(mark.Has("pages: 3, refresh 70.0 Hz")) << mark.Text();
        EXPECT_EQ(VideoDriver()->LogicalHeight(), 720);
        EXPECT_NEAR(s.retracePeriod, 233e6 / 70, 233e6 / 70 / 1000);
        EXPECT_NEAR(s.margin, 233e6 * 0.00075, 1);
    }
    pc::VideoProfile fast;
    fast.refreshHz = 250;
    ScreenRig quick(32, fast, pc::ClockMode::stepped);
    tLogMark warned;
    quick.S().PreparePages(2);
    EXPECT_TRUE(warned.Has("pages: no retrace seen (4.00 ms between two); taking 50 Hz")) << warned.Text();
    EXPECT_TRUE(warned.Has("pages: 2, refresh 50.0 Hz")) << warned.Text();
    EXPECT_NEAR(quick.S().retracePeriod, 233e6 * 0.02, 1);
}

// Flips go to the back page and show it by the display start, round the pages in turn; each
// picture the card scans out is the canvas of its frame; a frame that touches nothing does not
// flip.
TEST(Pages, FlipsWithTwoAndThreePages) {
    for (int32_t pages : {2, 3}) {
        SCOPED_TRACE(pages);
        ScreenRig rig(32, pc::VideoProfile{}, pc::ClockMode::stepped);
        tScreen& s = rig.S();
        static std::string codes;
        codes.clear();
        FlipHook = [](tScreen&, char code) { codes += code; };
        rig.Draw(*PatternPage(320, 240), {0, 0});
        s.PreparePages(pages);
        s.UsePages(pages);
        EXPECT_EQ(DisplayStartLine(), 0);
        std::vector<int32_t> fronts;
        for (int frame = 0; frame < 4; frame++) {
            rig.Draw(*PatternPage(30 + frame, 20, frame), {10 + 50 * frame, 30 * frame});
            s.Flip();
            fronts.push_back(s.frontPage);
            EXPECT_EQ(DisplayStartLine(), s.frontPage * 240);
            EXPECT_EQ(ShowsCanvas(s, rig.Shown()), "") << "frame " << frame;
            tPage read;
            s.ReadShownPage(read);
            EXPECT_EQ(RGBAToLongWord(RGBAFromLongWord(read.Row(30 * frame)[10 + 50 * frame])),
                      RGBAToLongWord(s.canvas->GetPixel(10 + 50 * frame, 30 * frame)));
        }
        EXPECT_EQ(fronts, pages == 2 ? std::vector<int32_t>({1, 0, 1, 0}) : std::vector<int32_t>({1, 2, 0, 1}));
        EXPECT_EQ(codes, "FFFF");
        // Nothing touched: no flip, the same page shown.
        const int32_t front = s.frontPage;
        s.Flip();
        EXPECT_EQ(s.frontPage, front);
        EXPECT_EQ(codes, "FFFF");
        // Back to page 0 (with 2 pages the fourth flip already showed it).
        s.LeaveTransition();
        EXPECT_EQ(s.frontPage, 0);
        EXPECT_EQ(DisplayStartLine(), 0);
        EXPECT_EQ(codes, pages == 2 ? "FFFF" : "FFFFZ");
        EXPECT_EQ(ShowsCanvas(s, rig.Shown()), "");
    }
}

// Right after a flip, with 3 pages the next one finds a free back page and goes on at once;
// with 2 it first waits for the retrace that shows the last flip. Between frames PollShift
// says whether the shift could start yet, and TimeToShift how long that is.
TEST(Pages, TwoPagesWaitForTheRetraceThreeDoNot) {
    for (int32_t pages : {3, 2}) {
        SCOPED_TRACE(pages);
        ScreenRig rig(32, pc::VideoProfile{}, pc::ClockMode::stepped);
        tScreen& s = rig.S();
        rig.Draw(*PatternPage(320, 240), {0, 0});
        s.PreparePages(pages);
        s.UsePages(pages);
        s.Flip();
        const uint64_t shownAt = s.RetraceAfterFrameStart();
        rig.Draw(*PatternPage(16, 16, 1), {100, 100});
        EXPECT_EQ(s.PageModeIdle(), pages == 3);
        EXPECT_EQ(s.TimeToShift() > 0, pages == 2);
        s.Flip();
        EXPECT_EQ(s.retires, pages == 2 ? 1u : 0u);
        EXPECT_EQ(ReadTSC() >= shownAt, pages == 2);
        // Between frames, right after a flip: the shift may start at once with 3 pages only.
        rig.Draw(*PatternPage(16, 16, 3), {150, 100});
        EXPECT_EQ(s.PollShift(), pages == 3);
        EXPECT_EQ(s.shiftPending, pages == 3);
        s.Flip();
        EXPECT_EQ(ShowsCanvas(s, rig.Shown()), "");

        // Past the retrace the shift may start between frames, and the flip then need not wait.
        rig.M().clock().Advance(rig.M().vga().PeriodNs() * 2);
        rig.Draw(*PatternPage(16, 16, 2), {200, 100});
        EXPECT_TRUE(s.PageModeIdle());
        EXPECT_EQ(s.TimeToShift(), 0.0);
        EXPECT_TRUE(s.PollShift());
        EXPECT_TRUE(s.shiftPending);
        const uint32_t retires = s.retires;
        s.Flip();
        EXPECT_EQ(s.retires, retires);
        EXPECT_FALSE(s.shiftPending);
        EXPECT_EQ(ShowsCanvas(s, rig.Shown()), "");
    }
}

struct tFakeEngine {
    std::vector<std::vector<int32_t>> shifts;
    bool finishes = true;
    int waits = 0;
    static bool Shift(void* o, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
        auto* e = static_cast<tFakeEngine*>(o);
        e->shifts.push_back({sx, sy, dx, dy, w, h});
        std::vector<uint32_t> row(static_cast<size_t>(w));
        for (int32_t y = 0; y < h; y++) {
            pc::dpmi::ReadSel(VideoDriver()->SurfaceSelector(), uint32_t((sy + y) * 1280 + sx * 4), row.data(), uint32_t(w) * 4);
            pc::dpmi::WriteSel(VideoDriver()->SurfaceSelector(), uint32_t((dy + y) * 1280 + dx * 4), row.data(), uint32_t(w) * 4);
        }
        return true;
    }
    static bool Finished(void* o) {
        auto* e = static_cast<tFakeEngine*>(o);
        e->waits++;
        return e->finishes;
    }
};

// A scrolled view moves the picture inside video memory (by the engine when there is one) and
// uploads only the exposed strip; under a fade a vertical move that is not a multiple of 4
// redraws the page in full.
TEST(Pages, ScrollingShiftsThePicture) {
    ScreenRig rig(32, pc::VideoProfile{}, pc::ClockMode::stepped);
    tScreen& s = rig.S();
    auto map = PatternPage(1024, 1024);
    s.SetCanvas(1024, 1024, true);
    s.SetBackground(map.get());
    s.CopyBackgroundByte3();
    s.RestoreAll();
    s.PreparePages(2);
    s.UsePages(2);
    s.Flip();
    EXPECT_EQ(s.fullPageRedraws, 1u);

    tFakeEngine engine;
    s.engineShift = tEngineShift{tFakeEngine::Shift, &engine};
    s.shiftFinished = tShiftFinished{tFakeEngine::Finished, &engine};
    s.SetViewOrigin(16, 0);
    s.ClearDirty();
    const int32_t from = s.frontPage;
    s.Flip();
    ASSERT_EQ(engine.shifts.size(), 1u);
    EXPECT_EQ(engine.shifts[0], std::vector<int32_t>({16, from * 240, 0, s.frontPage * 240, 304, 240}));
    EXPECT_EQ(engine.waits, 1);
    EXPECT_EQ(s.fullPageRedraws, 1u);
    // Besides the strip, only the cells of those 16 columns went up: the restore had marked
    // them beyond the old view.
    EXPECT_EQ(s.uploadedCells, 2u * 30u);
    EXPECT_EQ(ShowsCanvas(s, rig.Shown()), "");

    // The processor's copy, moving up and left; an engine that does not finish is reported.
    s.engineShift = tEngineShift{};
    s.SetViewOrigin(8, 24);
    s.ClearDirty();
    s.Flip();
    EXPECT_EQ(s.shifts, 2u);
    EXPECT_EQ(ShowsCanvas(s, rig.Shown()), "");
    engine.finishes = false;
    s.engineShift = tEngineShift{tFakeEngine::Shift, &engine};
    tLogMark mark;
    s.SetViewOrigin(8, 16);
    s.ClearDirty();
    s.Flip();
    EXPECT_TRUE(mark.Has("pages: the engine did not finish the shift")) << mark.Text();
    s.engineShift = tEngineShift{};
    s.shiftFinished = tShiftFinished{};

    // Under a fade: by 2 rows in full, by 4 by a shift.
    s.fadeKind = fkDarken;
    s.fadeLevel = 200;
    s.Flip();
    const uint32_t full = s.fullPageRedraws, shifted = s.shifts;
    s.SetViewOrigin(8, 18);
    s.ClearDirty();
    s.Flip();
    EXPECT_EQ(s.fullPageRedraws, full + 1);
    s.SetViewOrigin(8, 22);
    s.ClearDirty();
    s.Flip();
    EXPECT_EQ(s.fullPageRedraws, full + 1);
    EXPECT_EQ(s.shifts, shifted + 1);
    pc::Picture p = rig.Shown();
    for (int32_t y = 0; y < 240; y += 5)
        for (int32_t x = 0; x < 320; x += 3) {
            uint32_t want = 0;
            const uint32_t c = map->Row(y + 22)[x + 8];
            for (int sh = 0; sh < 32; sh += 8) want |= ((((c >> sh) & 0xFF) * 200) >> 8) << sh;
            ASSERT_EQ(ScreenRig::Raw(p, x, y), want) << x << "," << y;
        }
}

// The retrace prediction on the manual clock: the next retrace from the phase anchor, the period
// refined by retraces counted from the period anchor (or the anchor moved on when one is off),
// the phase errors, and when the last flip's page is on the monitor.
TEST(Pages, RetracePredictionUnderTheManualClock) {
    ScreenRig rig(32);
    tScreen& s = rig.S();
    s.retracePeriod = 1000;
    s.phaseAnchor = s.periodAnchor = 5000;
    const struct {
        uint64_t t, next;
    } next[] = {{0, 5000}, {5000, 5000}, {5001, 6000}, {7999, 8000}, {8000, 8000}};
    for (const auto& n : next) EXPECT_EQ(s.NextRetraceAt(n.t), n.next) << n.t;

    const struct {
        uint64_t seen;
        double period;
        uint64_t periodAnchor;
    } observed[] = {
        {15010, 1001, 5000},   // ten periods on: 10010 / 10
        {20000, 1000, 5000},   // fifteen on: 15000 / 15
        {20600, 1000, 20600},  // half a period off: a new anchor
        {22601, 1000.5, 20600},
    };
    for (const auto& o : observed) {
        s.ObserveRetrace(o.seen);
        EXPECT_DOUBLE_EQ(s.retracePeriod, o.period) << o.seen;
        EXPECT_EQ(s.periodAnchor, o.periodAnchor) << o.seen;
        EXPECT_EQ(s.phaseAnchor, o.seen);
        EXPECT_EQ(s.lastRetrace, o.seen);
    }
    EXPECT_EQ(s.phaseErrors, 4u);
    EXPECT_NEAR(s.phaseErrorMaxUs, 400 / 233.0, 1e-9);  // 20600 lies 400 ticks off
    EXPECT_NEAR(s.phaseErrorMinUs, 1 / 233.0, 1e-9);    // 22601 one tick

    // Two pages, both holding pictures: idle only once the last flip's retrace and the margin
    // have passed.
    s.pageMode = pmPages;
    s.pageCount = 2;
    s.frontPage = 1;
    s.validPages = 3;
    s.retracePeriod = 233e6 / 70;
    s.margin = 233e6 * 0.00075;
    const uint64_t now = ReadTSC();
    s.phaseAnchor = s.periodAnchor = now;
    s.frameStart = now + 1000;
    const uint64_t due = s.RetraceAfterFrameStart();
    EXPECT_EQ(due, now + uint64_t(std::llround(233e6 / 70)));
    EXPECT_FALSE(s.PageModeIdle());
    EXPECT_NEAR(s.TimeToShift(), 1.0 / 70 + 0.00075, 1e-6);
    rig.M().clock().Advance(10000000);  // 10 ms
    EXPECT_NEAR(s.TimeToShift(), 1.0 / 70 + 0.00075 - 0.01, 1e-6);
    rig.M().clock().Advance(5000000);
    EXPECT_FALSE(s.RetraceAfterFrameStartPassed(ReadTSC()));
    rig.M().clock().Advance(1000000);
    EXPECT_TRUE(s.PageModeIdle());
    EXPECT_EQ(s.TimeToShift(), 0.0);
    s.pageMode = pmDirect;
}

}  // namespace
