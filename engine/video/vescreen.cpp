/*
 * Keeps a 32-bit picture of the map, whole or as a window that slides with the view, and brings
 * the visible part to video memory in the mode's pixel format. A byte of flags for each 8x8 cell
 * links the steps: drawing marks cells, the clearing calls restore marked cells from the
 * background, and Flip uploads what changed. In page mode PollShift can begin a frame early by
 * copying the shown page, moved by the scroll, to a hidden one, and Flip completes and shows it.
 * PreparePages must measure the refresh period before UsePages, because later waits rest on
 * predicted retraces. The row buffers are shared by the whole file, so a row must be written out
 * before the next is built.
 */
#include "engine/video/vescreen.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/vetimer.h"
#include "engine/core/veutils.h"
#include "engine/video/vecompositing.h"
#include "engine/video/vevesadriver.h"
#include "engine/video/vevgadriver.h"
#include "platform/pc/dpmi.h"

std::unique_ptr<tScreen> Screen;
// Called with a letter for the kind of showing: F for Flip, C for UploadRectNow, P for ShowAll and
// Z for LeaveTransition.
tFlipHook FlipHook = nullptr;
bool ScreenMMXMoves = false;
bool OrderedDither = true;
// Holds each value from 0 to 15 once; rows are picked by y & 3 and columns by x & 3.
const uint8_t kDitherMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

namespace {

constexpr int32_t kCell = 8;
constexpr int32_t kMaxMapSide = 32767;  // the canvas page's origin is 16 bits
constexpr uint32_t kColourBytes = 0x00FFFFFFu;
// Marks a cell that a window move brought in: its pixels are worthless until restored, but the
// move of the view already calls for its upload.
constexpr uint8_t kExposedStale = csStale | csExposed;

// The composition row, and the row on its way to video memory.
uint32_t gRowBuffer[kScreenRowPixels];
// Takes the faded copy of a row in WriteRow and also carries raw video bytes in ShiftPicture; at
// four bytes a pixel it has room for a row of any supported format.
uint32_t gFadedRow[kScreenRowPixels];
uint8_t gOutRow[kScreenRowPixels * 3];
uint16_t gOutRow16[kScreenRowPixels];

// The RGB565 parts of a channel byte with the dither value d added: [d][red, green, blue][byte].
uint16_t gDither565[16][3][256];
bool gTablesBuilt = false;

// The window moves of the last screen that was freed.
uint32_t gLastWindowMoves = 0, gLastWindowCopies = 0;

int32_t RoundUp8(int32_t v) { return (v + 7) & ~7; }
int32_t RoundDown8(int32_t v) { return v & ~7; }

// The dirty callback that GetSurface hands to a draw context; the untyped pointer must be a
// tScreen.
void MarkCells(void* screen, const tRect& drawn, uint8_t bits) { static_cast<tScreen*>(screen)->MarkDirty(drawn, bits); }

uint16_t Dithered565(uint32_t p, uint32_t d) {
    return gDither565[d][0][(p >> 16) & 0xFF] | gDither565[d][1][(p >> 8) & 0xFF] | gDither565[d][2][p & 0xFF];
}

// Four pixels to RGB565 after the saturating add of their dither bytes (16 bytes, the four
// dither positions of the step in their order).
inline __m128i Pack565(__m128i px, __m128i dither) {
    // The add saturates, so a bright channel stops at 255 instead of wrapping round to dark. The
    // shifts then drop each channel's top bits straight into its RGB565 place.
    const __m128i v = _mm_adds_epu8(px, dither);
    const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xF800));
    const __m128i g = _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(0x07E0));
    const __m128i b = _mm_and_si128(_mm_srli_epi32(v, 3), _mm_set1_epi32(0x001F));
    return _mm_or_si128(_mm_or_si128(r, g), b);
}

// n pixels to RGB565; x0 and y are the canvas position of the first pixel (the dither phase).
void Row565(const uint32_t* src, uint16_t* dst, int32_t n, int32_t x0, int32_t y) {
    const uint8_t* m = kDitherMatrix[y & 3];
    uint32_t d[4];
    alignas(16) uint8_t bytes[16];
    for (int k = 0; k < 4; k++) {
        // Four dither values, starting at x0's phase, serve the whole row, because the matrix
        // repeats every four columns.
        d[k] = OrderedDither ? m[(x0 + k) & 3] : 0;
        // Red and blue lose 3 bits, so 0..15 is halved to 0..7; green loses 2 bits and gets 0..3.
        // InitScreen builds its tables with the same divisions, so both paths give equal pixels.
        bytes[k * 4] = static_cast<uint8_t>(d[k] / 2);      // blue
        bytes[k * 4 + 1] = static_cast<uint8_t>(d[k] / 4);  // green
        bytes[k * 4 + 2] = static_cast<uint8_t>(d[k] / 2);  // red
        bytes[k * 4 + 3] = 0;
    }
    const __m128i dither = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    // Packing is signed: values move down by 8000h and back up after.
    const __m128i bias32 = _mm_set1_epi32(0x8000), bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a = Pack565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), dither);
        __m128i b = Pack565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4)), dither);
        __m128i packed = _mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi16(packed, bias16));
    }
    // The up to seven pixels left over go through the tables. The vector loop advances by 8, so i
    // & 3 still names the right dither value.
    for (; i < n; i++) dst[i] = Dithered565(src[i], d[i & 3]);
}

// Keeps the top five bits of each channel and does not dither.
uint16_t Pixel555(uint32_t p) {
    return static_cast<uint16_t>(((p >> 19) & 0x1F) << 10 | ((p >> 11) & 0x1F) << 5 | ((p >> 3) & 0x1F));
}

// Slides a window of count elements inside buf by d; the offset stays within 0..2 x home, else
// the elements that stay are moved back to home. True when something was copied.
template <class T>
bool Slide(std::vector<T>& buf, size_t& offset, size_t home, size_t count, int64_t d) {
    // The usual move shifts the offset and copies nothing. With home 1000 and offset 1000, d = 300
    // gives 1300; a further 800 would give 2100, past 2000, so the kept elements are copied to
    // home. With home 0 every move other than zero copies.
    int64_t moved = int64_t(offset) + d;
    if (moved >= 0 && moved <= int64_t(2 * home)) {
        offset = size_t(moved);
        return false;
    }
    // The distance must be smaller than count, or this subtraction wraps; MoveWindow handles
    // larger jumps before calling. The old and new places may overlap, hence memmove.
    size_t keep = count - size_t(d < 0 ? -d : d);
    if (d > 0) std::memmove(buf.data() + home, buf.data() + offset + size_t(d), keep * sizeof(T));
    else std::memmove(buf.data() + home + size_t(-d), buf.data() + offset, keep * sizeof(T));
    offset = home;
    return true;
}

}  // namespace

void InitScreen() {
    for (uint32_t d = 0; d < 16; d++)
        for (uint32_t v = 0; v < 256; v++) {
            // The sums are capped like the saturating add in Pack565: v = 250 with d = 15 gives
            // 257, cut to 255, for red and blue, and 253 for green.
            uint32_t half = std::min(255u, v + d / 2), quarter = std::min(255u, v + d / 4);
            gDither565[d][0][v] = static_cast<uint16_t>((half & 0xF8) << 8);
            gDither565[d][1][v] = static_cast<uint16_t>((quarter & 0xFC) << 3);
            gDither565[d][2][v] = static_cast<uint16_t>(half >> 3);
        }
    gTablesBuilt = true;
}

void LogCanvasStats() {
    // Without a live screen the counts come from the copies its destructor left.
    uint32_t moves = Screen ? Screen->windowMoves : gLastWindowMoves;
    uint32_t copies = Screen ? Screen->windowCopies : gLastWindowCopies;
    if (moves > 0) InfoF("canvas: %d moves of the last window, %d of them moved what it held", {moves, copies});
}

// ---- set-up ----

tScreen::tScreen(tVideoDriver& d) : driver(d) {
    // The tables must exist before the first RGB565 row is written; a second screen finds them
    // built.
    if (!gTablesBuilt) InitScreen();
    SetCanvas(driver.LogicalWidth(), driver.LogicalHeight(), false);
}

tScreen::~tScreen() {
    gLastWindowMoves = windowMoves;
    gLastWindowCopies = windowCopies;
}

std::unique_ptr<tScreen> tScreen::Create(tVideoDriver& d) { return std::make_unique<tScreen>(d); }

// Works out the sizes without changing anything, so SetCanvas, CanvasMemoryNeed and ReserveCanvas
// agree on them.
tScreen::tGeometry tScreen::Geometry(int32_t w, int32_t h, bool asWindow) const {
    tGeometry g;
    g.winW = w;
    g.winH = h;
    // A negative margin makes even a window as large as the map, so it never has to move.
    if (asWindow && windowMargin >= 0) {
        // With a 640-pixel screen, a margin of 64 and a 2000-pixel map the window is 640 + 128 =
        // 768 wide. A map of 700 limits it to 704, which reaches past the map's edge; drawRect
        // cuts that part off. The margin of at least 8 leaves room for aligning the window to
        // cells.
        int32_t margin = std::max(8, windowMargin);
        g.winW = RoundUp8(std::min(driver.Width() + 2 * margin, RoundUp8(w)));
        g.winH = RoundUp8(std::min(driver.Height() + 2 * margin, RoundUp8(h)));
        // Room on each side for sliding without a copy. Dividing before multiplying keeps the
        // product small: 768x608 at 50 percent gives 4669 * 50 = 233450 pixels.
        g.spare = size_t(g.winW) * size_t(g.winH) / 100 * size_t(std::max(0, sparePercent));
        // A slide moves the cells about a sixty-fourth as far as the pixels, so this reserve
        // outlasts the pixel reserve.
        g.cellSpare = g.spare / 8 + size_t(g.winW / 8);
    }
    g.pitch = (g.winW + 7) / 8;
    g.rows = (g.winH + 7) / 8;
    // The reserve lies both before and after the picture, so it counts twice.
    g.pixels = size_t(g.winW) * size_t(g.winH) + 2 * g.spare;
    g.cells = size_t(g.pitch) * size_t(g.rows) + 2 * g.cellSpare;
    return g;
}

void tScreen::SetCanvas(int32_t w, int32_t h, bool asWindow) {
    // What cannot be shown is refused before anything of the old canvas goes.
    if (w < 0 || h < 0 || w > kMaxMapSide || h > kMaxMapSide)
        ErrorF("canvas: a %dx%d map is outside 0..%d a side", {w, h, kMaxMapSide});
    tPixelFormat format = pf15;
    switch (driver.bpp) {
        case 15: format = pf15; break;
        case 16: format = pf16; break;
        case 24: format = pf24; break;
        case 32: format = pf32; break;
        default: ErrorF("Bit depth %d not supported", {int32_t(driver.bpp)});
    }
    if (driver.Width() > kScreenRowPixels)
        ErrorF("Screen width %d is past the %d the row buffer holds", {int32_t(driver.Width()), kScreenRowPixels});
    // What was composed over the old canvas goes with it.
    layerPage = nullptr;
    prevLayerPage_ = nullptr;
    layerCells.clear();
    layerRowCovered.clear();
    layerRowRecheck.clear();
    layerCellsWide = layerCellsHigh = 0;
    layerCellsFor_ = nullptr;
    layerRecheck = false;
    panelPage = nullptr;
    blurPage.reset();
    blurValid = false;
    composedView.reset();
    backingMode = bmNone;
    backingCount = 0;
    canvas.reset();
    // A background of the old map's width would be read past its rows.
    if (background && background->width != w) background = nullptr;

    mapWidth = w;
    mapHeight = h;
    windowed = asWindow;
    tGeometry g = Geometry(w, h, asWindow);
    winW_ = g.winW;
    winH_ = g.winH;
    winX_ = winY_ = 0;
    // The buffer grows but never shrinks, so a smaller canvas reuses the memory. It must have its
    // final size before the canvas borrows a pointer into it.
    if (pixelBuffer_.size() < g.pixels) pixelBuffer_.resize(g.pixels);
    spare_ = g.spare;
    pixelOffset_ = spare_;
    canvas = tPage::CreateBorrow(winW_, winH_, pixelBuffer_.data() + pixelOffset_);

    if (asWindow) {
        if (windowMoves > 0)
            InfoF("canvas: %d moves of the last window, %d of them moved what it held", {windowMoves, windowCopies});
        InfoF("canvas: a %dx%d window on the %dx%d map, %d KB and %d%% spare each side",
              {winW_, winH_, w, h, int32_t(pixelBuffer_.size() * 4 / 1024), sparePercent});
        windowMoves = windowCopies = 0;
    } else {
        // A whole canvas starts black and its cells unmarked. A window is not cleared: its cells
        // start stale, so the next restore fills them before use.
        canvas->Clear(RGBA{0, 0, 0, 0});
    }

    backgroundAlpha = false;
    pixelFormat = format;

    cellPitch_ = g.pitch;
    cellRows_ = g.rows;
    cellSpare_ = g.cellSpare;
    if (cellBuffer_.size() < g.cells) cellBuffer_.resize(g.cells);
    cellOffset_ = cellSpare_;
    std::fill(cellBuffer_.begin(), cellBuffer_.end(), asWindow ? uint8_t(csStale) : uint8_t(0));

    // Nothing of the new canvas is in video memory yet, so the first frame goes up whole.
    fullRedraw = true;
    view = tRect{0, 0, driver.Width(), driver.Height()};
    compositionRow_ = tPage::CreateBorrow(view.w, 1, gRowBuffer);

    // The drawable area is the part of the window that is on the map; the window may be rounded up
    // past the map's edge.
    drawRect = RectIntersection(WindowRect(), tRect{0, 0, w, h});
    uploadRect = tRect{0, 0, w, h};
}

void tScreen::SetBackground(tPage* page) {
    // RestoreRect reads background rows at map positions, so a narrower page would be read past
    // its rows. The height may differ: rows below the page get the background colour. Null takes
    // the background away.
    if (page && page->width != mapWidth)
        ErrorF("background width must match canvas, %d != %d", {int32_t(page->width), mapWidth});
    background = page;
}

// Counts the growth a window of this size would cause, four bytes a pixel and one a cell; zero
// when the present buffers are large enough.
size_t tScreen::CanvasMemoryNeed(int32_t w, int32_t h) const {
    tGeometry g = Geometry(w, h, true);
    size_t need = 0;
    if (g.pixels > pixelBuffer_.size()) need += (g.pixels - pixelBuffer_.size()) * 4;
    if (g.cells > cellBuffer_.size()) need += g.cells - cellBuffer_.size();
    return need;
}

void tScreen::ReserveCanvas(int32_t w, int32_t h) {
    tGeometry g = Geometry(w, h, true);
    if (g.pixels > pixelBuffer_.size()) {
        pixelBuffer_.resize(g.pixels);
        // Growing may move the buffer, so the live canvas is pointed at the new place. Pointers
        // taken earlier from the canvas or CellMap do not survive that.
        if (canvas) canvas->pixels = pixelBuffer_.data() + pixelOffset_;
    }
    if (g.cells > cellBuffer_.size()) cellBuffer_.resize(g.cells);
}

// ---- drawing and cells ----

void tScreen::GetSurface(tDrawContext& context, uint8_t mode) {
    // While a panel is being drawn, output goes to its page, clipped to the panel, and no cells
    // are marked.
    if (panelPage) {
        context = InitDrawContext(*panelPage, mode);
        context.clip = panelRect;
        return;
    }
    context = InitDrawContext(*canvas, mode);
    context.clip = drawRect;
    // Drawn cells are both uploaded at the next flip and put back to the background at the next
    // clear.
    context.dirtyBits = csUpload | csDrawn;
    context.dirty = tDirtyCallback{MarkCells, this};
}

// Gives a half-open span of window cells that touch r, false when nothing is left after clipping.
// With winX_ = 8, an r from 20 to 29 gives (20 - 8) / 8 = 1 and (29 - 8) / 8 + 1 = 3, so cells 1
// and 2. Clipping to the window comes first because it keeps the divisions from meeting negative
// numbers.
bool tScreen::CellSpan(const tRect& r, const tRect& clipTo, int32_t& cx0, int32_t& cy0, int32_t& cx1,
                       int32_t& cy1) const {
    tRect t = RectIntersection(RectIntersection(r, clipTo), WindowRect());
    if (RectEmpty(t)) return false;
    cx0 = (t.x - winX_) / kCell;
    cy0 = (t.y - winY_) / kCell;
    cx1 = (t.x + t.w - 1 - winX_) / kCell + 1;
    cy1 = (t.y + t.h - 1 - winY_) / kCell + 1;
    return true;
}

void tScreen::MarkDirty(const tRect& r, uint8_t bits) {
    int32_t cx0, cy0, cx1, cy1;
    if (!CellSpan(r, drawRect, cx0, cy0, cx1, cy1)) return;
    // Only the upload and drawn bits of the argument are taken, and they replace the old ones.
    // Stale and forced survive; exposed goes, so the next restore treats the cell as one that must
    // go up.
    uint8_t low = bits & (csUpload | csDrawn);
    for (int32_t cy = cy0; cy < cy1; cy++) {
        uint8_t* row = CellRow(cy);
        for (int32_t cx = cx0; cx < cx1; cx++) row[cx] = (row[cx] & (csStale | csForced)) | low;
    }
}

// Sends the cells up again without calling them drawn, so the next clear does not wipe their
// pixels.
void tScreen::MarkForUpload(const tRect& r) {
    int32_t cx0, cy0, cx1, cy1;
    if (!CellSpan(r, drawRect, cx0, cy0, cx1, cy1)) return;
    for (int32_t cy = cy0; cy < cy1; cy++) {
        uint8_t* row = CellRow(cy);
        for (int32_t cx = cx0; cx < cx1; cx++) row[cx] |= csUpload;
    }
}

// Adds the bits and takes none away, unlike MarkDirty.
void tScreen::MarkCellBits(const tRect& r, uint8_t bits) {
    int32_t cx0, cy0, cx1, cy1;
    if (!CellSpan(r, drawRect, cx0, cy0, cx1, cy1)) return;
    for (int32_t cy = cy0; cy < cy1; cy++) {
        uint8_t* row = CellRow(cy);
        for (int32_t cx = cx0; cx < cx1; cx++) row[cx] |= bits;
    }
}

// Returns a pointer to index with map cell numbers, row * pitch + column, or null while a panel
// takes the drawing.
uint8_t* tScreen::CellMap(int32_t& pitch) {
    pitch = cellPitch_;
    if (panelPage || cellBuffer_.empty()) return nullptr;
    // Cells are anchored to the map, so the window's first cell lies this far from the map's.
    intptr_t at = intptr_t(cellOffset_) - intptr_t(winY_ / kCell) * cellPitch_ - intptr_t(winX_ / kCell);
    // The result can point before the buffer, so it is computed as an integer. With the window at
    // 64,16 and a pitch of 96 it lies 2 * 96 + 8 = 200 bytes before the first cell. Only cells
    // inside the window may be reached through it, and a window move makes it invalid.
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(cellBuffer_.data()) + uintptr_t(at));
}

// ---- restoring ----

void tScreen::RestoreRect(const tRect& r) {
    // The rectangle is in map coordinates and is not clipped here; callers pass parts of drawRect.
    // The fill for rows without background has byte 3 cleared.
    const uint32_t fill = RGBAToLongWord(backgroundColour) & kColourBytes;
    for (int32_t y = r.y; y < r.y + r.h; y++) {
        uint32_t* dst = canvas->Row(y - winY_) + (r.x - winX_);
        if (background && y >= 0 && y < background->height) {
            const uint32_t* src = background->Row(y) + r.x;
            if (backgroundAlpha) {
                std::memcpy(dst, src, size_t(r.w) * 4);
            } else {
                // Byte 3 is cleared unless CopyBackgroundByte3 asked for it to be kept.
                for (int32_t i = 0; i < r.w; i++) dst[i] = src[i] & kColourBytes;
            }
        } else {
            std::fill_n(dst, r.w, fill);
        }
    }
}

// Walks each cell row and joins neighbouring drawn or stale cells into one run, so the background
// is copied in long pieces. Each restored cell loses its drawn, stale and exposed marks. Under
// exposedRule a cell that was merely exposed gets no upload mark; without the rule, or if it was
// drawn on, it does.
void tScreen::Restore(const tRect& area, bool exposedRule) {
    restoredCells = restoredRuns = 0;
    int32_t cx0, cy0, cx1, cy1;
    if (!canvas || !CellSpan(area, drawRect, cx0, cy0, cx1, cy1)) return;
    for (int32_t cy = cy0; cy < cy1; cy++) {
        uint8_t* row = CellRow(cy);
        int32_t cx = cx0;
        while (cx < cx1) {
            if (!(row[cx] & (csDrawn | csStale))) {
                cx++;
                continue;
            }
            int32_t start = cx;
            do {
                uint8_t c = row[cx];
                if (exposedRule && (c & csExposed) && !(c & csDrawn))
                    row[cx] = c & ~kExposedStale;  // the view moved: it goes up with the view
                else
                    row[cx] = (c & ~(csDrawn | kExposedStale)) | csUpload;
                cx++;
            } while (cx < cx1 && (row[cx] & (csDrawn | csStale)));
            // Cutting to drawRect matters for the last cells, which may stick out past the map or
            // the background's rows.
            RestoreRect(RectIntersection(tRect{winX_ + start * kCell, winY_ + cy * kCell, (cx - start) * kCell, kCell}, drawRect));
            restoredCells += uint32_t(cx - start);
            restoredRuns++;
        }
    }
}

void tScreen::Clear() {
    TimerStart("clear");
    // Takes in the whole window and marks every restored cell for upload.
    Restore(WindowRect(), false);
    TimerStop("clear");
}

void tScreen::ClearDirty() {
    TimerStart("clear");
    // Restores what is in view; marked cells outside keep their marks until the view reaches them
    // or Clear runs.
    Restore(view, true);
    TimerStop("clear");
}

// Marks every cell stale first, so the whole window is rebuilt, for instance when the background's
// pixels changed.
void tScreen::RestoreAll() {
    for (int32_t cy = 0; cy < cellRows_; cy++) {
        uint8_t* row = CellRow(cy);
        for (int32_t cx = 0; cx < cellPitch_; cx++) row[cx] |= csStale;
    }
    Restore(WindowRect(), false);
}

void tScreen::CopyBackgroundByte3() {
    // Set even without a background or canvas, so that later restores copy byte 3 as well.
    backgroundAlpha = true;
    if (!background || !canvas) return;
    for (int32_t y = drawRect.y; y < drawRect.y + drawRect.h && y < background->height; y++) {
        uint32_t* dst = canvas->Row(y - winY_) + (drawRect.x - winX_);
        const uint32_t* src = background->Row(y) + drawRect.x;
        // Takes byte 3 from the background and leaves the colours already drawn.
        for (int32_t i = 0; i < drawRect.w; i++) dst[i] = (dst[i] & kColourBytes) | (src[i] & ~kColourBytes);
    }
}

// ---- the view and the window ----

void tScreen::SetViewOrigin(int32_t x, int32_t y) {
    // The outer max wins when the map is smaller than the view, so the origin is then 0.
    x = std::max(0, std::min(x, mapWidth - view.w));
    y = std::max(0, std::min(y, mapHeight - view.h));
    view.x = x;
    view.y = y;
    if (!windowed || !canvas) return;
    // A window that no longer holds the view is centred on it again.
    auto place = [](int32_t at, int32_t window, int32_t shown, int32_t map) {
        // Adding 4 before rounding down picks the nearest multiple of 8. For a view at 1000, a
        // window of 768 and a view width of 640, 1000 - 64 + 4 = 940 gives 936, and the window
        // 936..1703 holds the view 1000..1639.
        int32_t v = RoundDown8(at - (window - shown) / 2 + 4);
        return std::max(0, std::min(v, RoundUp8(map) - window));
    };
    int32_t nx = winX_, ny = winY_;
    // Each axis is moved only when the view sticks out on it, so small scrolls inside the margin
    // cost no window move.
    if (x < winX_ || x + view.w > winX_ + winW_) nx = place(x, winW_, view.w, mapWidth);
    if (y < winY_ || y + view.h > winY_ + winH_) ny = place(y, winH_, view.h, mapHeight);
    if (nx != winX_ || ny != winY_) MoveWindow(nx - winX_, ny - winY_);
}

// Both distances must be multiples of 8, because the cells move with the pixels and stay anchored
// to the map.
void tScreen::MoveWindow(int32_t dx, int32_t dy) {
    TimerStart("rebase");
    windowMoves++;
    const size_t cellCount = size_t(cellPitch_) * size_t(cellRows_);
    // After such a jump no old pixel can be reused, so both offsets return home and every cell is
    // stale.
    if (std::abs(dx) >= winW_ || std::abs(dy) >= winH_) {
        // Nothing of the old window stays in it.
        pixelOffset_ = spare_;
        cellOffset_ = cellSpare_;
        std::fill_n(cellBuffer_.data() + cellOffset_, cellCount, csStale);
    } else {
        // The two-dimensional move is one linear distance, dy rows plus dx pixels. Pixels pushed
        // out at one side reappear in the neighbouring row at the other, which is why the incoming
        // columns are marked below.
        if (Slide(pixelBuffer_, pixelOffset_, spare_, size_t(winW_) * size_t(winH_), int64_t(dy) * winW_ + dx))
            windowCopies++;
        // The cells make the same move in units of 8; their marks must travel with the pixels they
        // describe.
        Slide(cellBuffer_, cellOffset_, cellSpare_, cellCount, int64_t(dy / kCell) * cellPitch_ + dx / kCell);
        const int32_t rowsOut = std::abs(dy) / kCell, colsOut = std::abs(dx) / kCell;
        for (int32_t cy = 0; cy < cellRows_; cy++) {
            uint8_t* row = CellRow(cy);
            // For dy > 0 the new rows are at the bottom, otherwise at the top; with dy = 0 rowsOut
            // is 0 and no row matches. In the remaining rows dx = 16 marks the last two cells, dx
            // = -16 the first two.
            bool wholeRow = dy > 0 ? cy >= cellRows_ - rowsOut : cy < rowsOut;
            if (wholeRow) std::fill_n(row, cellPitch_, kExposedStale);
            else if (dx > 0) std::fill_n(row + cellPitch_ - colsOut, colsOut, kExposedStale);
            else if (dx < 0) std::fill_n(row, colsOut, kExposedStale);
        }
    }
    winX_ += dx;
    winY_ += dy;
    // Pointer, origin and drawable area must all follow the move before anything is drawn or
    // restored.
    canvas->pixels = pixelBuffer_.data() + pixelOffset_;
    canvas->SetOrigin(winX_, winY_);
    drawRect = RectIntersection(WindowRect(), tRect{0, 0, mapWidth, mapHeight});
    TimerStop("rebase");
}

// uploadRect counts from the view's corner, while the result is in map coordinates. The ends are
// added in 64 bits so that a huge rectangle cannot overflow, and no overlap gives an empty result.
tRect tScreen::AskedRect() const {
    int32_t c0 = std::max(0, uploadRect.x), r0 = std::max(0, uploadRect.y);
    int32_t c1 = std::min<int64_t>(view.w, int64_t(uploadRect.x) + uploadRect.w);
    int32_t r1 = std::min<int64_t>(view.h, int64_t(uploadRect.y) + uploadRect.h);
    if (c1 <= c0 || r1 <= r0) return tRect{};
    return tRect{view.x + c0, view.y + r0, c1 - c0, r1 - r0};
}

bool tScreen::ViewOnCanvas() const {
    // A transition draws every pixel of the screen, so it needs the whole view.
    tRect need = fadeKind == fkTransition ? view : AskedRect();
    // When nothing is asked for, the view counts as held by the canvas.
    return RectEmpty(need) || RectWithin(need, WindowRect());
}

tRect tScreen::GetClientRect() const { return panelPage ? panelRect : view; }

std::string tScreen::DescribeView() const {
    std::string s = Format("a %dx%d view at %d,%d by %s, the mode %d rows tall",
                           {view.w, view.h, view.x, view.y, pageMode == pmPages ? "pages" : "copy", int32_t(driver.LogicalHeight())});
    if (canvas) {
        int32_t last = view.y + std::min<int64_t>(view.h, int64_t(uploadRect.y) + uploadRect.h) - 1;
        s += Format(", a %dx%d %s at %d,%d, rows %d to %d asked for",
                    {winW_, winH_, windowed ? "window on the map" : "canvas", winX_, winY_, view.y + uploadRect.y, last});
    } else {
        s += ", no canvas";
    }
    if (fadeKind == fkTransition) s += ", under a transition";
    return s;
}

// Back to full brightness, 256, with the transition's span renderer and cell test dropped so that
// no later frame calls them.
void tScreen::EndFade() {
    fadeKind = fkNone;
    fadeLevel = 256;
    spanRenderer = tSpanRenderer{};
    cellTest = tCellTest{};
}

// ---- upload ----

uint32_t tScreen::VideoPitch() const {
    // The card's scan line can be longer than the pixels in it, so the driver's value is
    // preferred. The fallback rounds depth up to whole bytes: 15 bits count as 2.
    if (auto* vesa = dynamic_cast<const tVesaDriver*>(&driver))
        if (vesa->BytesPerScanLine() != 0) return vesa->BytesPerScanLine();
    return uint32_t(driver.LogicalWidth()) * ((driver.bpp + 7u) / 8u);
}

// Writes n pixels at screen position (sx, sy) of the page being uploaded. videoPitch_ and
// uploadPage_ must be set beforehand, as the upload entry points do; level 256 means unfaded.
void tScreen::WriteRow(int32_t sy, int32_t sx, const uint32_t* src, int32_t n, int32_t level) {
    if (n <= 0) return;
    // Indexed by the pixel format, in the order 15, 16, 24 and 32 bits; the table in ShiftPicture
    // must agree.
    static const uint32_t kBytesPerPixel[4] = {2, 2, 3, 4};
    const uint32_t bpp = kBytesPerPixel[static_cast<size_t>(pixelFormat)];
    const uint64_t pageRow = pageMode == pmPages ? uint64_t(uploadPage_) * uint64_t(view.h) : 0;
    // Pages lie under one another, view.h rows each. Page 1 of a 480-row view, row 10, column 5,
    // at 2 bytes a pixel and a pitch of 1280, starts at (480 + 10) * 1280 + 10 = 627210.
    const uint32_t offset = static_cast<uint32_t>((pageRow + uint64_t(sy)) * videoPitch_ + uint64_t(sx) * bpp);
    const uint16_t selector = driver.SurfaceSelector();
    if (level < 256) {
        // Fading goes into a separate buffer, so the source row, which may be the canvas itself,
        // stays unchanged.
        ScaleRow(src, gFadedRow, n, level);
        src = gFadedRow;
    }
    switch (pixelFormat) {
        case pf32:
            // The virtual card takes a row in one block move, with MMX moves or without.
            pc::dpmi::WriteSel(selector, offset, src, uint32_t(n) * 4);
            return;
        case pf24:
            for (int32_t i = 0; i < n; i++) {
                gOutRow[i * 3] = static_cast<uint8_t>(src[i]);
                gOutRow[i * 3 + 1] = static_cast<uint8_t>(src[i] >> 8);
                gOutRow[i * 3 + 2] = static_cast<uint8_t>(src[i] >> 16);
            }
            pc::dpmi::WriteSel(selector, offset, gOutRow, uint32_t(n) * 3);
            return;
        case pf16:
            // The dither phase follows the map position, so a pixel keeps its value when the view
            // scrolls and already uploaded pixels can be shifted.
            Row565(src, gOutRow16, n, sx + view.x, sy + view.y);
            // Nearly opaque layer pixels keep the screen's dither position, so that the layer's
            // pattern stays still while the picture under it scrolls.
            if (layerPage && fadeKind == fkNone && OrderedDither && ((view.x | view.y) & 3) && sy < layerPage->height) {
                // This pass is left out when both view coordinates are multiples of 4, because map
                // and screen phases are then the same.
                const uint32_t* layer = layerPage->Row(sy);
                // The layer may be narrower than the row; a negative count simply skips the loop.
                const int32_t m = std::min(n, layerPage->width - sx);
                for (int32_t i = 0; i < m; i++)
                    if ((layer[sx + i] >> 24) * layerLevel >= 32640)
                        gOutRow16[i] = Dithered565(src[i], kDitherMatrix[sy & 3][(sx + i) & 3]);
            }
            break;
        default:
            for (int32_t i = 0; i < n; i++) gOutRow16[i] = Pixel555(src[i]);
            break;
    }
    pc::dpmi::WriteSel(selector, offset, gOutRow16, uint32_t(n) * 2);
}

void tScreen::UploadMapRect(const tRect& r) { UploadPiece(r, 0); }

// Follows an upload of the whole view, which leaves nothing to send. The drawn marks stay, since
// the next clear needs them.
void tScreen::ClearViewCells() {
    int32_t cx0, cy0, cx1, cy1;
    if (!CellSpan(view, drawRect, cx0, cy0, cx1, cy1)) return;
    for (int32_t cy = cy0; cy < cy1; cy++) {
        uint8_t* row = CellRow(cy);
        for (int32_t cx = cx0; cx < cx1; cx++) row[cx] &= ~(csUpload | csForced);
    }
}

bool tScreen::Skipped(const tRect& cell, uint8_t bits) const {
    // Panels and transition work in screen coordinates. A cell counts as covered only when one
    // panel holds all of it; two panels that cover it together do not hide it.
    const tRect s{cell.x - view.x, cell.y - view.y, cell.w, cell.h};
    // An opaque panel of the menu layer covers it.
    if (backingMode == bmOpaque && layerPage && !(bits & csForced) && (fadeKind != fkTransition || stageFading))
        for (int32_t i = 0; i < std::min(backingCount, kMaxBackings); i++)
            if (RectWithin(s, backings[size_t(i)])) return true;
    // The transition still covers it.
    if (fadeKind == fkTransition && cellTest.code && s.y >= unfadedTop && !(stageFading && layerPage && (bits & csForced)))
        return cellTest.code(cellTest.object, s);
    return false;
}

bool tScreen::UploadCells() {
    int32_t cx0, cy0, cx1, cy1;
    if (!CellSpan(view, drawRect, cx0, cy0, cx1, cy1)) return false;
    const tRect asked = AskedRect();
    // Worked out once, so that ordinary frames do not call Skipped for each marked cell.
    const bool maySkip = (backingMode == bmOpaque && layerPage) || (fadeKind == fkTransition && cellTest.code);
    // The multiplication repeats the two flags in each of eight bytes, so one test covers eight
    // cells.
    constexpr uint64_t kUpOrForced = 0x0101010101010101ull * (csUpload | csForced);
    uint32_t cells = 0, runs = 0;
    for (int32_t cy = cy0; cy < cy1; cy++) {
        uint8_t* row = CellRow(cy);
        int32_t start = -1;
        // Runs one step past the last cell, where up stays false, so a run that reaches the right
        // edge is closed too.
        for (int32_t cx = cx0; cx <= cx1;) {
            // Eight cells at once while none is marked and no run is open.
            uint64_t eight;
            // The copy allows a row address that is not a multiple of 8.
            if (start < 0 && cx + 8 <= cx1 && (std::memcpy(&eight, row + cx, 8), (eight & kUpOrForced) == 0)) {
                cx += 8;
                continue;
            }
            bool up = false;
            if (cx < cx1) {
                uint8_t c = row[cx];
                up = (c & csUpload) && !(maySkip && Skipped(CellRect(cx, cy), c));
                // The marks go even when the cell is skipped, so it does not go up later unless it
                // is marked again or the view is redrawn in full.
                row[cx] = c & ~(csUpload | csForced);
            }
            if (up) {
                cells++;
                if (start < 0) start = cx;
            } else if (start >= 0) {
                // The run is cut to the asked area; one wholly outside uploads nothing, and the
                // result says whether any pixels were sent.
                tRect run = RectIntersection(tRect{winX_ + start * kCell, winY_ + cy * kCell, (cx - start) * kCell, kCell}, asked);
                if (!RectEmpty(run)) {
                    UploadMapRect(run);
                    runs++;
                }
                start = -1;
            }
            cx++;
        }
    }
    uploadedCells = cells;
    uploadedRuns = runs;
    return runs > 0;
}

bool tScreen::FadeChanged() const {
    // A change of kind always counts; beyond that a darkening compares its level. A transition
    // compares its band, and its change counter matters only while there is no band.
    if (fadeKind != prevFadeKind_ || stageFading != prevStageFading_) return true;
    if (fadeKind == fkDarken) return fadeLevel != prevFadeLevel_;
    if (fadeKind == fkTransition)
        return transitionBand != prevTransitionBand_ || (!transitionBand && transitionChanges != prevTransitionChanges_);
    return false;
}

bool tScreen::DimChanged() const { return dimOn != prevDimOn_ || dimEven != prevDimEven_ || dimOdd != prevDimOdd_; }

// Stores what the frame was shown with. It must run after the upload, because the change tests and
// the shift distance compare against the frame before.
void tScreen::RememberFrame() {
    prevView = view;
    prevFadeKind_ = fadeKind;
    prevFadeLevel_ = fadeLevel;
    prevStageFading_ = stageFading;
    prevTransitionBand_ = transitionBand;
    prevTransitionChanges_ = transitionChanges;
    prevLayerPage_ = layerPage;
    prevLayerLevel_ = layerLevel;
    prevDimOn_ = dimOn;
    prevDimEven_ = dimEven;
    prevDimOdd_ = dimOdd;
}

void tScreen::Flip() {
    TimerStart("flip");
    // The layer's cells must be up to date first, since they decide what the upload below sends.
    UpdateLayerCells();
    uploadedCells = uploadedRuns = 0;
    if (layerPage && backingMode == bmBlurred && canvas) BlurPass();
    videoPitch_ = VideoPitch();

    // Kept because a transition may be switched off for this one frame; the real kind is put back
    // at the end.
    const uint8_t kind = fadeKind;
    viewOffCanvas = canvas && !ViewOnCanvas();
    if (viewOffCanvas) {
        Warn("screen: the view is off the canvas, only what it holds goes up: " + DescribeView());
        if (fadeKind == fkTransition) fadeKind = fkNone;
    }
    bool presented = false;
    if (!canvas) {
        // nothing to show
    } else if (pageMode != pmDirect) {
        presented = FlipPages();
    } else if (viewOffCanvas) {
        uploadPage_ = 0;
        // Sends the part the canvas still holds. fullRedraw is left alone, so a pending full
        // upload is still due once the view is back on the canvas.
        tRect held = RectIntersection(AskedRect(), WindowRect());
        UploadMapRect(held);
        ClearViewCells();
        presented = !RectEmpty(held);
    } else if (fullRedraw || !incrementalUpload || ViewMoved() || FadeChanged() || DimChanged()) {
        // Any move of the view or change of fade or dimming alters pixels that no cell mark tells
        // of, so everything asked for goes up.
        uploadPage_ = 0;
        UploadMapRect(AskedRect());
        ClearViewCells();
        fullRedraw = false;
        presented = true;
    } else {
        uploadPage_ = 0;
        presented = UploadCells();
    }
    // A frame shown without its transition counts as shown so: the next one redraws in full.
    RememberFrame();
    fadeKind = kind;
    undimmedCount = 0;
    TimerStop("flip");
    // The monitor comes on after the upload, so it does not show the old contents of video memory.
    if (driver.screenOff && unblankAfterUpload) driver.ScreenOn();
    if (presented && FlipHook) FlipHook(*this, 'F');
}

// Uploads outside the frame cycle: cell marks stay, so the same cells go up again at the next
// flip.
void tScreen::UploadRectNow(const tRect& r) {
    if (!canvas) return;
    videoPitch_ = VideoPitch();
    uploadPage_ = frontPage;  // at once: onto the page the monitor shows
    const uint8_t kind = fadeKind;
    if (fadeKind == fkTransition && !ViewOnCanvas()) {
        Warn("screen: the view is off the canvas, only what it holds goes up: " + DescribeView());
        fadeKind = fkNone;
    }
    UploadMapRect(RectIntersection(RectIntersection(r, AskedRect()), WindowRect()));
    fadeKind = kind;
    if (FlipHook) FlipHook(*this, 'C');
}

// Puts all that the canvas holds of the asked area on the visible page and turns the monitor on,
// without touching cell marks or page state.
void tScreen::ShowAll() {
    if (!canvas) return;
    videoPitch_ = VideoPitch();
    uploadPage_ = frontPage;
    UploadMapRect(RectIntersection(AskedRect(), WindowRect()));
    if (driver.screenOff) driver.ScreenOn();
    if (FlipHook) FlipHook(*this, 'P');
}

// Gives the value an upload would store for this colour, with the same darkening and dither, so
// that direct fills match their surroundings.
uint32_t tScreen::VideoColour(RGBA colour, int32_t x, int32_t y) const {
    uint32_t p = RGBAToLongWord(colour);
    const int32_t level = std::clamp(fadeLevel, 0, 256);
    if (fadeKind == fkDarken && level < 256 && y >= unfadedTop) ScaleRow(&p, &p, 1, level);
    switch (pixelFormat) {
        case pf32: return p;
        case pf24: return p & kColourBytes;
        case pf16: return Dithered565(p, OrderedDither ? kDitherMatrix[y & 3][x & 3] : 0);
        default: return Pixel555(p);
    }
}

void tScreen::ReadShownPage(tPage& page) {
    // At other depths the page is left as it was.
    if (driver.bpp != 32 && driver.bpp != 16) return;
    const int32_t w = driver.Width(), h = driver.Height();
    if (page.Empty() || page.width != w || page.height != h) page.Resize(w, h);
    for (int32_t y = 0; y < h; y++) ReadShownRow(y, page.Row(y));
}

void tScreen::ReadShownRow(int32_t y, uint32_t* out) {
    if (driver.bpp != 32 && driver.bpp != 16) return;
    const int32_t w = driver.Width(), h = driver.Height();
    const uint32_t pitch = VideoPitch();
    // In page mode the shown picture starts frontPage screen heights down.
    const uint64_t first = pageMode == pmPages ? uint64_t(frontPage) * uint64_t(h) : 0;
    const uint16_t selector = driver.SurfaceSelector();
    const uint32_t offset = static_cast<uint32_t>((first + uint64_t(y)) * pitch);
    if (driver.bpp == 32) {
        pc::dpmi::ReadSel(selector, offset, out, uint32_t(w) * 4);
        return;
    }
    uint16_t row[kScreenRowPixels];
    const int32_t n = std::min(w, kScreenRowPixels);
    pc::dpmi::ReadSel(selector, offset, row, uint32_t(n) * 2);
    for (int32_t x = 0; x < n; x++) {
        uint32_t v = row[x];
        // The channels come back without their lost low bits: FFFFh reads as 248, 252 and 248, not
        // as full white.
        out[x] = 0xFF000000u | ((v >> 11) * 8) << 16 | (((v >> 5) & 63) * 4) << 8 | (v & 31) * 8;
    }
}

// ---- page mode ----

namespace {

constexpr double kMarginSec = 0.00075;
// Periods from 5 to 50 ms, 200 down to 20 Hz, are believed; anything else is replaced by 20 ms.
constexpr double kShortestPeriodSec = 0.005, kLongestPeriodSec = 0.05, kFallbackPeriodSec = 0.02;
constexpr double kResyncAfterSec = 1.0, kResyncAheadSec = 0.002;
// Waits on the time-stamp counter end at their time; under a clock that does not move they end
// after this many polls instead.
constexpr uint32_t kMaxPolls = 1u << 22;

}  // namespace

uint64_t tScreen::Ticks(double seconds) const { return uint64_t(std::llround(seconds / SecondsPerTick())); }

void tScreen::PreparePages(int32_t pages) {
    if (pages != 2 && pages != 3) ErrorF("pages: %d pages, not 2 or 3", {pages});
    // All pages stand one below the other on a logical screen as many times taller, so showing one
    // is a change of start row.
    driver.SetLogicalSize(driver.Width(), pages * driver.Height());
    driver.SetDisplayStart(0, 0, false);
    // The refresh period: the shortest of three intervals between retraces.
    driver.WaitRetrace();
    uint64_t last = ReadTSC();
    double period = 0;
    for (int i = 0; i < 3; i++) {
        driver.WaitRetrace();
        const uint64_t now = ReadTSC();
        const double interval = double(now - last);
        // A missed retrace can only lengthen an interval, so the shortest is taken.
        if (i == 0 || interval < period) period = interval;
        last = now;
    }
    margin = kMarginSec / SecondsPerTick();
    const double periodSec = period * SecondsPerTick();
    if (periodSec < kShortestPeriodSec || periodSec > kLongestPeriodSec) {
        Warn(Format("pages: no retrace seen (%.2f ms between two); taking 50 Hz", {periodSec * 1000.0}));
        period = kFallbackPeriodSec / SecondsPerTick();
    }
    // In time-stamp ticks, like the margin. A value above zero is also what UsePages takes as
    // proof that this method ran.
    retracePeriod = period;
    pageCount = pages;
    InfoF("pages: %d, refresh %.1f Hz", {pages, 1.0 / (period * SecondsPerTick())});
}

void tScreen::UsePages(int32_t pages) {
    if (retracePeriod <= 0) Error("pages: usePages before preparePages");
    if (pages != 2 && pages != 3) ErrorF("pages: %d pages, not 2 or 3", {pages});
    pageMode = pmPages;
    pageCount = pages;
    frontPage = 0;
    backPage = 1;
    // A set bit marks a page the monitor may still show, which must not be drawn into. At the
    // start that is page 0.
    validPages = 1;
    driver.SetDisplayStart(0, 0, false);
    driver.WaitRetrace();
    const uint64_t now = ReadTSC();
    // All anchors start at the retrace just waited for; the predictions count from it.
    frameStart = phaseAnchor = periodAnchor = lastRetrace = now;
    shiftPending = false;
    fullRedraw = true;
}

// Brings the current picture back to page 0 and shows that page; there is nothing to do when it is
// already in front.
void tScreen::LeaveTransition() {
    if (pageMode == pmDirect || frontPage == 0) return;
    // The engine may still be writing a page, so it is waited for before the processor uploads.
    if (shiftPending && shiftFinished.code) shiftFinished.code(shiftFinished.object);
    shiftPending = false;
    videoPitch_ = VideoPitch();
    uploadPage_ = 0;
    // Page 0 is filled while the other page is still shown, and the display start moves
    // afterwards.
    if (canvas) UploadMapRect(RectIntersection(AskedRect(), WindowRect()));
    frontPage = 0;
    backPage = 1;
    validPages = 1;
    driver.SetDisplayStart(0, 0, false);
    if (FlipHook) FlipHook(*this, 'Z');
}

// ---- retrace prediction ----

uint64_t tScreen::NextRetraceAt(uint64_t t) const {
    // Times up to the anchor give the anchor itself. With anchor 1000 and period 100, t = 1250 is
    // 2.5 periods on, rounded up to 3, so the answer is 1300.
    if (t <= phaseAnchor || retracePeriod <= 0) return std::max(t, phaseAnchor);
    const double periods = std::ceil(double(t - phaseAnchor) / retracePeriod);
    return phaseAnchor + uint64_t(std::llround(periods * retracePeriod));
}

void tScreen::NotePhaseError(uint64_t t) {
    if (retracePeriod <= 0) return;
    const double since = double(t) - double(phaseAnchor);
    // The distance to the nearest predicted retrace, before or after: with a period of 100, 290
    // ticks after the anchor is 10 off. These figures are statistics and do not steer the
    // prediction.
    const double off = std::abs(since - std::round(since / retracePeriod) * retracePeriod);
    const double us = off * SecondsPerTick() * 1e6;
    phaseErrorMinUs = phaseErrors == 0 ? us : std::min(phaseErrorMinUs, us);
    phaseErrorMaxUs = phaseErrors == 0 ? us : std::max(phaseErrorMaxUs, us);
    phaseErrors++;
}

void tScreen::ObserveRetrace(uint64_t t) {
    // Must come before the anchors change, because it measures the old prediction.
    NotePhaseError(t);
    const double since = double(t) - double(periodAnchor);
    // With a period of 100, a retrace 10010 ticks after the anchor is the 100th; it is 10 off,
    // under the limit of 12.5, so the period becomes 100.1. At 10020 the count is doubtful, so the
    // period stays and measuring starts anew from here.
    const double k = retracePeriod > 0 ? std::round(since / retracePeriod) : 0;
    // Retraces counted from an older anchor measure the period more finely each time.
    if (k > 0 && std::abs(k * retracePeriod - since) < 0.125 * retracePeriod) retracePeriod = since / k;
    else periodAnchor = t;
    phaseAnchor = lastRetrace = t;
}

// The margin makes a start set just before a retrace count for the following one, since it may
// have come too late.
uint64_t tScreen::RetraceAfterFrameStart() const { return NextRetraceAt(frameStart + uint64_t(margin)); }

bool tScreen::RetraceAfterFrameStartPassed(uint64_t now) const {
    // A further margin after the predicted time allows for an error in the prediction.
    return double(RetraceAfterFrameStart()) + margin < double(now);
}

void tScreen::SpinUntil(uint64_t t) {
    for (uint32_t polls = 0; polls < kMaxPolls && ReadTSC() < t; polls++) {
    }
}

void tScreen::WatchRetrace(uint64_t until) {
    // Looks for the change from outside to inside the retrace; starting in the middle of one would
    // give a wrong time.
    bool was = driver.InRetrace();
    for (uint32_t polls = 0; polls < kMaxPolls; polls++) {
        const bool now = driver.InRetrace();
        const uint64_t t = ReadTSC();
        if (now && !was) {
            ObserveRetrace(t);
            return;
        }
        was = now;
        if (t >= until) break;
    }
    // No retrace was seen. The time is noted all the same, so PollShift does not try again for
    // another second; the anchors keep their values.
    lastRetrace = ReadTSC();
}

// ---- pages ----

bool tScreen::BackPageFree() const {
    // Looks for a page that is neither in front nor possibly still on the monitor.
    for (int32_t p = 0; p < pageCount; p++)
        if (p != frontPage && !(validPages & (1u << p))) return true;
    return false;
}

int32_t tScreen::FreeBackPage() const {
    // Tries the pages in turn after the front one: with three pages and page 2 in front, 0 and
    // then 1. If none is free, the next page is returned anyway, so StartShift calls Retire first.
    for (int32_t step = 1; step < pageCount; step++) {
        const int32_t p = (frontPage + step) % pageCount;
        if (!(validPages & (1u << p))) return p;
    }
    return (frontPage + 1) % pageCount;
}

bool tScreen::PageModeIdle() {
    // True when asking for a shift would not have to wait for the monitor.
    return pageMode == pmDirect || shiftPending || BackPageFree() || RetraceAfterFrameStartPassed(ReadTSC());
}

double tScreen::TimeToShift() {
    if (PageModeIdle()) return 0;
    // The time left until the last start has surely taken effect, in seconds; never negative.
    const double left = double(RetraceAfterFrameStart()) + margin - double(ReadTSC());
    return std::max(0.0, left * SecondsPerTick());
}

// Makes the same choice as UploadCells but leaves the marks in place, so it can be asked
// repeatedly before the upload.
bool tScreen::CellsToUpload() const {
    int32_t cx0, cy0, cx1, cy1;
    if (!CellSpan(view, drawRect, cx0, cy0, cx1, cy1)) return false;
    const bool maySkip = (backingMode == bmOpaque && layerPage) || (fadeKind == fkTransition && cellTest.code);
    for (int32_t cy = cy0; cy < cy1; cy++) {
        const uint8_t* row = cellBuffer_.data() + cellOffset_ + size_t(cy) * cellPitch_;
        for (int32_t cx = cx0; cx < cx1; cx++)
            if ((row[cx] & csUpload) && !(maySkip && Skipped(CellRect(cx, cy), row[cx]))) return true;
    }
    return false;
}

bool tScreen::NothingToShow() const {
    return !shiftPending && !fullRedraw && incrementalUpload && !FadeChanged() && !DimChanged() && !ViewMoved() &&
           !CellsToUpload();
}

bool tScreen::FullPageRedrawNeeded() const {
    // The shown page can be reused only if part of it stays in view and its pixels would still be
    // right. Under a fade or dimming this needs a vertical move by a multiple of 4 rows: dy = 8
    // may shift, dy = 6 redraws.
    const int32_t dx = view.x - prevView.x, dy = view.y - prevView.y;
    return fullRedraw || !incrementalUpload || std::abs(dx) >= view.w || std::abs(dy) >= view.h ||
           ((fadeKind != fkNone || dimOn) && dy % 4 != 0) || FadeChanged() || DimChanged() ||
           ((dx || dy) && fullRedrawOnMove) || (canvas && !ViewOnCanvas());
}

// Waits until the page set last has reached the monitor, which frees all others.
void tScreen::Retire() {
    TimerStart("retire");
    retires++;
    const uint64_t due = RetraceAfterFrameStart();
    if (due > ReadTSC()) {
        // A wait that timed out raises the counter; its end is then no retrace and must not
        // correct the prediction.
        const uint32_t timeouts = RetraceTimeouts;
        driver.WaitRetrace();
        if (RetraceTimeouts == timeouts) ObserveRetrace(ReadTSC());
    } else {
        // The predicted time is already past, so just the margin remains to be waited out.
        SpinUntil(due + uint64_t(margin));
    }
    // The page shown last is on the monitor now: every other one may be drawn into.
    validPages = uint8_t(1u << frontPage);
    TimerStop("retire");
}

void tScreen::ShiftPicture(int32_t dx, int32_t dy) {
    // The part common to the old and new view. For a 640x480 view with page 0 in front, page 1
    // behind, dx = 8 and dy = -4, 632x476 pixels go from (8, 0) to (0, 484).
    const int32_t w = view.w - std::abs(dx), h = view.h - std::abs(dy);
    if (w <= 0 || h <= 0) return;
    TimerStart("shift");
    shifts++;
    const int32_t fromX = std::max(0, dx), fromY = frontPage * view.h + std::max(0, dy);
    const int32_t toX = std::max(0, -dx), toY = backPage * view.h + std::max(0, -dy);
    if (engineShift.code && engineShift.code(engineShift.object, fromX, fromY, toX, toY, w, h)) {
        // The copy may still be running when this returns; FlipPages waits for it before writing
        // to the page.
        engineBusy_ = true;
    } else {
        // Row by row through the processor; the pages never overlap.
        static const uint32_t kBytesPerPixel[4] = {2, 2, 3, 4};
        const uint32_t bpp = kBytesPerPixel[static_cast<size_t>(pixelFormat)], bytes = uint32_t(w) * bpp;
        const uint16_t selector = driver.SurfaceSelector();
        for (int32_t y = 0; y < h; y++) {
            pc::dpmi::ReadSel(selector, uint32_t(fromY + y) * videoPitch_ + uint32_t(fromX) * bpp, gFadedRow, bytes);
            pc::dpmi::WriteSel(selector, uint32_t(toY + y) * videoPitch_ + uint32_t(toX) * bpp, gFadedRow, bytes);
        }
    }
    TimerStop("shift");
}

void tScreen::StartShift() {
    videoPitch_ = VideoPitch();
    // Without a free page the copy would overwrite one the monitor may still show.
    if (!BackPageFree()) Retire();
    backPage = FreeBackPage();
    shiftPending = true;
    engineBusy_ = false;
    // Measured from the last frame shown, which is what the front page holds. Even with no move
    // the copy is needed, because the back page holds an older picture.
    shiftDx_ = view.x - prevView.x;
    shiftDy_ = view.y - prevView.y;
    // Remembered so that FlipPages notices when the view moves again after the copy.
    shiftView_ = view;
    fullPageRedraw = FullPageRedrawNeeded();
    if (!fullPageRedraw) ShiftPicture(shiftDx_, shiftDy_);
}

void tScreen::UploadStrips(int32_t dx, int32_t dy) {
    // Fills the edges the shift left empty: dx = 8 needs the 8 rightmost columns, dy = -4 the top
    // 4 rows. A diagonal move sends the common corner twice.
    const tRect limit = RectIntersection(AskedRect(), WindowRect());
    tRect strips[2];
    if (dx > 0) strips[0] = tRect{view.x + view.w - dx, view.y, dx, view.h};
    if (dx < 0) strips[0] = tRect{view.x, view.y, -dx, view.h};
    if (dy > 0) strips[1] = tRect{view.x, view.y + view.h - dy, view.w, dy};
    if (dy < 0) strips[1] = tRect{view.x, view.y, view.w, -dy};
    for (const tRect& strip : strips) UploadMapRect(RectIntersection(strip, limit));
}

void tScreen::Dodge() {
    TimerStart("dodge");
    const uint64_t now = ReadTSC(), m = uint64_t(margin);
    // Looking from a margin back also catches a retrace that has just begun. With a margin of 10
    // and a retrace at 1300, 1295 and 1305 both wait until 1310, while 1250 goes straight on.
    const uint64_t next = NextRetraceAt(now > m ? now - m : 0);
    // A display start set right at a retrace could show on either side of it.
    if (double(next) - double(now) < margin) SpinUntil(next + m);
    TimerStop("dodge");
}

// Begins the next frame's copy ahead of Flip. False means that a frame is due but no page is free
// yet, so the caller should ask again.
bool tScreen::PollShift() {
    if (pageMode == pmDirect) return true;
    if (driver.InRetrace()) NotePhaseError(ReadTSC());
    const uint64_t now = ReadTSC();
    // After a second without a seen retrace the prediction may have drifted. The watch starts only
    // when the next one is at most 2 ms away, which keeps it short.
    if (double(now) - double(lastRetrace) > kResyncAfterSec / SecondsPerTick()) {
        const uint64_t next = NextRetraceAt(now);
        if (double(next) - double(now) <= kResyncAheadSec / SecondsPerTick()) WatchRetrace(next + uint64_t(margin));
    }
    if (shiftPending || NothingToShow()) return true;
    // Once the retrace has passed, StartShift can free the pages through Retire with no real wait.
    if (!BackPageFree() && !RetraceAfterFrameStartPassed(ReadTSC())) return false;
    StartShift();
    return true;
}

bool tScreen::FlipPages() {
    // Nothing changed, so the shown page stays and no start is set.
    if (!shiftPending && NothingToShow()) return false;
    if (!shiftPending) StartShift();
    // What changed since the shift began (the view, the fade) is redrawn in full.
    if (!fullPageRedraw && (!RectEqual(shiftView_, view) || FullPageRedrawNeeded())) fullPageRedraw = true;
    if (engineBusy_ && shiftFinished.code) {
        TimerStart("shiftwait");
        // The engine must be done before strips and cells are written, or its copy could land on
        // top of them.
        if (!shiftFinished.code(shiftFinished.object)) Warn("pages: the engine did not finish the shift");
        TimerStop("shiftwait");
    }
    engineBusy_ = false;

    TimerStart("upload");
    uploadPage_ = backPage;
    if (fullPageRedraw) {
        UploadMapRect(RectIntersection(AskedRect(), WindowRect()));
        ClearViewCells();
        fullPageRedraws++;
    } else {
        TimerStart("strips");
        // The strips cover what scrolled in; the marked cells then cover what changed inside the
        // copied part.
        UploadStrips(shiftDx_, shiftDy_);
        TimerStop("strips");
        TimerStart("cells");
        UploadCells();
        TimerStop("cells");
    }
    TimerStop("upload");
    fullRedraw = false;
    if (pageDraw.code) {
        TimerStart("page draw");
        // Draws straight onto the hidden page, after the canvas upload, which would overwrite it,
        // and before the page is shown.
        pageDraw.code(pageDraw.object, backPage, fullPageRedraw);
        TimerStop("page draw");
    }
    // Set too close to a retrace, the new start would leave it unknown which page the monitor
    // took.
    Dodge();

    // The page shown last: on the monitor once its retrace passed; never, when the new start
    // comes well before that retrace.
    if (validPages & ~(1u << frontPage)) {
        const uint64_t now = ReadTSC();
        // Three cases: retrace passed, so only the front page can be showing; retrace still well
        // ahead, so the front page never gets shown and its bit goes; in between, both stay marked
        // and are left alone.
        if (RetraceAfterFrameStartPassed(now)) validPages = uint8_t(1u << frontPage);
        else if (double(now) + margin < double(RetraceAfterFrameStart()) - margin)
            validPages = uint8_t(validPages & ~(1u << frontPage));
    }
    frontPage = backPage;
    driver.SetDisplayStart(0, frontPage * view.h, false);
    validPages = uint8_t(validPages | (1u << frontPage));
    // Read after the start is set, because the retrace that shows this page is predicted from this
    // time.
    frameStart = ReadTSC();
    shiftPending = false;
    return true;
}
