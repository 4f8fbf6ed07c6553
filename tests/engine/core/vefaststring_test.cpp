/*
 * Loads text files through tTextFile and checks how their bytes are split into lines, including
 * odd line ends, over-long lines and reads that fall short. The lines are views into the bytes the
 * object holds, so they are good as long as those bytes are. LinesOf turns them into plain strings
 * for comparing.
 */
#include "engine/core/vefaststring.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "platform/pc/faultfs.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

tStrings LinesOf(const tTextFile& f) {
    tStrings out;
    for (const auto& l : f.lines) out.push_back(FastStringToStr(l));
    return out;
}

TEST(TextFile, EveryLineEndCountsAndCtrlZEndsTheText) {
    TestMachine tm;
    struct {
        const char* what;
        std::string bytes;
        tStrings lines;
    } cases[] = {
        {"CR LF, lone CR, lone LF, Ctrl-Z", std::string("one\r\ntwo\rthree\nfour\x1Ahidden\r\n", 28),
         {"one", "two", "three", "four"}},
        {"empty lines of each kind", "\r\n\n\r\rx", {"", "", "", "", "x"}},
        {"a last line without an end", "a\nb", {"a", "b"}},
        {"an end at the end adds no line", "a\n", {"a"}},
        {"CR CR LF is two ends", "a\r\r\nb", {"a", "", "b"}},
        {"Ctrl-Z first", std::string("\x1A" "a\n", 3), {}},
        {"nothing", "", {}},
        {"long and control bytes inside", std::string("abcdefgh\tij\x01kl\n", 15), {"abcdefgh\tij\x01kl"}},
    };
    for (const auto& c : cases) {
        tm.folder.Write("t.txt", c.bytes);
        // A new object per case, so no lines or flag carry over from the one before.
        tTextFile f;
        f.Load("t.txt");
        EXPECT_EQ(LinesOf(f), c.lines) << c.what;
        EXPECT_FALSE(f.lineTooLong) << c.what;
    }
}

TEST(TextFile, LinesPointIntoTheBytesWithTheirFirstTwoCharacters) {
    TestMachine tm;
    tm.folder.Write("t.txt", "ab\n\nx\n");
    tTextFile f;
    // The file was written as t.txt: letter case in the name makes no difference.
    f.Load("T.TXT");
    ASSERT_EQ(f.lines.size(), 3u);
    // Equal pointers prove that the text is not copied out of the buffer.
    EXPECT_EQ(f.lines[0].text, reinterpret_cast<const char*>(f.bytes.data()));
    EXPECT_EQ(f.lines[0].first, 'a');
    EXPECT_EQ(f.lines[0].second, 'b');
    EXPECT_EQ(f.lines[1].length, 0);
    EXPECT_EQ(f.lines[1].first, 0);
    EXPECT_EQ(f.lines[1].second, 0);
    EXPECT_EQ(f.lines[2].first, 'x');
    // A one-character line gives 0 as its second character, not the LF that follows it in the
    // buffer.
    EXPECT_EQ(f.lines[2].second, 0);
    tTextFile moved = std::move(f);
    // Moving hands over the buffer itself, so the line pointers still hold in the new object.
    EXPECT_EQ(FastStringToStr(moved.lines[0]), "ab");
}

TEST(TextFile, TooLongLinesMissingFilesAndShortReads) {
    TestMachine tm;
    // 65535 is the largest length a line can have, the most that 16 bits hold.
    tm.folder.Write("ok.txt", std::string(65535, 'a') + "\nb");
    tTextFile f;
    f.Load("ok.txt");
    EXPECT_EQ(f.lines.size(), 2u);
    EXPECT_FALSE(f.lineTooLong);

    tm.folder.Write("long.txt", "first\n" + std::string(65536, 'a') + "\nlast");
    f.Load("long.txt");
    EXPECT_TRUE(f.lineTooLong);
    // One over-long line discards them all, even "first" before it. This is told by the flag, not
    // by an exception, so callers must check it.
    EXPECT_TRUE(f.lines.empty());

    EXPECT_THROW(f.Load("missing.txt"), tFileNotFoundError);
    try {
        MakeFastString("", 70000);
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "tFastString limit is 65535 characters, got 70000.");
    }

    pc::FaultFs faults(tm.fs());
    tm.machine().AttachFs(&faults);
    // The file has 65535 + 1 + 1 = 65537 bytes, and the read yields 32768. Load must raise, not
    // split the part that came.
    faults.shortReadAt = 1;
    try {
        f.Load("ok.txt");
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(),
                     "Short read loading ok.txt, got 32768 of 65537 bytes. Scanning what did arrive would give a "
                     "plausible line count that is not this file's.");
    }
    // The machine gets its own file system back before the wrapper goes out of scope.
    tm.machine().AttachFs(&tm.fs());
}

}  // namespace
