// The edit box driven through the virtual keyboard: letters with and without Shift, digits,
// single inner spaces, Backspace held and tapped, Delete, the length limit, the digits-only box, a
// filter's refusal, a held letter typing once, and the caret's blink.
#include "engine/ui/veeditbox.h"

#include <gtest/gtest.h>

#include "engine/core/veutils.h"
#include "engine/ui/vekeyboard.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/ui/vekeytime.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "support/testmachine.h"

namespace {

constexpr pc::KeyId kBackspace = 0x0E, kShift = 0x2A, kSpace = 0x39;
constexpr pc::KeyId kDelete = pc::kKeyExtended | 0x53, kPadDelete = 0x53;

class EditBox : public ::testing::Test {
protected:
    void SetUp() override {
        InitUtils();
        SetClockRate(static_cast<double>(tm_.machine().profile().cpu.clockHz));
        InitKeyboard(true);
        KeyTimeResync();
        DiscardKeyEvents();
    }
    void TearDown() override {
        DiscardKeyEvents();
        CloseKeyboard();
    }
    // One frame 20 ms on: its key edges drained and every menu event offered to the box.
    void Frame(tEditBox& box, std::string& taken) {
        tm_.machine().clock().Advance(20'000'000);
        KeyTimeBeginFrame();
        tKeyEvent e;
        while (TakeMenuKeyEvent(e)) taken += EditBoxKey(box, e, GetSec()) ? "y" : "n";
    }
    // A script of words: a key name taps it, "^x" taps x with Shift, "bs" and "sp" tap
    // Backspace and the space bar, "del" and "pad-del" the grey and the keypad Delete, "hold-x"
    // holds x for a second.
    void Play(tEditBox& box, const std::string& script, std::string& taken) {
        auto code = [](const std::string& name) -> pc::KeyId {
            if (name == "bs") return kBackspace;
            if (name == "del") return kDelete;
            if (name == "pad-del") return kPadDelete;
            if (name == "sp") return kSpace;
            return static_cast<pc::KeyId>(ScanFromKeyName(name));
        };
        for (const std::string& word : SplitWords(script)) {
            pc::Keyboard& k = tm_.machine().keyboard();
            if (StartsWith(word, "hold-")) {
                pc::KeyId key = code(word.substr(5));
                k.KeyEdge(key, true);
                for (int i = 0; i < 50; i++) Frame(box, taken);
                k.KeyEdge(key, false);
            } else if (word[0] == '^') {
                k.KeyEdge(kShift, true);
                k.KeyEdge(code(word.substr(1)), true);
                k.KeyEdge(code(word.substr(1)), false);
                k.KeyEdge(kShift, false);
            } else {
                k.KeyEdge(code(word), true);
                k.KeyEdge(code(word), false);
            }
            Frame(box, taken);
        }
    }
    testing_support::TestMachine tm_;
};

TEST_F(EditBox, EveryEditingKeyThroughTheKeyboard) {
    struct {
        const char* name;
        int32_t max;
        bool digits;
        const char* start;
        const char* script;
        const char* text;
        const char* taken;  // per event: the box's or not
    } rows[] = {
        {"letters and shift (shift itself is no key of the box)", 12, false, "", "r ^a c e", "rAce", "ynyyy"},
        {"digits in a letter box", 12, false, "", "1 2 0", "120", "yyy"},
        {"a leading space is not typed", 12, false, "", "sp a sp sp b", "a b", "yyyyy"},
        {"backspace rubs out, also when empty", 12, false, "ab", "bs bs bs c", "c", "yyyy"},
        {"the limit", 3, false, "", "a b c d e", "abc", "yyyyy"},
        {"digits only refuses letters and the space", 6, true, "", "1 a sp 2", "12", "ynny"},
        {"keys of no box", 12, false, "", "esc enter a", "a", "nny"},
        {"a held letter types once", 12, false, "", "hold-x", "x", "yyyyy"},
        {"a held backspace keeps rubbing out", 12, false, "abcdef", "hold-bs", "", "yyyyy"},
        {"delete clears, the keypad's too, also when empty", 12, false, "abc", "del d pad-del del e", "e", "yyyyy"},
    };
    for (const auto& row : rows) {
        tEditBox box(row.max, row.digits);
        box.text = row.start;
        std::string taken;
        Play(box, row.script, taken);
        EXPECT_EQ(box.text, row.text) << row.name;
        EXPECT_EQ(taken.substr(0, std::string(row.taken).size()), row.taken) << row.name << ": " << taken;
    }
}

TEST_F(EditBox, AFilterRefusesAndTheCaretBlinksFromTheLastKey) {
    tEditBox box(12, false);
    box.filter = [](const std::string& candidate) { return candidate.find('q') == std::string::npos; };
    std::string taken;
    Play(box, "a q b", taken);
    EXPECT_EQ(box.text, "ab");
    EXPECT_EQ(taken, "yyy");
    double last = box.lastKeyTime;
    EXPECT_TRUE(box.CaretVisible(last + 0.2));
    EXPECT_FALSE(box.CaretVisible(last + 0.7));
    EXPECT_TRUE(box.CaretVisible(last + 1.1));
}

}  // namespace
