// The one-line text entry of typed names: an edit box on the keyboard or, while the joystick is
// the active device, the name boxes whose characters the stick cycles. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"
#include "game/ui/qvmodals.h"

class tEditBox;

enum : uint8_t { teLetters = 0, teDigits = 1 };
// What HandleKeys answers.
enum : uint8_t { teOpen = 0, teAccepted = 1, teCancelled = 2 };

class tTextEntry {
public:
    tTextEntry();
    ~tTextEntry();
    // Closes an entry still open, keeps the title and the text, and takes the keys.
    void Open(const std::string& entryTitle, const std::string& startText, int32_t maxLength, uint8_t kind);
    // This frame's events: open, accepted (the typed text kept) or cancelled (the text before).
    uint8_t HandleKeys();
    void Close();
    bool IsActive() const { return open_; }
    bool UsesOnScreenKeys() const { return boxes_; }
    bool CaretOn() const;
    // The name boxes, or the edit field, centred in the rectangle.
    void DrawKeyGrid(const tDrawContext& c, const tRect& r) const;

    std::string title, text;
    bool upperCase = true;

private:
    std::string before_;
    bool open_ = false, boxes_ = false, savedStandard_ = false;
    std::unique_ptr<tEditBox> edit_;
    tNameBoxes names_;
};
