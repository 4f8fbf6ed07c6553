// The text page: a read-only scrolling overlay of the main menu showing text files (the list of
// changes between versions, the licence texts), upper-cased, wrapped to the page and escaped
// for the font's markup, with version headings, section titles, bullets and track previews.
// Scrolls by presses, by holding (faster the longer) and by pages. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "engine/core/veutils.h"

class tFont;
class tPage;
class tMenuCache;
struct tDrawContext;

struct tTextLine {
    std::string text;  // upper-cased and escaped
    uint8_t heading = 0;
    uint8_t section = 0;
    uint8_t continuation = 0;
    std::string pictureName;
    int32_t pictureRow = 0;
    tPage* picture = nullptr;             // on every row of a picture
    std::unique_ptr<tPage> ownedPicture;  // held by the picture's first row
};
using tTextLines = std::vector<tTextLine>;

// A comparable number of a "a.b.c" version text (each part 0..9999), -1 for any other text.
int64_t VersionNumber(const std::string& text);
// Upper case, with "<", ">" and "\" escaped for the font's markup.
std::string PageText(const std::string& text);
// The text cut into rows of at most the width (pixels of the font), each trimmed.
tStrings WrapPageText(const tFont& font, const std::string& text, int32_t width);
// The rows scrolled by a hold of t seconds: one at once, a second at 0.35 s, then faster.
int32_t HeldScrollRows(double t);

inline constexpr int32_t kTextRectX = 10, kTextRectY = 30, kTextRectW = 300, kTextRectH = 185;

class tTextPage {
public:
    // Plain pages read every file in order; the changes style reads the first file whole, its
    // minor sections kept.
    tTextPage(const tStrings& files, bool changesStyle);
    // The changes after the seen version up to the current one, minor sections left out; the
    // page also closes on select.
    static std::unique_ptr<tTextPage> CreateChanges(const std::string& file, const std::string& currentVersion,
                                                    const std::string& seenVersion);
    ~tTextPage();
    tTextPage(const tTextPage&) = delete;
    tTextPage& operator=(const tTextPage&) = delete;

    bool IsEmpty() const { return lines_.empty(); }
    // The frame's queued input; false when the page is to close.
    bool Input();
    // Onto the screen's surface, or into a context over a screen of the width given.
    void Draw();
    void Draw(const tDrawContext& c, int32_t screenWidth);
    // The menu layer's scroll hook: the cached text area moved by the rows scrolled since the
    // last drawing. False before the first drawing and when the cache could not move it (then
    // the layer repaints in full).
    bool ScrollCache(tMenuCache& cache);

    const tTextLines& Lines() const { return lines_; }
    int32_t FirstRow() const { return firstRow_; }
    int32_t LargestFirstRow() const { return largestFirstRow_; }
    int32_t VisibleRows() const { return visibleRows_; }
    int32_t RowHeight() const { return rowHeight_; }
    uint32_t RedrawCount() const { return redraws_; }
    // Where the page's board stands.
    const tRect& BoardRect() const { return rect_; }
    bool ContinueFlag() const { return continueFlag_; }
    // The prompt under the page.
    std::string Prompt() const;

private:
    struct tHeld {
        bool held = false;
        double start = 0;
        int32_t steps = 0;
    };
    tTextPage();
    void Setup();
    void AddWrapped(const std::string& text, bool heading);
    void ReadPlain(const std::string& file);
    void ReadChanges(const std::string& file, const std::string* current, const std::string& seen, bool keepMinor);
    void LoadPictures();
    void ResetScroll();
    int32_t HeldSteps(tHeld& h, int action, double now);

    tTextLines lines_;
    const tFont* font_ = nullptr;
    bool bullets_ = false, continueFlag_ = false;
    int32_t rowHeight_ = 1, visibleRows_ = 1;
    int32_t firstRow_ = 0, largestFirstRow_ = 0, drawnFirstRow_ = -1;
    int32_t upSteps_ = 0, downSteps_ = 0;
    double lastTick_ = -1;
    tRect rect_{kTextRectX, kTextRectY, kTextRectW, kTextRectH};
    tHeld heldUp_, heldDown_;
    uint32_t redraws_ = 0;
    uint32_t promptStyle_ = 0;  // the prompt style the prompt was last drawn in
};

// The page's board, shared by every text page; let go at the program's end.
void FreeTextPageBoard();
