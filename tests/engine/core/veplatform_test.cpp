// Host detection on each host's machine, and the host text.
#include <gtest/gtest.h>

#include "engine/core/veplatform.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

TEST(Platform, EachHostIsToldApart) {
    struct Case {
        const char* machine;
        tHostKind kind;
        const char* text;
    };
    const Case cases[] = {
        {"default", hkDOS, "DOS 6.22"},
        {"win98", hkWindows, "Windows 98, DOS 7.10"},
        {"dosbox", hkDOSBox, "DOSBox, DOS 5.00"},
        {"staging", hkDOSBox, "DOSBox, DOS 5.00"},
        {"dosboxx", hkDOSBoxX, "DOSBox-X 2024.03.01, DOS 5.00"},
        {"jsdos", hkJsDos, "js-dos, DOS 5.00"},
    };
    // HostState is shared by the whole program, so it is saved here and put back after the loop.
    tHostState saved = HostState;
    for (const Case& c : cases) {
        pc::Profile p;
        // An unknown profile name ends the test, as the machine below would otherwise be the wrong
        // one.
        ASSERT_TRUE(pc::Profile::Named(c.machine, p));
        TestMachine m(p);
        // Detection writes HostState, and PlatformText reads it, so this call must come first.
        DetectPlatform();
        EXPECT_EQ(HostState.kind, c.kind) << c.machine;
        EXPECT_EQ(PlatformText(), c.text) << c.machine;
    }
    HostState = saved;
}

TEST(Platform, HostTextsOfVersions) {
    tHostState saved = HostState;
    struct Case {
        tHostState host;
        const char* text;
    };
    // Each host has its own version, then the DOS version. Windows 4.0 and 4.90 get their names
    // while 3.11 stays a number. A year-style DOSBox-X version is written with all three parts
    // padded, {2024, 3, 1} as 2024.03.01, but 0.83 with two.
    const Case cases[] = {
        {{hkWindows, {4, 0, 0}, {7, 0, 0}}, "Windows 95, DOS 7.00"},
        {{hkWindows, {4, 90, 0}, {8, 0, 0}}, "Windows ME, DOS 8.00"},
        {{hkWindows, {3, 11, 0}, {6, 22, 0}}, "Windows 3.11, DOS 6.22"},
        {{hkDOS, {5, 0, 0}, {5, 0, 0}}, "DOS 5.00"},
        {{hkDOSBoxX, {2024, 3, 1}, {5, 0, 0}}, "DOSBox-X 2024.03.01, DOS 5.00"},
        {{hkDOSBoxX, {0, 83, 0}, {5, 0, 0}}, "DOSBox-X 0.83, DOS 5.00"},
    };
    for (const Case& c : cases) {
        // Set directly, so the text is checked without any detection.
        HostState = c.host;
        EXPECT_EQ(PlatformText(), c.text);
    }
    HostState = saved;
}

}  // namespace
