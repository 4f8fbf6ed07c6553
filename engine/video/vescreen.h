// The one screen object: everything is drawn into a 32-bit canvas in memory, the screen keeps
// track of the 8 x 8 cells that were touched, and once a frame (Flip) converts only those cells
// to the mode's pixels and copies them into video memory through the driver's selector.
//
// The canvas is either the whole map or a window that slides over a larger map (the race's track
// picture). The window lives in a pixel buffer with room on both sides: moving the window moves
// an offset inside the buffer, and pixels are copied only when the offset runs out of room. The
// cell map slides the same way. Canvas cells are anchored to the map (the window's place is a
// multiple of 8), and canvas page coordinates are map coordinates.
//
// Cells restored from the background page get uploaded; cells drawn through a surface context
// are restored at the next ClearDirty. The view (the mode's size) is the part of the map shown
// at the screen's top left.
//
// Each uploaded row is composed (vecompositing.cpp): the canvas, a blurred copy of it behind the
// panel backings, the dim look, and the menu layer drawn over everything at its level; during a
// transition the transition's span renderer takes the canvas's place.
//
// In page mode the screen keeps 2 or 3 pages of the mode's size one below the other in video
// memory, draws the next picture into a hidden back page and shows it by moving the display
// start. When to move it, and when a page that was shown may be drawn into again, is decided
// against the vertical retrace, predicted from the time-stamp counter after the refresh period
// was measured once. A scrolled picture is moved inside video memory into the back page and only
// the newly exposed strips and the touched cells are uploaded.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/vecolour.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

class tVideoDriver;
class tScreen;

// Pixel formats of the video mode's surface, by bits a pixel.
enum class tPixelFormat : uint8_t { pf15 = 0, pf16 = 1, pf24 = 2, pf32 = 3 };
using enum tPixelFormat;

// Panel backings under the menu layer: none, opaque (the picture under them is not uploaded),
// or blurred (the picture under them is blurred).
enum class tBackingMode : uint8_t { bmNone = 0, bmOpaque = 1, bmBlurred = 2 };
using enum tBackingMode;

// How the screen presents: straight onto the page shown, or onto a back page that a flip then
// shows (2 or 3 pages of the mode's size in video memory).
enum class tPageMode : uint8_t { pmDirect = 0, pmPages = 1 };
using enum tPageMode;

// Bits of a canvas cell.
enum : uint8_t {
    csUpload = 0x01,   // to be uploaded
    csDrawn = 0x02,    // drawn since the last restore
    csStale = 0x04,    // canvas pixels stale: restore them from the background
    csForced = 0x08,   // uploaded even where a backing or the transition's cell test would skip it
    csExposed = 0x10,  // exposed by a window move
};

// Fade kinds.
enum : uint8_t { fkNone = 0, fkDarken = 5, fkTransition = 6 };

// Bits of a cell of the menu layer.
enum : uint8_t { lcCovered = 0x01, lcRecheck = 0x02 };

// The transition's span renderer: writes count pixels of screen row y from column x into
// dest[x .. x + count) of the composition row.
struct tSpanRenderer {
    void (*code)(void* object, const tPage& canvas, int32_t viewX, int32_t viewY, int32_t y, int32_t x, int32_t count,
                 uint32_t* dest) = nullptr;
    void* object = nullptr;
};

// The transition's cell test: true when the cell (screen rectangle) stays covered this frame.
struct tCellTest {
    bool (*code)(void* object, const tRect& cell) = nullptr;
    void* object = nullptr;
};

// Page mode's callbacks from the accelerated driver. The 2D engine's copy inside video memory:
// w x h pixels from (sx, sy) to (dx, dy) of the logical screen, false when it cannot take it
// (the rows are then copied by the processor); the wait for that copy to end, false when it did
// not; and a drawing step run after the upload into the back page.
struct tEngineShift {
    bool (*code)(void* object, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) = nullptr;
    void* object = nullptr;
};
struct tShiftFinished {
    bool (*code)(void* object) = nullptr;
    void* object = nullptr;
};
struct tPageDraw {
    void (*code)(void* object, int32_t backPage, bool full) = nullptr;
    void* object = nullptr;
};

// Called after each present: "F" a flip that presented something, "Z" page mode back on page 0,
// "P" a full show, "C" an immediate rectangle upload.
using tFlipHook = void (*)(tScreen& screen, char code);

inline constexpr int32_t kScreenRowPixels = 1280;  // the composition row holds this many
inline constexpr int32_t kMaxBackings = 4;
inline constexpr int32_t kMaxUndimmed = 16;

class tScreen {
public:
    // Black background, incremental upload and unblanking on, no fade, the layer at 255, and a
    // canvas of the driver's logical size, not windowed.
    explicit tScreen(tVideoDriver& driver);
    ~tScreen();
    tScreen(const tScreen&) = delete;
    tScreen& operator=(const tScreen&) = delete;
    static std::unique_ptr<tScreen> Create(tVideoDriver& driver);

    // (Re)builds the canvas for a map; windowed: a window around the view slides over it.
    void SetCanvas(int32_t mapWidth, int32_t mapHeight, bool windowed);
    // The page the canvas is restored from, laid at the map's origin; its width is the map's.
    void SetBackground(tPage* page);
    // A context on the canvas clipped to the draw rectangle that marks the cells it draws
    // (dirty bits 3); with a panel page, a context on it clipped to the panel rectangle.
    void GetSurface(tDrawContext& context, uint8_t mode);
    // Cells under r (map coordinates, clipped to the draw rectangle): bits 2-3 kept, bits 0-1
    // become bits, bit 4 cleared.
    void MarkDirty(const tRect& r, uint8_t bits);
    void MarkForUpload(const tRect& r);
    // Restores the drawn and stale cells of the whole window from the background.
    void Clear();
    // The same for the cells of the view; an exposed cell that was not drawn is restored but
    // not uploaded.
    void ClearDirty();
    void RestoreAll();
    // Uploads the whole view now (in page mode onto the page shown) and unblanks the display.
    void ShowAll();
    // Clamps and sets the view's place on the map, moving the window when the view leaves it.
    void SetViewOrigin(int32_t x, int32_t y);
    // From now on restoring copies whole pixels; copies the background's alpha into the canvas.
    void CopyBackgroundByte3();
    // The cell of map position (0, 0) (an address that may lie outside the map's cells: add the
    // cell coordinates before use) and the cell row pitch; nullptr while a panel page is set.
    uint8_t* CellMap(int32_t& pitch);
    // Bytes a windowed SetCanvas for the map would add to the pixel buffer and the cell map.
    size_t CanvasMemoryNeed(int32_t mapWidth, int32_t mapHeight) const;
    // Grows the pixel buffer and the cell map for a windowed map ahead of time.
    void ReserveCanvas(int32_t mapWidth, int32_t mapHeight);
    // Uploads a rectangle of the map at once (in page mode onto the page shown).
    void UploadRectNow(const tRect& r);
    // Presents the frame.
    void Flip();
    // The mode's pixel value of a colour at a screen position (fade, dither, pixel format).
    uint32_t VideoColour(RGBA colour, int32_t x, int32_t y) const;
    tRect GetClientRect() const;
    int32_t Width() const { return mapWidth; }
    int32_t Height() const { return mapHeight; }
    // The picture now on the monitor into a page of the mode's size (32 and 16 bpp only).
    void ReadShownPage(tPage& page);
    // Row y of the picture now on the monitor, as ARGB, into out (the mode's width; 32 and 16 bpp).
    void ReadShownRow(int32_t y, uint32_t* out);
    std::string DescribeView() const;
    // No fade, level 256, no transition callbacks.
    void EndFade();

    // Panel backings: at most 4 rectangles in screen
    // coordinates. The same mode and rectangles again change nothing; otherwise the old and the
    // new rectangles are marked and the blur is made again.
    void SetPanelBacking(tBackingMode mode, std::span<const tRect> rects);
    // Marks the canvas cells under a map rectangle for a forced upload and has the menu layer's
    // cells under it examined again.
    void AddPanelBacking(const tRect& r);
    // The screen rectangle lies wholly inside an opaque backing of the menu layer.
    bool UnderOpaqueBacking(const tRect& r) const;
    // While the dim look is on: writes a map rectangle to video memory at once, dimmed, and lists
    // it for the rest of the frame (at most 16 a frame; no panel page).
    void AddUploadRect(const tRect& r);
    // The view's picture as composed for the monitor: canvas, blur, dim look and menu layer.
    tPage& ComposedView();

    // Page mode. Measures the refresh and sizes the logical screen for 2 or 3 pages.
    void PreparePages(int32_t pages);
    // Switches page mode on (after PreparePages).
    void UsePages(int32_t pages);
    // Back to page 0: the view uploaded into it and shown there.
    void LeaveTransition();
    // Between frames: starts the next frame's shift as soon as a back page is free; false while
    // it must still wait.
    bool PollShift();
    // The next flip need not wait for a retrace.
    bool PageModeIdle();
    // Seconds until the next flip could go on without waiting (0 when idle).
    double TimeToShift();
    // Retrace prediction, in time-stamp ticks: the predicted retrace at or after t; a retrace
    // seen at t refines the period and the phase; the retrace after the frame start (when the
    // last display start took effect) and whether it and the margin lie before now.
    uint64_t NextRetraceAt(uint64_t t) const;
    void ObserveRetrace(uint64_t t);
    uint64_t RetraceAfterFrameStart() const;
    bool RetraceAfterFrameStartPassed(uint64_t now) const;

    tVideoDriver& driver;

    // Canvas.
    int32_t mapWidth = 0, mapHeight = 0;
    bool windowed = false;
    std::unique_ptr<tPage> canvas;  // the window, over the pixel buffer; origin = its place on the map
    tPage* background = nullptr;    // not owned
    bool backgroundAlpha = false;
    tRect drawRect;    // the window on the map: contexts clip to it
    tRect uploadRect;  // the map
    tRect view;        // the part of the map at the screen's top left, the mode's size
    tRect prevView;
    RGBA backgroundColour{0, 0, 0, 255};
    tPixelFormat pixelFormat = pf32;

    // Window settings and moves.
    int32_t windowMargin = 16;  // pixels kept around the view on each side
    int32_t sparePercent = 100;
    uint32_t windowMoves = 0, windowCopies = 0;

    // Panel page: while set, surfaces draw into it (clipped to panelRect) instead of the canvas.
    tPage* panelPage = nullptr;
    tRect panelRect;

    // Fade.
    uint8_t fadeKind = fkNone;
    int32_t fadeLevel = 256;  // 0..256, 256 = full
    bool stageFading = false;
    bool transitionBand = false;
    uint32_t transitionChanges = 0;
    tSpanRenderer spanRenderer;
    tCellTest cellTest;
    int32_t unfadedTop = 0;  // rows at the top that stay unfaded

    // Flags.
    bool fullRedraw = true;
    bool incrementalUpload = true;
    bool unblankAfterUpload = true;
    bool viewOffCanvas = false;

    // Statistics: cells and runs uploaded by the last flip, restored by the last restore.
    uint32_t uploadedCells = 0, uploadedRuns = 0;
    uint32_t restoredCells = 0, restoredRuns = 0;

    // The menu layer: a page of the view's size (premultiplied pixels) drawn over the picture
    // at its level (255 = as drawn). Its cell map has one byte per 8 x 8 screen cell: lcCovered
    // when a layer pixel there is not transparent or a backing overlaps it, lcRecheck when it is
    // to be examined again; with a count of covered cells and a re-check flag per cell row.
    tPage* layerPage = nullptr;  // not owned
    uint8_t layerLevel = 255;
    std::vector<uint8_t> layerCells;
    int32_t layerCellsWide = 0, layerCellsHigh = 0;
    std::vector<int32_t> layerRowCovered;
    std::vector<uint8_t> layerRowRecheck;
    bool layerRecheck = false;
    // Panel backings (screen coordinates) and the blur behind them: the blur page has the view's
    // size and is valid for blurView.
    tBackingMode backingMode = bmNone;
    int32_t backingCount = 0;
    std::array<tRect, kMaxBackings> backings{};
    std::unique_ptr<tPage> blurPage;
    bool blurValid = false;
    tRect blurView;
    std::vector<uint8_t> blurMask;  // view cells to blur again
    // The dim look: screen rows scaled by the even or the odd level (256 = unchanged); the tint
    // it also carries is only ever 256 and black, which leaves the plain scaling.
    bool dimOn = false;
    int32_t dimEven = 256, dimOdd = 256;
    int32_t dimTintAmount = 256;
    RGBA dimTintColour{0, 0, 0, 255};
    int32_t undimmedCount = 0;
    std::array<tRect, kMaxUndimmed> undimmed{};
    std::unique_ptr<tPage> composedView;

    // Page mode; the pages holding a picture that may be on the monitor
    // (bit per page); a shift started for the next frame; the full-redraw-on-move flag (set by
    // the front end while its intro runs on 2 pages).
    tPageMode pageMode = pmDirect;
    int32_t pageCount = 2;
    int32_t frontPage = 0, backPage = 1;
    uint8_t validPages = 1;
    bool shiftPending = false;
    bool fullPageRedraw = false;
    bool fullRedrawOnMove = false;
    // Times in time-stamp ticks: when the last display start was set, the anchors retraces are
    // predicted from, the last retrace seen; the period and the margin.
    uint64_t frameStart = 0, phaseAnchor = 0, periodAnchor = 0, lastRetrace = 0;
    double retracePeriod = 0, margin = 0;
    tEngineShift engineShift;
    tShiftFinished shiftFinished;
    tPageDraw pageDraw;
    // Page statistics: waits for a page to be retired, shifts, full page redraws, and the
    // retrace phase errors in microseconds.
    uint32_t retires = 0, shifts = 0, fullPageRedraws = 0;
    double phaseErrorMinUs = 0, phaseErrorMaxUs = 0;
    uint32_t phaseErrors = 0;

private:
    struct tGeometry {
        int32_t winW = 0, winH = 0;
        size_t spare = 0, cellSpare = 0;
        int32_t pitch = 0, rows = 0;
        size_t pixels = 0, cells = 0;
    };
    tGeometry Geometry(int32_t w, int32_t h, bool asWindow) const;
    uint8_t* CellRow(int32_t cy) { return cellBuffer_.data() + cellOffset_ + size_t(cy) * cellPitch_; }
    // Cells under a map rectangle clipped to clipTo: [cx0, cx1) x [cy0, cy1); false when none.
    bool CellSpan(const tRect& r, const tRect& clipTo, int32_t& cx0, int32_t& cy0, int32_t& cx1, int32_t& cy1) const;
    tRect WindowRect() const { return tRect{winX_, winY_, winW_, winH_}; }
    tRect CellRect(int32_t cx, int32_t cy) const { return tRect{winX_ + cx * 8, winY_ + cy * 8, 8, 8}; }
    tRect AskedRect() const;
    bool ViewOnCanvas() const;
    void MoveWindow(int32_t dx, int32_t dy);
    void Restore(const tRect& area, bool exposedRule);
    void RestoreRect(const tRect& r);
    void ClearViewCells();
    bool UploadCells();
    bool Skipped(const tRect& cell, uint8_t bits) const;
    void UploadMapRect(const tRect& r);
    bool FadeChanged() const;
    bool DimChanged() const;
    void RememberFrame();
    uint32_t VideoPitch() const;
    bool ViewMoved() const { return view.x != prevView.x || view.y != prevView.y; }
    // Bits ORed into the canvas cells under a map rectangle (clipped to the draw rectangle).
    void MarkCellBits(const tRect& r, uint8_t bits);

    // Composition (vecompositing.cpp). A row of the view: sy screen row, sx first column.
    const uint32_t* ComposeRow(int32_t sy, int32_t sx, int32_t n);
    // The canvas, the blur behind backings, the dim look and, with withLayer, the layer.
    void ComposeLayered(int32_t sy, int32_t sx, int32_t n, uint32_t* out, bool withLayer);
    // Converts a row and writes it to the page being uploaded: scaled by the fade (kind 5), cut
    // at the undimmed rectangles under the dim look.
    void PutRow(int32_t sy, int32_t sx, const uint32_t* src, int32_t n);
    // Converts a row scaled by level (256 = unchanged) and writes it.
    void WriteRow(int32_t sy, int32_t sx, const uint32_t* src, int32_t n, int32_t level);
    int32_t DimLevel(int32_t sy) const { return (sy & 1) ? dimOdd : dimEven; }
    int32_t FadeLevelAt(int32_t sy) const;
    // The map rectangle composed and written, by the fastest path that gives the same picture.
    void UploadPiece(const tRect& r, int32_t firstBacking);
    void UploadBands(const tRect& r);
    bool BandPath() const;
    bool LayerCellsCurrent() const;
    bool LayerCellCovers(int32_t cx, int32_t cy) const;
    void UpdateLayerCells();
    void BlurPass();
    void BlurInto(const tRect& mapRect, bool useMMX);

    // Page mode (one flip, and its steps).
    bool FlipPages();
    bool NothingToShow() const;
    bool FullPageRedrawNeeded() const;
    bool CellsToUpload() const;
    bool BackPageFree() const;
    int32_t FreeBackPage() const;
    void StartShift();
    void Retire();
    void ShiftPicture(int32_t dx, int32_t dy);
    void UploadStrips(int32_t dx, int32_t dy);
    void Dodge();
    void WatchRetrace(uint64_t until);
    void NotePhaseError(uint64_t t);
    void SpinUntil(uint64_t t);
    uint64_t Ticks(double seconds) const;

    std::vector<uint32_t> pixelBuffer_;
    size_t pixelOffset_ = 0, spare_ = 0;
    int32_t winX_ = 0, winY_ = 0, winW_ = 0, winH_ = 0;
    std::vector<uint8_t> cellBuffer_;
    size_t cellOffset_ = 0, cellSpare_ = 0;
    int32_t cellPitch_ = 0, cellRows_ = 0;
    std::unique_ptr<tPage> compositionRow_;
    uint32_t videoPitch_ = 0;  // bytes from one row of video memory to the next
    int32_t uploadPage_ = 0;   // the page rows go to in page mode
    tPage* layerCellsFor_ = nullptr;  // the layer page the layer cell map was made for
    int32_t shiftDx_ = 0, shiftDy_ = 0;  // the view's move the started shift was made for
    tRect shiftView_;
    bool engineBusy_ = false;  // the 2D engine took the started shift
    // The previous frame's fade, layer and dim look.
    uint8_t prevFadeKind_ = fkNone;
    int32_t prevFadeLevel_ = 256;
    bool prevStageFading_ = false, prevTransitionBand_ = false;
    uint32_t prevTransitionChanges_ = 0;
    tPage* prevLayerPage_ = nullptr;
    uint8_t prevLayerLevel_ = 255;
    bool prevDimOn_ = false;
    int32_t prevDimEven_ = 256, prevDimOdd_ = 256;
};

// The one screen object, from the start procedure to the exit.
extern std::unique_ptr<tScreen> Screen;
// Module state: the flip hook (nil by default), MMX moves for the row copies (the renderer
// choice sets it), the ordered dither of 16-bit modes (on).
extern tFlipHook FlipHook;
extern bool ScreenMMXMoves;
extern bool OrderedDither;
// The 4 x 4 ordered-dither matrix, [row][column].
extern const uint8_t kDitherMatrix[4][4];

// The window moves of the last canvas, logged at the exit (after the screen is gone).
void LogCanvasStats();
// Unit start of veScreen: the fade and dither tables.
void InitScreen();
