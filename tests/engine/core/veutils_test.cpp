/*
 * Checks formatting, number and text conversion, path handling, dates and the clock against fixed
 * results. Larger sets of cases sit in tables or lists that a loop walks, and the failing entry is
 * printed with the message. Conversions are tested in two styles: those that raise tGeneralError
 * on bad input and the Try forms that return false. The clock tests move simulated time
 * themselves, and they call SetClockRate and InitUtils before the first GetSec.
 */
#include "engine/core/veutils.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

struct FormatCase {
    const char* fmt;
    std::vector<tFmtArg> args;
    const char* want;
};

TEST(Format, DirectivesTable) {
    TestMachine tm;
    int x = 0;
    // Some rows fix less obvious rules. Only the last digit of a width counts, so "%12d" pads to
    // 2, and a width never cuts a longer number or pads a text. Hex prints eight digits, the low
    // 32 bits of a 64-bit value. An unknown directive prints nothing but still uses up its
    // argument, so "%q%s" shows the second one. Surplus arguments and a lone trailing percent sign
    // are dropped.
    const std::vector<FormatCase> cases = {
        {"%%", {}, "%"},
        {"100%", {}, "100"},
        {"a%db", {int32_t(7)}, "a7b"},
        {"%3d", {int32_t(5)}, "005"},
        {"%12d", {int32_t(5)}, "05"},
        {"%d", {int32_t(0)}, "0"},
        {"%d", {int64_t(-1234567890123LL)}, "-1234567890123"},
        {"%d", {2.9}, "2"},
        {"%d", {-2.9}, "-2"},
        {"%4d", {uint64_t(18446744073709551615ULL)}, "18446744073709551615"},
        {"%,", {int32_t(-1234)}, "-1,234"},
        {"%,", {int64_t(1234567)}, "1,234,567"},
        {"%,", {999.0}, "999"},
        {"%b", {int32_t(5)}, "101"},
        {"%4b", {int32_t(5)}, "0101"},
        {"%b", {int32_t(0)}, "0"},
        {"%.2f", {2.5}, "2.50"},
        {"%f", {2.25}, "2.2"},
        {"%.0f", {2.5}, "2"},
        {"%.3f", {int32_t(3)}, "3.000"},
        {"%x", {int32_t(255)}, "000000FF"},
        {"%h", {int32_t(-1)}, "FFFFFFFF"},
        {"%x", {int64_t(0x1234567890LL)}, "34567890"},
        {"%s", {std::string("abc")}, "abc"},
        {"%5s", {"xy"}, "xy"},
        {"%s", {'c'}, "c"},
        {"%s", {int32_t(-42)}, "-42"},
        {"%q%s", {int32_t(1), std::string("b")}, "b"},
        {"%s and %s", {std::string("a"), std::string("b"), std::string("c")}, "a and b"},
        {"%p", {static_cast<const void*>(nullptr)}, "00000000"},
    };
    (void)x;
    for (const auto& c : cases) EXPECT_EQ(FormatV(c.fmt, c.args), c.want) << c.fmt;
}

TEST(Format, WrongArgumentsRaise) {
    TestMachine tm;
    struct ErrCase {
        const char* fmt;
        tFmtArg arg;
        const char* message;
        // True if tGeneralError is expected, false for a plain Exception, which only the "%f" row
        // raises.
        bool general;
    };
    // The number after the colon depends on the argument's type, not the directive: std::string
    // gives 11 for "%,", "%x" and "%f" alike. Only "%d" adds a position, counted from 1, so the
    // 'd' of "ab%d" is at 4.
    const std::vector<ErrCase> cases = {
        {"ab%d", tFmtArg("x"), "Invalid type for %d:6 at pos 4 on fmt: ab%d", true},
        {"%,", tFmtArg(std::string("x")), "Invalid type for %,:11", true},
        {"%s", tFmtArg(true), "Invalid type for %s:1", true},
        {"%x", tFmtArg(std::string("x")), "Invalid type for %x:11", true},
        {"%h", tFmtArg('c'), "Invalid type for %h:2", true},
        {"%p", tFmtArg(int32_t(1)), "Invalid type for %p:0", true},
        {"%f", tFmtArg(std::string("x")), "Invalid type for %f:11", false},
        {"%.", tFmtArg(int32_t(1)), "invalid formatting, decimal expected after \".\"", true},
    };
    for (const auto& c : cases) {
        try {
            FormatV(c.fmt, {c.arg});
            ADD_FAILURE() << c.fmt << " did not raise";
        } catch (const tGeneralError& e) {
            EXPECT_TRUE(c.general) << c.fmt;
            EXPECT_EQ(e.Message(), c.message);
        } catch (const Exception& e) {
            EXPECT_FALSE(c.general) << c.fmt;
            // The class name shows that the plain Exception was raised and not a more specific
            // class caught through it.
            EXPECT_STREQ(e.ClassName(), "Exception");
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(Format, LongTextsAreWholeButTheShortFormCuts) {
    TestMachine tm;
    std::string big(300, 'a');
    EXPECT_EQ(Format("<%s>", {big}), "<" + big + ">");
    std::string shortText;
    // The short form keeps at most 255 characters and reports the cut by returning false; the text
    // is still filled in.
    EXPECT_FALSE(FormatShort(shortText, "<%s>", {big}));
    EXPECT_EQ(shortText.size(), 255u);
    EXPECT_TRUE(FormatShort(shortText, "%d items", {int32_t(3)}));
    EXPECT_EQ(shortText, "3 items");
}

TEST(Conversions, NumbersAndBooleans) {
    TestMachine tm;
    // Padding goes in front of the sign, so a negative number filled with zeros reads "00-5".
    EXPECT_EQ(IntToStr(-5, 4, '0'), "00-5");
    EXPECT_EQ(IntToStr(42, 5, ' '), "   42");
    EXPECT_EQ(IntToStrSep(0), "0");
    EXPECT_EQ(IntToStrSep(-1000), "-1,000");
    EXPECT_EQ(IntToBin(6, 8, '0'), "00000110");
    EXPECT_THROW(IntToBin(-1, 0, '0'), tGeneralError);
    // Two decimals, then filled with spaces to a total width of 7.
    EXPECT_EQ(FloatToStr(3.14159, 2, 7), "   3.14");

    EXPECT_EQ(StrToInt("  42"), 42);
    EXPECT_EQ(StrToInt("-17"), -17);
    EXPECT_EQ(StrToInt("$FF"), 255);
    // Hex input may use all 32 bits and wraps to a negative number, whereas the decimal 2147483648
    // below is out of range and raises.
    EXPECT_EQ(StrToInt("$FFFFFFFF"), -1);
    EXPECT_EQ(StrToInt("2147483647"), 2147483647);
    // Besides range errors this covers empty text, a prefix without digits, trailing characters,
    // an inner space and the C style "0x" prefix, as only "$" marks hex.
    for (const char* bad : {"", "12x", "2147483648", "$", "1 2", "0x10"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << bad;
        } catch (const tGeneralError& e) {
            EXPECT_EQ(e.Message(), std::string("Invalid integer \"") + bad + "\"");
        }
    }
    EXPECT_DOUBLE_EQ(StrToFloat("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(StrToFloat(" -1e3"), -1000.0);
    EXPECT_DOUBLE_EQ(StrToFloat(".5"), 0.5);
    // The C library's strtod would accept "inf" and "nan" and stop early at "1.2.3", so the
    // conversion has to be stricter than that.
    for (const char* bad : {"", "abc", "1.2.3", "1e", "inf", "nan"}) EXPECT_THROW(StrToFloat(bad), tGeneralError) << bad;

    int64_t big = 0;
    // The lowest value has no positive counterpart in 64 bits, so parsing the digits as a signed
    // number and negating afterwards would overflow.
    EXPECT_TRUE(TryStrToInt64(" -9223372036854775808", big));
    EXPECT_EQ(big, INT64_MIN);
    EXPECT_TRUE(TryStrToInt64("$FFFFFFFF", big));
    EXPECT_EQ(big, 0xFFFFFFFFLL);  // no 32-bit wrap in the 64-bit form
    for (const char* bad : {"9223372036854775808", "", "-", "1.5"}) EXPECT_FALSE(TryStrToInt64(bad, big)) << bad;
    double real = 0;
    EXPECT_FALSE(TryStrToFloat("1e", real));
    EXPECT_TRUE(TryStrToFloat("-2.5E1", real));
    EXPECT_DOUBLE_EQ(real, -25.0);

    EXPECT_TRUE(StrToBool("TRUE"));
    EXPECT_FALSE(StrToBool("false"));
    try {
        StrToBool("yes");
        ADD_FAILURE();
    } catch (const tGeneralError& e) {
        EXPECT_EQ(e.Message(), "Invalid boolean literal yes expecting [true, false]");
    }
}

TEST(Strings, HelpersAndPaths) {
    EXPECT_EQ(LowerCase("AbC-Z"), "abc-z");
    // Only ASCII letters change case; the byte 0xE9 stays as it is.
    EXPECT_EQ(UpperCase("abc\xe9"), "ABC\xe9");
    EXPECT_EQ(Trim(" \t x y \t"), "x y");
    EXPECT_EQ(PadLeft("ab", 4, '.'), "..ab");
    // Padding never shortens a text that is already wider.
    EXPECT_EQ(PadRight("abcdef", 4, '.'), "abcdef");
    EXPECT_EQ(SplitWords("  a b  c "), (tStrings{"a", "b", "c"}));
    std::string l, r;
    // The split is at the first separator, so later ones stay in the right part.
    EXPECT_TRUE(SplitAt("k=v=w", '=', l, r));
    EXPECT_EQ(l, "k");
    EXPECT_EQ(r, "v=w");
    EXPECT_FALSE(SplitAt("kv", '=', l, r));
    // Without a separator both outputs are cleared, so the "k" and "v=w" from the call before do
    // not linger.
    EXPECT_TRUE(l.empty() && r.empty());
    EXPECT_TRUE(StartsWith("Hello", "HE", true));
    EXPECT_FALSE(StartsWith("Hello", "HE", false));
    // The ending is longer than the text, which must give false and not look before its start.
    EXPECT_FALSE(EndsWith("lo", "hello"));
    EXPECT_TRUE(Contains("racing line", "G L", true));

    EXPECT_EQ(ExtractFileName("tracks\\one/two.lvl"), "two.lvl");
    EXPECT_EQ(ExtractFilePath("tracks\\one/two.lvl"), "tracks\\one/");
    EXPECT_EQ(ExtractFileExt("a.b\\c.tar.gz"), "gz");
    // The dot belongs to the folder, so the name has no extension; RemoveFileExt follows the same
    // rule.
    EXPECT_EQ(ExtractFileExt("dir.x\\name"), "");
    EXPECT_EQ(RemoveFileExt("dir.x\\name.p37"), "dir.x\\name");
    EXPECT_EQ(RemoveFileExt("dir.x\\name"), "dir.x\\name");
    // An empty side adds no separator, and a backslash already there is not doubled.
    EXPECT_EQ(JoinPath("", "b"), "b");
    EXPECT_EQ(JoinPath("a", ""), "a");
    EXPECT_EQ(JoinPath("a\\", "b"), "a\\b");
    EXPECT_EQ(JoinPath("a", "b"), "a\\b");
}

TEST(Numbers, PowersAndZigZag) {
    EXPECT_EQ(NextPowerOfTwo(0), 0u);
    EXPECT_EQ(NextPowerOfTwo(1), 1u);
    EXPECT_EQ(NextPowerOfTwo(5), 8u);
    EXPECT_TRUE(IsPowerOfTwo(64));
    EXPECT_FALSE(IsPowerOfTwo(65));
    // Zigzag coding alternates signs: an even n stands for n/2 and an odd n for -(n+1)/2, so 3
    // becomes -2.
    uint16_t zz[4] = {0, 1, 2, 3};
    int16_t out[4];
    UnZigZag16(zz, out, 4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], -2);
    // The factor 2 is limited to 1, giving the upper end 10 instead of 20.
    EXPECT_FLOAT_EQ(LerpClamped(0, 10, 2), 10);
}

TEST(Dates, EncodeDecodeAndLeapYears) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
    int y, m, d;
    // The fraction is the time of day, here 18:00, and must not push the date to the next day.
    DecodeDate(EncodeDate(2024, 2, 29) + 0.75, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    int h, mi, s, ms;
    DecodeTime(EncodeTime(23, 59, 58, 990), h, mi, s, ms);
    EXPECT_EQ(h * 10000 + mi * 100 + s, 235958);
    EXPECT_EQ(ms, 990);
    EXPECT_TRUE(IsLeapYear(2000));
    // Century years are leap years only when divisible by 400.
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_EQ(DaysInMonth(2, 2023), 28);
    EXPECT_EQ(DaysInMonth(2, 2024), 29);
}

TEST(Clock, GetSecNeverGoesBackAndIgnoresJumps) {
    TestMachine tm;
    SetClockRate(233e6);
    InitUtils();
    double t0 = GetSec();
    tm.machine().clock().Advance(500000000);  // 0.5 s
    double t1 = GetSec();
    EXPECT_NEAR(t1 - t0, 0.5, 1e-6);
    // Two days at once is no time that passed: the clock goes on from there without freezing.
    tm.machine().clock().Advance(2ull * 86400 * 1000000000ull);
    double t2 = GetSec();
    EXPECT_NEAR(t2, t1, 1e-6);
    tm.machine().clock().Advance(250000000);
    EXPECT_NEAR(GetSec() - t2, 0.25, 1e-6);
    // A new rate takes effect without a jump.
    double before = GetSec();
    // Ticks counted so far must keep the time they already stood for. Converting the whole counter
    // at the new rate would make the reading jump.
    SetClockRate(100e6);
    EXPECT_NEAR(GetSec(), before, 1e-6);
    tm.machine().clock().Advance(1000000000);
    EXPECT_NEAR(GetSec() - before, 2.33, 1e-3);  // the counter runs at 233 MHz, read as 100
}

TEST(Clock, WaitsTakeSecondsAndEndOnAClockThatStandsStill) {
    {
        // The stepped clock moves at every poll: the wait lasts what it was asked, in seconds.
        TestMachine tm(pc::Profile::Default(), pc::ClockMode::stepped);
        // Rate and utilities are set up again for this machine, as the second half does for its
        // own.
        SetClockRate(233e6);
        InitUtils();
        double t0 = GetSec();
        WaitSeconds(0.02);
        double t1 = GetSec();
        EXPECT_GE(t1 - t0, 0.02);
        // The wait may overshoot by less than a millisecond; a mix-up of seconds and milliseconds
        // would fall far outside these bounds.
        EXPECT_LT(t1 - t0, 0.021);
        WaitMs(5);
        EXPECT_GE(GetSec() - t1, 0.005);
        EXPECT_LT(GetSec() - t1, 0.006);
    }
    // The manual clock moves only when told: the wait gives up instead of hanging.
    TestMachine tm;
    SetClockRate(233e6);
    InitUtils();
    double t0 = GetSec();
    WaitSeconds(10);
    // Exact equality is right here: the simulated clock never moved, so the 10-second wait ended
    // without any time passing.
    EXPECT_EQ(GetSec(), t0);
}

}  // namespace
