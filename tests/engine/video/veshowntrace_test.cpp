// The shown-picture trace on the virtual card: the file's header and records, a flip of an
// unchanged picture stored once and counted, a mode whose size is no multiple of the thumbnail
// left out, and the blanked display's empty thumbnail.
#include "engine/video/veshowntrace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veiotrace.h"
#include "engine/video/vescreen.h"
#include "engine/video/ves3driver.h"
#include "engine/video/vevesadriver.h"
#include "engine/video/vevgadriver.h"
#include "platform/host/headless.h"
#include "platform/pc/vga.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Each test gets a new virtual machine. The display is a member declared before the machine, so it
// outlives it.
class ShownTrace : public ::testing::Test {
protected:
    bool Start(int w, int h) {
        tm_ = std::make_unique<TestMachine>();
        InitVgaDriver();
        SetVideoDriver(CreateVideoDriver());
        if (!VideoDriver()->SetMode(w, h, 32)) return false;
        tm_->machine().vga().AttachDisplay(&display_);
        screen_ = tScreen::Create(*VideoDriver());
        return true;
    }
    // Runs after a failed Start too, hence the check of tm_. The screen goes while its driver is
    // still set, and the display is detached before the machine is destroyed.
    void TearDown() override {
        StopShownTrace();
        // The phase outlives a test, so it is cleared here to keep it out of the next one's
        // records.
        IOTracePhase("");
        screen_.reset();
        FlipHook = nullptr;
        if (tm_) {
            tm_->machine().vga().AttachDisplay(nullptr);
            ReleaseLfb();
            SetVideoDriver(nullptr);
        }
        tm_.reset();
    }
    void Paint(RGBA colour) {
        tDrawContext c;
        screen_->GetSurface(c, dmCopy);
        FillRect(c, screen_->GetClientRect(), colour);
        screen_->Flip();
    }
    // Reads 16 bits, low byte first: 0x80 0x02 gives 640. The casts to uint8_t keep a char above
    // 127 from being sign-extended.
    static uint32_t Word(const std::string& s, size_t at) {
        return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8;
    }

    host::HeadlessDisplay display_;
    std::unique_ptr<TestMachine> tm_;
    std::unique_ptr<tScreen> screen_;
};

TEST_F(ShownTrace, RecordsEachChangedPictureOnce) {
    ASSERT_TRUE(Start(640, 480));
    StartShownTrace("shown.bin");
    IOTracePhase("menu");
    Paint(MakeRGBA(200, 100, 40));
    Paint(MakeRGBA(200, 100, 40));  // the same picture again: counted, not stored
    IOTracePhase("race");
    Paint(MakeRGBA(200, 100, 40));  // another phase: stored
    Paint(MakeRGBA(0, 0, 255));
    EXPECT_EQ(ShownTracePictures(), 3u);
    EXPECT_EQ(ShownTraceUnchangedFlips(), 1u);
    testing_support::tLogMark mark;
    StopShownTrace();
    EXPECT_TRUE(mark.Has("showntrace: 3 pictures, 1 flips that changed nothing"));

    const std::string file = ReadWholeFile("shown.bin");
    ASSERT_EQ(file.size(), 8u + 3u * kShownRecordBytes);
    // The length is given because the text ends in a zero byte, which a plain C string would lose.
    // 0x40 and 0x30 are the thumbnail's 64 by 48 cells.
    EXPECT_EQ(file.substr(0, 8), std::string("SHWN\x01\x40\x30\x00", 8));
    const std::string first = file.substr(8, kShownRecordBytes), last = file.substr(8 + 2 * kShownRecordBytes);
    // The phase name is stored as a length byte followed by its characters.
    EXPECT_EQ(uint8_t(first[8]), 4);
    EXPECT_EQ(first.substr(9, 4), "menu");
    EXPECT_EQ(first[24], 'F');
    EXPECT_EQ(uint8_t(first[26]), 255);  // no fade or transition
    EXPECT_EQ(Word(first, 30), 640u);
    EXPECT_EQ(Word(first, 32), 480u);
    // Cells are 5-6-5 colours: 200, 100, 40 become 25, 25, 5, and blue 255 becomes 31.
    const uint32_t orange = (200u >> 3) << 11 | (100u >> 2) << 5 | (40u >> 3), blue = 31;
    // The first and last cells, two bytes each, show that the thumbnail is filled to its end.
    for (size_t cell : {size_t(0), size_t(64 * 48 - 1)}) {
        EXPECT_EQ(Word(first, kShownHeaderBytes + 2 * cell), orange);
        EXPECT_EQ(Word(last, kShownHeaderBytes + 2 * cell), blue);
    }
    EXPECT_EQ(last.substr(9, 4), "race");
}

// 320 is five times 64, but 200 is no multiple of 48, so only the 8-byte header is written.
TEST_F(ShownTrace, HeightsThatAreNoMultipleOfTheThumbnailWriteNoRecords) {
    ASSERT_TRUE(Start(320, 200));
    StartShownTrace("shown.bin");
    Paint(MakeRGBA(10, 20, 30));
    StopShownTrace();
    EXPECT_EQ(ReadWholeFile("shown.bin").size(), 8u);
}

TEST_F(ShownTrace, ABlankedDisplayHasAnEmptyThumbnail) {
    ASSERT_TRUE(Start(640, 480));
    StartShownTrace("shown.bin");
    Paint(MakeRGBA(255, 255, 255));
    VideoDriver()->ScreenOff();
    // Cleared so that the next flip leaves the display blanked.
    screen_->unblankAfterUpload = false;
    // One step of blue makes this a changed picture, although 255 and 254 both reduce to 31 in a
    // 5-bit cell.
    Paint(MakeRGBA(255, 255, 254));
    StopShownTrace();
    const std::string file = ReadWholeFile("shown.bin");
    ASSERT_EQ(file.size(), 8u + 2u * kShownRecordBytes);
    const std::string blanked = file.substr(8 + kShownRecordBytes);
    EXPECT_EQ(blanked[29] & 1, 1);
    // npos means that every byte after the record's header is zero.
    EXPECT_EQ(blanked.find_first_not_of('\0', kShownHeaderBytes), std::string::npos);
}

}  // namespace
