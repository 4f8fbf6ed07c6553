// The error window in its text form.
#include "game/ui/qvmodals.h"

#include <climits>

#include "engine/core/vedebug.h"
#include "game/shell/qvloadclock.h"
#include "platform/pc/crt.h"
#include "platform/pc/runtime.h"

namespace {

constexpr int kTextColumns = 79;
constexpr uint8_t kLightGrey = 7, kWhite = 15;
constexpr int kEnter = 13, kEsc = 27, kBackspace = 8;

// 1 QUIT, 2 IGNORE.
int RunTextWindow(const std::string& title, const std::string& message) {
    tStrings lines;
    WrapErrorText(message, kTextColumns, [](const std::string& s) { return static_cast<int>(s.size()); }, lines);
    pc::crt::SetTextAttr(kLightGrey);
    pc::crt::WriteLn();
    pc::crt::TextColor(kWhite);
    pc::crt::WriteLn(title);
    pc::crt::TextColor(kLightGrey);
    pc::crt::WriteLn();
    for (const std::string& l : lines) pc::crt::WriteLn(l);
    pc::crt::WriteLn();
    pc::crt::TextColor(kWhite);
    pc::crt::WriteLn("ENTER: QUIT   ESC: IGNORE");
    pc::crt::TextColor(kLightGrey);
    for (;;) {
        int key = pc::crt::ReadKey();
        if (key < 0) return 2;  // nobody at a terminal to answer
        if (key == kEnter) return 1;
        if (key == kEsc || key == kBackspace) return 2;
        if (key == 0) pc::crt::ReadKey();  // the second byte of an extended key
    }
}

}  // namespace

void WrapErrorText(const std::string& text, int limit, const tTextMeasure& measure, tStrings& lines) {
    lines.clear();
    if (text.empty()) return;
    std::string line, word;
    auto flush = [&]() {
        if (word.empty()) return;
        if (line.empty()) {
            line = word;
        } else if (measure(line + " " + word) <= limit) {
            line += " " + word;
        } else {
            lines.push_back(line);
            line = word;
        }
        word.clear();
    };
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            flush();
            lines.push_back(line);
            line.clear();
        } else if (c == ' ') {
            flush();
        } else {
            word += c;
        }
    }
    flush();
    lines.push_back(line);
}

bool ShowErrorWindow(const std::string& title, const std::string& message) {
    InfoF("error window: %s", {title});
    tStrings logged;
    WrapErrorText(message, INT_MAX, [](const std::string&) { return 0; }, logged);
    for (const std::string& l : logged) InfoF("error window:   %s", {l});
    if (RunTextWindow(title, message) == 1) {
        Info("error window: quit");
        LogSection("exit");
        LogSinceFirstUnit("program ends");
        pc::Halt(1);
    }
    Info("error window: ignored");
    return true;
}
