/*
 * Checks the INI writer and reader against each other and on hand-made text, and the text form of
 * integer lists. WriteSample and ExpectSample form a pair: one writes a fixed file, the other
 * walks it with the reader, and the same walk is repeated on variants with other line ends and
 * added comments. The reader is a forward cursor over lines that also tracks the current section,
 * so the order of calls in these tests is part of what they check. The remaining tests cover
 * trimming, searching, the key map, the limit on line length and failing writes.
 */
#include "engine/core/veinifile.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "platform/pc/faultfs.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again. An empty from would match everywhere and the loop would not end.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

tInt32s Range(int32_t n) {
    tInt32s v;
    // Gives -20, -13, -6, 1 and so on, so negative and positive values both occur. The seventeenth
    // is 16 * 7 - 20 = 92.
    for (int32_t i = 0; i < n; i++) v.push_back(i * 7 - 20);
    return v;
}

void WriteSample(const std::string& path) {
    tINIWriter w(path);
    w.WriteSection("car");
    w.WriteText("name", "Blue Bird");
    w.WriteInt("speed", -120);
    // Outer blanks and inner quotes would be lost or misread if the value were trimmed or cut at
    // its first closing quote.
    w.WriteQuoted("quip", "  spaced, \"inner\" text  ");
    // The two lists lie on either side of the limit: 17 values fit whole, 18 do not.
    w.WriteIntList("grid", Range(17));
    w.WriteIntList("long", Range(18));
    w.WriteIntList("none", {});
    w.WriteBlankLine();
    w.WriteSection("track");
    w.WriteText("empty", "");
    w.WriteInt("laps", 3);
    w.Close();
}

// What the reader takes from the sample, walked the way the data readers walk a file.
void ExpectSample(const std::string& path, const std::string& what) {
    tINIReader r(path);
    std::string key, value;
    // NextEntry passes over the section line and makes it current, which is why Section answers
    // "car" next.
    EXPECT_EQ(r.NextEntry(), "name=Blue Bird") << what;
    EXPECT_EQ(r.Section(), "car") << what;
    EXPECT_EQ(r.ValueOf("SPEED"), "-120") << what;
    // Rewinding also forgets the section, so the walk starts again exactly as on a new reader.
    r.Rewind();
    EXPECT_EQ(r.Section(), "") << what;
    EXPECT_EQ(r.NextLine(), "[car]") << what;
    EXPECT_EQ(r.ValueOf("speed"), "-120") << what;
    EXPECT_EQ(r.ValueQuoted("quip"), "  spaced, \"inner\" text  ") << what;
    EXPECT_EQ(r.ValueIntList("grid"), Range(17)) << what;
    EXPECT_EQ(r.ValueIntList("none"), tInt32s{}) << what;
    // NextKeyValue stops at a section line without consuming it, so PeekLine still shows [track].
    // NextEntry is the call that goes on into the next section.
    EXPECT_FALSE(r.NextKeyValue(key, value)) << what;  // the section is over
    EXPECT_EQ(r.PeekLine(), "[track]") << what;
    EXPECT_EQ(r.NextEntry(), "empty=") << what;
    EXPECT_EQ(r.Section(), "track") << what;
    ASSERT_TRUE(r.NextKeyValue(key, value)) << what;
    EXPECT_EQ(key + "|" + value, "laps|3") << what;
    EXPECT_TRUE(r.AtEnd()) << what;
    // Reading past the end gives an empty line and no error, so callers need AtEnd to tell it from
    // real content.
    EXPECT_EQ(r.NextLine(), "") << what;
}

TEST(IniFile, WrittenFilesReadBackWithEitherLineEnd) {
    TestMachine tm;
    WriteSample("sample.ini");
    std::string crlf = tm.folder.Read("sample.ini");
    EXPECT_NE(crlf.find("[car]\r\nname=Blue Bird\r\nspeed=-120\r\n"), std::string::npos) << crlf;
    EXPECT_NE(crlf.find("quip=\"  spaced, \"inner\" text  \"\r\n"), std::string::npos);
    // Seventeen values are written whole; a longer list is cut after its seventeenth.
    const std::string seventeen = "-20,-13,-6,1,8,15,22,29,36,43,50,57,64,71,78,85,92";
    EXPECT_NE(crlf.find("grid=[" + seventeen + "]\r\nlong=[" + seventeen + ",...]\r\n"), std::string::npos) << crlf;
    EXPECT_NE(crlf.find("none=[]\r\n\r\n[track]"), std::string::npos);
    ExpectSample("sample.ini", "CR LF");

    tm.folder.Write("lf.ini", Replace(crlf, "\r\n", "\n"));
    ExpectSample("lf.ini", "LF");
    // Comments, blank padding and a Ctrl-Z with rubbish after it change nothing.
    std::string decorated = "# made by hand\r\n; and edited\r\n" + Replace(crlf, "\r\nspeed", "\r\n  ; note\r\n\t speed ") +
                            std::string("\x1A[car]\r\nspeed=999\r\n");
    tm.folder.Write("decorated.ini", decorated);
    // Had the text after the Ctrl-Z been read, the walk would not be at its end after laps.
    ExpectSample("decorated.ini", "comments and Ctrl-Z");
}

TEST(IniFile, KeyValueLinesAreTrimmedAtBothEnds) {
    TestMachine tm;
    tm.folder.Write("kv.ini", "  key one  =  value  with inner  blanks \t\r\nflag\r\na==b=\r\n#x=1\r\n;y=2\r\n[next]\r\n");
    tINIReader r("kv.ini");
    std::string key, value;
    ASSERT_TRUE(r.NextKeyValue(key, value));
    EXPECT_EQ(key, "key one");
    EXPECT_EQ(value, "value  with inner  blanks");
    EXPECT_TRUE(r.HadEquals());
    ASSERT_TRUE(r.NextKeyValue(key, value));
    EXPECT_EQ(key + "|" + value, "flag|");
    // An entry without an equals sign has an empty value, just like "flag=", and HadEquals tells
    // the two apart.
    EXPECT_FALSE(r.HadEquals());
    ASSERT_TRUE(r.NextKeyValue(key, value));
    // The line splits at its first equals sign and later ones belong to the value, so a==b= gives
    // the key a and the value =b=.
    EXPECT_EQ(key + "|" + value, "a|=b=");
    int32_t before = r.Cursor();
    EXPECT_FALSE(r.NextKeyValue(key, value));
    EXPECT_EQ(r.Cursor(), before + 2);  // past the comments, left on the section line
    EXPECT_EQ(r.PeekLine(), "[next]");
}

// ValueOf searches forward from the cursor to the end of the file: section lines on the way
// become the current section and do not end the search.
TEST(IniFile, ValueOfSearchesForwardPastSections) {
    TestMachine tm;
    tm.folder.Write("v.ini", "top=0\r\n[a]\r\nfirst=1\r\nsecond=2\r\n[b]\r\nthird=3\r\nQuoted=\"x\r\nbad=x\"\r\n");
    tINIReader r("v.ini");
    auto missing = [&](const std::string& key) {
        uint32_t mark = LogLineCount();
        try {
            r.ValueOf(key);
            ADD_FAILURE() << key;
        } catch (const tGeneralError& e) {
            EXPECT_EQ(std::string(e.what()), "INI file missing key \"" + key + "\".");
        }
        // Exactly one line is logged for a missing key, so the error is neither silent nor
        // reported twice.
        EXPECT_EQ(LogLineCount(), mark + 1);  // logged as an error
    };
    EXPECT_EQ(r.ValueOf("top"), "0");
    EXPECT_EQ(r.ValueOf("SECOND"), "2");  // past [a]
    EXPECT_EQ(r.Section(), "a");
    missing("first");                     // only before the cursor
    r.Rewind();
    EXPECT_EQ(r.ValueOf("third"), "3");   // from the top, past [a] and [b]
    EXPECT_EQ(r.Section(), "b");
    try {
        // The value has an opening quote but no closing one. The error comes after the key was
        // found, so the line is already consumed.
        r.ValueQuoted("quoted");
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "Invalid string format");
    }
    EXPECT_EQ(r.NextEntry(), "bad=x\"");  // the cursor stays after the match
}

TEST(IniFile, IndexKeysMapsSectionAndKey) {
    TestMachine tm;
    tm.folder.Write("cars.ini", "Version = 2\r\n# Speed=9\r\n[ Car ]\r\nSpeed=3\r\nNoEquals\r\n[Track]\r\nspeed=4\r\nSPEED = 5\r\n");
    tIniKeyMap map = tINIReader::LoadKeyMap("cars.ini");
    // Keys are lower case, with the section and a colon in front once a section has begun. Lines
    // without an equals sign are left out, and a repeated key keeps its last value: speed=4 and
    // then SPEED = 5 give 5.
    EXPECT_EQ(map, (tIniKeyMap{{"version", "2"}, {"car:speed", "3"}, {"track:speed", "5"}}));
    // A missing file counts as an empty one, both for the map and for a reader.
    EXPECT_TRUE(tINIReader::LoadKeyMap("missing.ini").empty());
    tINIReader none("missing.ini");
    EXPECT_TRUE(none.AtEnd());
    EXPECT_EQ(none.NextEntry(), "");
}

TEST(IniFile, OverLongLinesAndFailedWrites) {
    TestMachine tm;
    tm.folder.Write("long.ini", "a=1\n" + std::string(65536, 'x') + "\n");
    try {
        tINIReader r("long.ini");
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "long.ini has a line over 65535 bytes");
    }
    // Exactly at the limit: 2 bytes for "a=" plus 65533 make 65535, which is accepted.
    tm.folder.Write("edge.ini", "a=" + std::string(65533, 'x') + "\n");
    tINIReader edge("edge.ini");
    EXPECT_EQ(edge.ValueOf("a").size(), 65533u);

    pc::FaultFs faults(tm.fs());
    tm.machine().AttachFs(&faults);
    {
        tINIWriter w("w.ini");
        w.WriteInt("a", 1);
        // The first WriteInt was write 1, so this hits the next. It raises at once, which shows
        // that a line is not held back until Close.
        faults.shortWriteAt = 2;
        EXPECT_THROW(w.WriteInt("b", 2), tIOError);
    }
    faults.Reset();
    faults.failCloseAt = 1;
    {
        tINIWriter w("w.ini");
        w.WriteInt("a", 1);
        // An error on closing reaches the caller through an explicit Close, which is why
        // WriteSample ends with one.
        EXPECT_THROW(w.Close(), tIOError);
    }
    EXPECT_THROW(tINIWriter("nodir\\w.ini"), tIOError);
    // faults is destroyed before tm, so the machine must be given its own file system back first.
    tm.machine().AttachFs(&tm.fs());
}

TEST(IniFile, IntegerListText) {
    TestMachine tm;
    struct {
        const char* text;
        tInt32s values;
        // Null means that the text must parse to values; otherwise this is the exact message and
        // values is not looked at. The opening bracket may be missing, as in "7]", but the closing
        // one may not.
        const char* error;
    } cases[] = {
        {"[1, -2,3]", {1, -2, 3}, nullptr},
        {"[]", {}, nullptr},
        {"[ ]", {}, nullptr},
        {"7]", {7}, nullptr},
        {"[1,,2]", {}, "Invalid tIntList string: [1,,2]"},
        {"[1-2]", {}, "Invalid tIntList string: [1-2]"},
        {"[1]x", {}, "Found characters after ]: [1]x"},
        {"[1", {}, "String missing ]: [1"},
        {"", {}, "String missing ]: "},
        {"[a]", {}, "Invalid character \"a\" in tIntList string: [a]"},
    };
    for (const auto& c : cases) {
        if (!c.error) {
            EXPECT_EQ(ParseIntListText(c.text), c.values) << c.text;
            continue;
        }
        try {
            ParseIntListText(c.text);
            ADD_FAILURE() << c.text;
        } catch (const tGeneralError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    EXPECT_EQ(IntListText({}), "[]");
    EXPECT_EQ(IntListText({1, 2, 3}), "[1,2,3]");
    std::string whole = IntListText(Range(17));
    EXPECT_EQ(ParseIntListText(whole), Range(17));
    // The first 17 values of Range(40) are those of Range(17), so the expected text is the whole
    // list with its closing bracket replaced by ",...]".
    EXPECT_EQ(IntListText(Range(40)), whole.substr(0, whole.size() - 1) + ",...]");
}

}  // namespace
