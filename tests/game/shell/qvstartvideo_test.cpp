// The start's video step: the driver is chosen, installed and logged; a card under 1 MB ends
// the start.
#include "game/shell/qvstart.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "engine/video/vevesadriver.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

TEST(StartVideo, InstallsTheDriverOrRefusesASmallCard) {
    pc::VideoProfile halfMegabyte;
    halfMegabyte.memoryBytes = 512u << 10;
    struct Case {
        pc::VideoProfile card;
        std::string error;
    } cases[] = {
        {pc::VideoProfile{}, ""},
        {halfMegabyte, "Requires 1MB video card."},
        {pc::VideoProfile::PlainVga(), "Requires 1MB video card."},
    };
    for (const Case& c : cases) {
        TestMachine tm(pc::Profile::WithVideo(c.card));
        InitVgaDriver();
        uint32_t first = LogLineCount();
        std::string error;
        try {
            StartVideo();
        } catch (const tGeneralError& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(LogRingText(first), "[init] Video");
        EXPECT_EQ(LogRingText(first + 1), "  " + VideoDriver()->Description());
        ReleaseLfb();
        SetVideoDriver(nullptr);
    }
}

}  // namespace
