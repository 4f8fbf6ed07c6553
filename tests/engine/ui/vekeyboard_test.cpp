// The set-1 scan-code step that the keyboard handler and the key timing share: one table of byte
// sequences, each fed through the step from a fresh state, with what the bytes meant.
#include "engine/ui/vekeyboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The events of a sequence as text: "1E+" a make of physical key 1Eh, "CB-" a break of the grey
// twin of 4Bh, "pause" the Pause key.
std::string Events(const std::vector<uint8_t>& bytes) {
    tScanState s;
    std::string out;
    for (uint8_t b : bytes) {
        tScanEvent e;
        s = ScanCodeStep(s, b, e);
        if (e.kind == skNone) continue;
        if (!out.empty()) out += ' ';
        if (e.kind == skPause) {
            out += "pause";
            continue;
        }
        char text[8];
        std::snprintf(text, sizeof text, "%02X%c", e.physical, e.down ? '+' : '-');
        out += text;
    }
    return out;
}

TEST(ScanCodes, StepTable) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* events;
    };
    const Row rows[] = {
        {"a key pressed and let go", {0x1E, 0x9E}, "1E+ 1E-"},
        {"a held key repeats its make code", {0x1E, 0x1E, 0x9E}, "1E+ 1E+ 1E-"},
        {"the grey twin of a key", {0xE0, 0x4B, 0xE0, 0xCB}, "CB+ CB-"},
        {"right ctrl beside left ctrl", {0x1D, 0xE0, 0x1D, 0xE0, 0x9D, 0x9D}, "1D+ 9D+ 9D- 1D-"},
        {"the fake shifts around a grey key", {0xE0, 0x2A, 0xE0, 0x52, 0xE0, 0xD2, 0xE0, 0xAA}, "D2+ D2-"},
        {"the fake right shift", {0xE0, 0x36, 0xE0, 0xB6}, ""},
        {"a real shift is a key", {0x2A, 0x36, 0xB6, 0xAA}, "2A+ 36+ 36- 2A-"},
        {"pause counts once", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, "pause"},
        {"pause, then a key", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1C}, "pause 1C+"},
        {"the controller's own bytes", {0x00, 0xFA, 0xFE, 0xFF}, ""},
        {"E0 waits over the controller's bytes", {0xE0, 0xFA, 0x1C}, "9C+"},
        {"E1 drops a waiting E0", {0xE0, 0xE1, 0x1D, 0x45, 0x1C}, "pause 1C+"},
        {"ctrl break", {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}, "1D+ C6+ C6- 1D-"},
    };
    for (const Row& r : rows) EXPECT_EQ(Events(r.bytes), r.events) << r.name;
}

}  // namespace
