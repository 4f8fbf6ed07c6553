// A window opened from a parsed layout: it keeps the button focus, the edit field and the
// list's choice, moves between them on navigation commands and the pointer, and draws its
// parts through virtual operations that a program's skin fills in (board, fonts, text, buttons,
// fields and lists). Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/verect.h"
#include "engine/core/veutils.h"
#include "engine/ui/veeditbox.h"
#include "engine/ui/velayout.h"

class tFont;

// Navigation commands.
enum tLayoutCommand : uint8_t {
    lcPreviousButton = 1, lcNextButton = 2, lcListUp = 3, lcListDown = 4, lcSelect = 5, lcBack = 6,
};

class tLayoutWindow {
public:
    // The size of the area the window is centred in.
    tLayoutWindow(int32_t areaWidth, int32_t areaHeight);
    virtual ~tLayoutWindow() = default;
    tLayoutWindow(const tLayoutWindow&) = delete;
    tLayoutWindow& operator=(const tLayoutWindow&) = delete;

    // Closes first if open; the window does not own the layout, which must outlive its opening.
    void Open(tLayout* layout, const std::string& focusName, bool modal);
    void Close();
    bool IsOpen() const { return open_; }
    // A command; the name of the part it pressed, or "".
    std::string Command(uint8_t command);
    // A key event offered to the edit field; whether it took it.
    bool EditKey(const tKeyEvent& event, double now);
    // The pointer in screen pixels; the name of a pressed part, or "".
    std::string PointerInput(int32_t x, int32_t y, bool clicked);
    void Draw(double now);
    void DrawAt(tPoint origin, double now);
    // The edit's live text for the edit part, else the layout's text.
    std::string PartText(const std::string& name) const;
    void SetListItems(const std::string& name, const tStrings& items);
    int32_t ListChoice() const { return listChoice_; }
    std::string ListText() const;
    void Flash(const std::string& name, double now);
    // The window's rectangle for a screen origin (centred in the area).
    tRect WindowRect(tPoint origin) const;

    tStrings disabled;  // names of disabled buttons
    int32_t Focus() const { return focus_; }
    const tLayout* Layout() const { return layout_; }
    tEditBox* Edit() { return edit_.get(); }

protected:
    virtual void Opened() {}
    virtual void Closed() {}
    virtual void Answered() {}
    virtual void FocusMoved(bool changed) { (void)changed; }
    virtual void Pressed() {}
    virtual void FirstShown() {}
    virtual void Hidden() {}
    virtual void ScreenOrigin(tPoint& origin) { origin = tPoint{0, 0}; }
    virtual void MarkDrawn(const tRect& r) { (void)r; }
    virtual void DrawBoard(const tRect& r) = 0;
    virtual const tFont& PartFont(const tLayoutPart& part) = 0;
    virtual void DrawText(const tLayoutPart& part, const tStrings& lines, const tRect& r) = 0;
    virtual void DrawButton(const tLayoutPart& part, const tRect& r, bool focused) = 0;
    virtual void DrawField(const tLayoutPart& part, const tRect& r, bool caretShown) = 0;
    virtual void DrawList(const tLayoutPart& part, const tRect& r, int32_t choice, int32_t firstRow) = 0;
    virtual void Arrange() {}

    // Words added to a line while it fits the width.
    tStrings WrapToWidth(const tFont& font, const std::string& text, int32_t width) const;
    const std::string& EditText() const;

private:
    std::string Press(int32_t part, double now);
    std::string Activate(double now);
    bool Disabled(const std::string& name) const;
    int32_t NextButton(int32_t dir) const;
    void MoveList(int32_t delta);

    tLayout* layout_ = nullptr;
    int32_t focus_ = -1;
    bool open_ = false, modal_ = false, shown_ = false, pointerKnown_ = false;
    int32_t pointerX_ = 0, pointerY_ = 0;
    int32_t editPart_ = -1;
    std::unique_ptr<tEditBox> edit_;
    int32_t listPart_ = -1, listChoice_ = -1, firstRow_ = 0;
    int32_t pressedPart_ = -1;
    double pressedAt_ = 0;
    double now_ = 0;
    int32_t areaWidth_, areaHeight_;
};
