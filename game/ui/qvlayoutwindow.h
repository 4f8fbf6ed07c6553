// The game's skin of layout windows: its vocabulary (boards "open", "results", "steel" and
// "blue"; fonts "pixel" and "menu"; inks "ink", "gold" and "white"; windows up to 320 x 240),
// its boards, fonts and sounds, the standard controls while a window with an edit field is up,
// and the modal stack under a modal window. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ui/velayout.h"
#include "engine/ui/velayoutwindow.h"

class tMenuBoard;

enum tQvxFace : uint8_t { qfPixel = 0, qfMenu = 1 };
enum tQvxInk : uint8_t { qiInk = 0, qiGold = 1, qiWhite = 2 };

const tLayoutVocabulary& GameLayoutVocabulary();
// A layout of the asset folder ("ui\retire.ui"), or null after the warning.
std::unique_ptr<tLayout> LoadGameLayout(const std::string& fileName);

class tQvxLayoutWindow : public tLayoutWindow {
public:
    tQvxLayoutWindow();
    ~tQvxLayoutWindow() override;
    // The frame's key event: offered to the edit field, then mapped to a command. The name of
    // a pressed part, or "".
    std::string HandleInput();

protected:
    void Opened() override;
    void Closed() override;
    void Answered() override;
    void FocusMoved(bool changed) override;
    void Pressed() override;
    void FirstShown() override;
    void Hidden() override;
    void ScreenOrigin(tPoint& origin) override;
    void MarkDrawn(const tRect& r) override;
    void DrawBoard(const tRect& r) override;
    const tFont& PartFont(const tLayoutPart& part) override;
    void DrawText(const tLayoutPart& part, const tStrings& lines, const tRect& r) override;
    void DrawButton(const tLayoutPart& part, const tRect& r, bool focused) override;
    void DrawField(const tLayoutPart& part, const tRect& r, bool caretShown) override;
    void DrawList(const tLayoutPart& part, const tRect& r, int32_t choice, int32_t firstRow) override;

private:
    bool savedStandardControls_ = false;
    bool modalPushed_ = false;
    std::unique_ptr<tMenuBoard> board_;
    // What the board was built for: board, nails, plank, seam, first and the rectangle.
    int32_t boardLook_ = -1;
    bool boardNails_ = false;
    int32_t boardPlank_ = 0, boardSeam_ = 0, boardFirst_ = 0;
    tRect boardRect_;
};
