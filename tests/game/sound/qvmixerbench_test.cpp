// The mixer's core: named by the setting, kept from an earlier timing on the same machine, or
// timed when neither says.
#include "game/sound/qvmixerbench.h"

#include <gtest/gtest.h>

#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "engine/sound/vesbdriver.h"
#include "support/testmachine.h"

using testing_support::TestMachine;
using testing_support::tLogMark;

namespace {

// Each row feeds in a setting, a remembered core and the machine it was timed on, then checks the
// returned need for a timing, the core left in use and the logged line.
TEST(MixerCoreChoice, TheSettingThenWhatWasTimedHereElseATiming) {
    TestMachine tm;
    InitSBDriver();
    InitMixerUnit();
    // Taken at run time because it serves twice: as the remembered machine that must match, and
    // inside each expected log line.
    const std::string here = MixerMachineText();
    EXPECT_NE(here.find("GenuineIntel family 5 model 4"), std::string::npos) << here;
    struct Case {
        const char* mixer;
        const char* timed;
        std::string machine;
        bool toTime, mmx;
        std::string line;
    };
    // A named core wins even over a matching memory, as in the first row; under auto, another
    // machine's text or an empty core name asks for a timing.
    const Case cases[] = {
        {"486", "mmx", here, false, false, "mixer cores: 486 (--mixer=486 on " + here + ")"},
        {"mmx", "", "", false, true, "mixer cores: mmx (--mixer=mmx on " + here + ")"},
        {"auto", "486", here, false, false, "mixer cores: 486 (--mixer=auto on " + here + ")"},
        {"auto", "mmx", here, false, true, "mixer cores: mmx (--mixer=auto on " + here + ")"},
        {"auto", "486", "another machine", true, true, "mixer cores: timed under the splash (--mixer=auto on " + here + ")"},
        {"auto", "", here, true, true, "mixer cores: timed under the splash (--mixer=auto on " + here + ")"},
    };
    for (const Case& c : cases) {
        // Starting from MMX makes the 486 rows prove that the choice switches it off.
        SetMixerMmx(true);
        tLogMark mark;
        EXPECT_EQ(ChooseMixerCore(c.mixer, c.timed, c.machine), c.toTime) << c.mixer << " " << c.timed;
        EXPECT_EQ(MixerUsesMmx(), c.mmx) << c.mixer << " " << c.timed;
        EXPECT_TRUE(mark.Has(c.line)) << mark.Text();
    }
    CloseMixer();
}

}  // namespace
