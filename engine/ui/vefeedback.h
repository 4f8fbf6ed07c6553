// The feedback report: Alt+I freezes the picture and opens a small form over it (a title, a
// description and, optionally, a marked region of the picture); SEND writes the report as a
// folder of plain files under "FEEDBACK" and lets a collector on the local network know. While
// the form is open the game sees no keys; after it closes it sees none until all are released.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

class tFont;

// What one report holds, as the writer takes it.
struct tFeedbackReport {
    std::string id, game, version, platform, machine, time, title, description;
    int32_t regionX = 0, regionY = 0, regionW = 0, regionH = 0;
    const tPage* picture = nullptr;
    std::vector<std::string> context;  // "key=value"
    std::vector<std::string> log;
};

// Wraps text into lines: LF ends a line, CR is ignored, a space ends a word; a word goes on the
// line with one space while the line still fits, a word too long for a line is cut. Without a
// font (width 0 or less) everything fits.
std::vector<std::string> WrapTextLines(const std::string& text, const tFont* font, int32_t width);
// Writes REPORT.INI, DESC.TXT, FRAME.BMP and (when there are log lines) LOG.TXT into the folder;
// false (with the reason in error) when a file could not be written.
bool WriteFeedbackReport(const std::string& folder, const tFeedbackReport& report, std::string& error);

enum : uint8_t { fbClosed = 0, fbForm = 1, fbPicker = 2, fbResult = 3 };
enum : uint8_t { ffTitle = 0, ffDescription = 1, ffRegion = 2, ffSend = 3, ffCancel = 4 };

inline constexpr int32_t kFeedbackTitleLimit = 60, kFeedbackDescriptionLimit = 2000;

class tFeedback {
public:
    tFeedback(const std::string& gameName, const std::string& version);
    virtual ~tFeedback();
    tFeedback(const tFeedback&) = delete;
    tFeedback& operator=(const tFeedback&) = delete;

    // Asks the picture hook for the frozen picture and opens the form with it.
    void Open();
    // Takes the page and opens the form; when already open the page is dropped.
    void OpenWithPicture(std::unique_ptr<tPage> page);
    bool IsOpen() const { return state_ != fbClosed; }
    // Once per frame: Alt+I, the keys, the mouse and the result page's time.
    void HandleKeys(double now);
    // Draws the dialog over the rectangle of the context's page.
    void Draw(const tDrawContext& c, const tRect& rect, const tFont& font, double now);
    void Close();
    // Fills a report and writes it into the first free numbered folder; true on success.
    bool SaveFeedback();

    // Makes the frozen picture (nullptr: none).
    std::function<std::unique_ptr<tPage>()> pictureHook;
    // Gives the context lines ("key=value").
    std::function<void(std::vector<std::string>&)> contextHook;
    // Tells the network of a saved report: the tag and the folder's name under the base folder.
    std::function<void(const std::string& tag, const std::string& name)> noticeHook;
    // The folder that holds "FEEDBACK"; empty for the current folder.
    std::string baseFolder;

    uint8_t State() const { return state_; }
    uint8_t Focus() const { return focus_; }
    const std::string& Title() const { return title_; }
    const std::string& Description() const { return description_; }
    tRect Region() const { return region_; }
    const std::string& SavedFolder() const { return savedFolder_; }
    bool WaitingForRelease() const { return waitingForRelease_; }

private:
    struct tMouse {
        int32_t x = 0, y = 0;
        bool left = false, right = false;
    };
    void FormKey(uint8_t key, uint8_t modifiers, bool repeat, double now);
    void PickerKey(uint8_t key, uint8_t modifiers, bool repeat);
    void FormMouse(double now);
    void PickerMouse();
    void ResultMouse(double now);
    void Press(uint8_t button);
    void OpenPicker();
    void FinishPicker(bool apply);
    void Layout(const tRect& rect, const tFont& font);
    void DrawForm(const tDrawContext& c, const tFont& font, double now);
    void DrawPicker(const tDrawContext& c, const tRect& rect, const tFont& font);
    void DrawResult(const tDrawContext& c, const tFont& font);
    void DrawPointer(const tDrawContext& c, const tRect& rect);
    bool ReadMouse(tMouse& m);

    uint8_t state_ = fbClosed;
    std::unique_ptr<tPage> dimmed_;
    bool savedBlock_ = false;
    bool waitingForRelease_ = false;
    double resultSince_ = -1;
    double lastActivity_ = -1;
    int32_t cursorX_ = 0, cursorY_ = 0;
    int32_t cornerX_ = 0, cornerY_ = 0;
    bool cornerSet_ = false;
    bool mousePresent_ = false;
    bool previousLeft_ = true, previousRight_ = true;
    tMouse mouse_, previousMouse_;
    bool laidOut_ = false;
    tRect screenRect_, dialogRect_, titleField_, descriptionBox_, regionButton_, sendButton_, cancelButton_, regionBox_;
    int32_t lineHeight_ = 0, rowHeight_ = 0;
    std::string gameName_, version_;
    std::string title_, description_;
    tRect region_{0, 0, 0, 0};
    std::unique_ptr<tPage> picture_;
    uint8_t focus_ = ffTitle;
    std::string savedFolder_;
    RGBA text_, dimText_, panel_, frame_, field_, accent_, highlight_;
};
