/*
 * Gives the engine its common helpers: text formatting, conversions, string and path handling,
 * dates, a clock, memory blocks and random numbers. The Format calls run FormatInto, which walks
 * the template and writes through a tFormatBuffer to a growing or a bounded result. Timing rests
 * on the processor's time-stamp counter, which GetSec turns into seconds; SetClockRate changes the
 * rate and shifts the origin to match. InitUtils sets that origin, so it belongs before the first
 * clock reading, and it also fills RandomTable.
 */
#include "engine/core/veutils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/vedebug.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos.h"
#include "platform/pc/memory.h"
#include "platform/pc/runtime.h"
#include "platform/pc/crt.h"

// ---- Format ----

namespace {

constexpr size_t kShortMax = 255;

// Collects output in pieces of at most 255 characters. With a sink, a full piece is moved there
// and the text can go on growing; without one, the text is cut at 255 and fitted turns false.
struct tFormatBuffer {
    std::string buf;
    std::string* sink;
    bool fitted = true;

    void Append(const std::string& t) {
        if (buf.size() + t.size() > kShortMax) {
            if (sink) {
                *sink += buf;
                buf.clear();
                if (t.size() > kShortMax) {
                    *sink += t;
                    return;
                }
            } else {
                // With 250 characters held, a text of 10 gives its first 5; after that the buffer
                // is full and later text adds nothing.
                size_t room = kShortMax - buf.size();
                buf.append(t, 0, room);
                fitted = false;
                return;
            }
        }
        buf += t;
    }
    void Append(char c) { Append(std::string(1, c)); }
};

std::string TypeError(char directive, const tFmtArg& a) {
    return std::string("Invalid type for %") + directive + ":" + std::to_string(static_cast<int>(a.kind));
}

// Fractions are cut towards zero, so -2.7 gives -2. Unsigned 64-bit values are refused, since
// large ones would turn negative.
bool AsInteger(const tFmtArg& a, int64_t& v) {
    switch (a.kind) {
        case fkInteger:
        case fkInt64: v = a.i; return true;
        case fkExtended: v = static_cast<int64_t>(std::trunc(a.e)); return true;
        default: return false;
    }
}

std::string UnsignedDec(uint64_t v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

// Reads the template one character at a time; open means that a % has been seen but not yet its
// directive letter. Arguments are used in order, and those left over are ignored. The result tells
// whether the whole text fitted.
bool FormatInto(tFormatBuffer& out, const std::string& fmt, const tFmtArg* args, size_t count) {
    bool open = false;
    int width = 1;
    size_t index = 0;
    for (size_t pos = 0; pos < fmt.size(); pos++) {
        char c = fmt[pos];
        if (!open) {
            if (c == '%') {
                open = true;
                width = 1;
            } else {
                out.Append(c);
            }
            continue;
        }
        if (c == '%') {
            out.Append('%');
            open = false;
            width = 1;
            continue;
        }
        if (c >= '0' && c <= '9') {
            // One digit is kept, the last one read: %08d ends with width 8 and %.3f with 3.
            // Without a digit the width is 1, so plain %f shows one decimal.
            width = c - '0';
            continue;
        }
        if (c == '.') {
            if (pos + 1 >= fmt.size() || fmt[pos + 1] < '0' || fmt[pos + 1] > '9')
                Error("invalid formatting, decimal expected after \".\"");
            continue;
        }
        open = false;
        const tFmtArg* a = index < count ? &args[index] : nullptr;
        index++;
        if (!a) continue;
        int64_t v = 0;
        switch (c) {
            case 'd':
                // Unsigned values take their own path because those above INT64_MAX do not fit
                // AsInteger's result.
                if (a->kind == fkQWord) out.Append(UnsignedDec(a->u, width));
                else if (AsInteger(*a, v)) out.Append(IntToStr(v, width, '0'));
                else
                    Error(TypeError('d', *a) + " at pos " + std::to_string(pos + 1) + " on fmt: " + fmt);
                break;
            case ',':
                if (!AsInteger(*a, v)) Error(TypeError(',', *a));
                out.Append(IntToStrSep(v));
                break;
            case 'b':
                if (!AsInteger(*a, v)) Error(TypeError('b', *a));
                out.Append(IntToBin(v, width, '0'));
                break;
            case 'f':
                if (a->kind == fkExtended) out.Append(FloatToStr(a->e, width));
                else if (a->kind == fkInteger || a->kind == fkInt64)
                    out.Append(FloatToStr(static_cast<float>(a->i), width));
                else
                    throw Exception(TypeError('f', *a));
                break;
            case 'x':
            case 'h':
                // Integers show their low 32 bits, so -1 becomes FFFFFFFF; the width is not used.
                if (a->kind == fkPointer) out.Append(HexStr(reinterpret_cast<uintptr_t>(a->p), 8));
                else if (AsInteger(*a, v)) out.Append(HexStr(static_cast<uint32_t>(v), 8));
                else Error(TypeError(c, *a));
                break;
            case 'p':
                if (a->kind == fkPointer || a->kind == fkObject) out.Append(HexStr(reinterpret_cast<uintptr_t>(a->p), 8));
                else if (a->kind == fkPChar) out.Append(HexStr(reinterpret_cast<uintptr_t>(a->p), 8));
                else Error(TypeError('p', *a));
                break;
            case 's':
                if (a->kind == fkChar) out.Append(static_cast<char>(a->i));
                else if (a->kind == fkString || a->kind == fkAnsiString || a->kind == fkPChar) out.Append(a->s);
                else if (a->kind == fkInteger) out.Append(std::to_string(a->i));
                else Error(TypeError('s', *a));
                break;
            default:
                break;  // unknown directive: writes nothing, its argument is consumed
        }
    }
    return out.fitted;
}

}  // namespace

std::string FormatV(const std::string& fmt, const std::vector<tFmtArg>& args) {
    std::string result;
    tFormatBuffer out{std::string(), &result};
    FormatInto(out, fmt, args.data(), args.size());
    result += out.buf;
    return result;
}

std::string Format(const std::string& fmt, tFmtArgs args) {
    std::string result;
    tFormatBuffer out{std::string(), &result};
    FormatInto(out, fmt, args.begin(), args.size());
    result += out.buf;
    return result;
}

// Passes no sink, so outText holds 255 characters at most; false tells the caller that the end was
// cut off.
bool FormatShort(std::string& outText, const std::string& fmt, tFmtArgs args) {
    tFormatBuffer out{std::string(), nullptr};
    bool fitted = FormatInto(out, fmt, args.begin(), args.size());
    outText = out.buf;
    return fitted;
}

// ---- conversions ----

std::string IntToStr(int64_t v, int width, char pad) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), pad);
    return s;
}

std::string IntToStrSep(int64_t v) {
    // Negating as unsigned also works for INT64_MIN, whose positive value does not fit int64_t.
    uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::string digits = std::to_string(a), out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; i++) {
        // A comma goes in when the digits left are a multiple of three: 1234567 gets one with 6
        // left and one with 3 left.
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[static_cast<size_t>(i)];
    }
    return v < 0 ? "-" + out : out;
}

std::string IntToBin(int64_t v, int width, char pad) {
    if (v < 0) Error("value for binary was negative");
    std::string s;
    uint64_t u = static_cast<uint64_t>(v);
    do {
        s.insert(s.begin(), static_cast<char>('0' + (u & 1)));
        u >>= 1;
    } while (u);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), pad);
    return s;
}

std::string FloatToStr(double v, int decimals, int width) {
    char buf[384];
    if (decimals < 0) decimals = 0;
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return buf;
}

std::string HexStr(uint64_t v, int digits) {
    static const char* hex = "0123456789ABCDEF";
    std::string s(static_cast<size_t>(digits), '0');
    // Fills from the right and drops higher digits that do not fit: 0x1234 in two digits gives 34.
    for (int i = digits - 1; i >= 0; i--, v >>= 4) s[static_cast<size_t>(i)] = hex[v & 15];
    return s;
}

// Accepts leading blanks, a sign and then decimal digits, or hexadecimal ones after $. Anything
// behind the digits, even a blank, makes it fail, and out is then left as it was.
bool TryStrToInt64(const std::string& s, int64_t& out) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    bool hex = i < s.size() && s[i] == '$';
    if (hex) i++;
    if (i >= s.size()) return false;
    // The wider type lets a digit be added before the range check without overflow, as v is at
    // most UINT64_MAX before each step.
    unsigned __int128 v = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + d;
        if (v > (unsigned __int128)UINT64_MAX) return false;
    }
    if (hex) {
        int64_t r = static_cast<int64_t>(static_cast<uint64_t>(v));
        out = neg ? -r : r;
        return true;
    }
    // A negative number may reach 2^63, one more than a positive one.
    if (neg ? v > (unsigned __int128)INT64_MAX + 1 : v > (unsigned __int128)INT64_MAX) return false;
    out = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : static_cast<int64_t>(v);
    return true;
}

int32_t StrToInt(const std::string& s) {
    int64_t v = 0;
    bool ok = TryStrToInt64(s, v);
    if (ok && (v < INT32_MIN || v > INT32_MAX)) {
        // Hexadecimal text is a 32-bit pattern: "$FFFFFFFF" is -1 as the run-time library reads it.
        ok = s.find('$') != std::string::npos && v >= -0xFFFFFFFFLL && v <= 0xFFFFFFFFLL;
        if (ok) {
            // The sign applies after the pattern is read: -$FFFFFFFF first becomes -1 and is then
            // negated to 1.
            bool neg = v < 0;
            int64_t r = static_cast<int32_t>(static_cast<uint32_t>(neg ? -v : v));
            v = static_cast<int32_t>(static_cast<uint32_t>(neg ? -r : r));
        }
    }
    if (!ok) ErrorF("Invalid integer \"%s\"", {s});
    return static_cast<int32_t>(v);
}

// Checks the whole spelling before strtod sees it, as strtod would also take words such as inf and
// stop quietly at trailing text. ".5" and "5." pass; "." and "1e" fail, leaving v alone.
bool TryStrToFloat(const std::string& s, double& v) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, digits++;
    if (i < s.size() && s[i] == '.') {
        i++;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, digits++;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, exp++;
        if (exp == 0) return false;
    }
    if (i != s.size()) return false;
    v = std::strtod(s.c_str() + start, nullptr);
    return true;
}

double StrToFloat(const std::string& s) {
    double v = 0;
    if (!TryStrToFloat(s, v)) ErrorF("Invalid float \"%s\"", {s});
    return v;
}

std::string BoolToStr(bool b) { return b ? "true" : "false"; }

bool StrToBool(const std::string& s) {
    std::string l = LowerCase(s);
    if (l == "false") return false;
    if (l == "true") return true;
    Error("Invalid boolean literal " + s + " expecting [true, false]");
}

// ---- strings and paths ----

std::string LowerCase(const std::string& s) {
    std::string r = s;
    LowerCaseVar(r);
    return r;
}

std::string UpperCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Changes ASCII letters only, whatever the locale; bytes above 127 stay as they are.
void LowerCaseVar(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string Trim(const std::string& s) {
    std::string r = s;
    TrimVar(r);
    return r;
}

// Strips blanks and tabs but not line ends; text made only of these becomes empty.
void TrimVar(std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
    s = s.substr(b, e - b);
}

std::string PadLeft(const std::string& s, int width, char ch) {
    if (static_cast<int>(s.size()) >= width) return s;
    return std::string(static_cast<size_t>(width) - s.size(), ch) + s;
}

std::string PadRight(const std::string& s, int width, char ch) {
    if (static_cast<int>(s.size()) >= width) return s;
    return s + std::string(static_cast<size_t>(width) - s.size(), ch);
}

tStrings SplitWords(const std::string& s) {
    tStrings out;
    std::string cur;
    for (char c : s) {
        if (c == ' ') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Cuts at the first ch, so a=b=c at = gives a and b=c. left must not be the same string as s,
// because it is overwritten before right is taken from s.
bool SplitAt(const std::string& s, char ch, std::string& left, std::string& right) {
    size_t p = s.find(ch);
    if (p == std::string::npos) {
        left.clear();
        right.clear();
        return false;
    }
    left = s.substr(0, p);
    right = s.substr(p + 1);
    return true;
}

bool StartsWith(const std::string& s, const std::string& part, bool ignoreCase) {
    if (part.size() > s.size()) return false;
    if (ignoreCase) return LowerCase(s.substr(0, part.size())) == LowerCase(part);
    return s.compare(0, part.size(), part) == 0;
}

bool EndsWith(const std::string& s, const std::string& part, bool ignoreCase) {
    if (part.size() > s.size()) return false;
    std::string tail = s.substr(s.size() - part.size());
    return ignoreCase ? LowerCase(tail) == LowerCase(part) : tail == part;
}

bool Contains(const std::string& s, const std::string& part, bool ignoreCase) {
    if (part.size() > s.size()) return false;
    if (ignoreCase) return LowerCase(s).find(LowerCase(part)) != std::string::npos;
    return s.find(part) != std::string::npos;
}

std::string ExtractFileName(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFilePath(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileExt(const std::string& path) {
    std::string name = ExtractFileName(path);
    size_t p = name.find_last_of('.');
    return p == std::string::npos ? std::string() : name.substr(p + 1);
}

// Looks for the dot in the file name only, so a dot in a folder stays. For data/a.b.txt the name
// has 7 characters with the last dot at 3, so 4 are cut, leaving data/a.b.
std::string RemoveFileExt(const std::string& path) {
    std::string name = ExtractFileName(path);
    size_t p = name.find_last_of('.');
    if (p == std::string::npos) return path;
    return path.substr(0, path.size() - (name.size() - p));
}

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '\\' || a.back() == '/') return a + b;
    return a + "\\" + b;
}

// ---- numbers ----

float LerpClamped(float a, float b, float t) { return a + (b - a) * ClampSingle(t, 0.0f, 1.0f); }

// Rounds up: 5 gives 8 and 8 stays 8. Above 2^31 no power fits and the result is 0; the loop halts
// at the top bit, because one more shift would turn p into 0 and it would run for ever.
uint32_t NextPowerOfTwo(uint32_t n) {
    if (n == 0) return 0;
    uint32_t p = 1;
    while (p < n && p != 0x80000000u) p <<= 1;
    return p < n ? 0 : p;
}

bool IsPowerOfTwo(uint32_t n) { return n == NextPowerOfTwo(n); }

void UnZigZag16(const uint16_t* src, int16_t* dst, int count) {
    for (int i = 0; i < count; i++) {
        uint16_t v = src[i];
        // The low bit is the sign: 0, 1, 2, 3 become 0, -1, 1, -2. For 3, 1 is xored with all
        // ones, which gives -2.
        dst[i] = static_cast<int16_t>((v >> 1) ^ (0u - (v & 1u)));
    }
}

// ---- dates ----

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int month, int year) {
    static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month];
}

void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday) {
    pc::DosDate d = pc::GetDosDate();
    year = d.year;
    month = d.month;
    day = d.day;
    weekday = d.weekday;
}

void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
    pc::DosTime t = pc::GetDosTime();
    hour = t.hour;
    minute = t.minute;
    second = t.second;
    hundredths = t.hundredths;
}

namespace {
// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before.
    y -= m <= 2;
    // An era is 400 years or 146097 days; subtracting 399 makes the division round down for years
    // below zero.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // 153 is the length of the five months from March to July, which gives the month starts
    // without a table: January begins at (153 * 10 + 2) / 5 = day 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
// Undoes DaysFromCivil by the same March-based steps. Day 0 gives era 4, doe 135080, yoe 369 and
// doy 306, then mp 10, which is January 1, and the year goes up to 1970.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t yy = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}
constexpr int64_t kDaysTo1970 = 25569;  // 1899-12-30 to 1970-01-01
}  // namespace

// Counts whole days from 1899-12-30, so 1970-01-01 is 25569. The parts are not checked.
tDateTime EncodeDate(int year, int month, int day) {
    return static_cast<double>(DaysFromCivil(year, month, day) + kDaysTo1970);
}

void DecodeDate(tDateTime dt, int& year, int& month, int& day) {
    // Rounding down, as DecodeTime does, keeps day and time in step for negative values: -1.25 is
    // day -2 at 18:00.
    CivilFromDays(static_cast<int64_t>(std::floor(dt)) - kDaysTo1970, year, month, day);
}

tDateTime EncodeTime(int hour, int minute, int second, int ms) {
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms) / 86400000.0;
}

void DecodeTime(tDateTime dt, int& hour, int& minute, int& second, int& ms) {
    double frac = dt - std::floor(dt);
    int64_t total = static_cast<int64_t>(std::llround(frac * 86400000.0));
    // A time within half a millisecond of midnight rounds up to a full day; it is held at
    // 23:59:59.999, since the day cannot be carried from here.
    if (total >= 86400000) total = 86399999;
    ms = static_cast<int>(total % 1000);
    total /= 1000;
    second = static_cast<int>(total % 60);
    total /= 60;
    minute = static_cast<int>(total % 60);
    hour = static_cast<int>(total / 60);
}

tDateTime NowDateTime() {
    pc::DosDate d = pc::GetDosDate();
    pc::DosTime t = pc::GetDosTime();
    return EncodeDate(d.year, d.month, d.day) + EncodeTime(t.hour, t.minute, t.second, t.hundredths * 10);
}

// ---- clock ----

namespace {
// The counter reading that stands for second 0. It is shifted when the rate changes or the counter
// jumps, so that the seconds carry on smoothly.
uint64_t gTimeZero = 0;
double gSecPerTick = 1.0 / 166e6;
double gClockMhz = 166.0;
double gLastSec = 0;
bool gJumpLogged = false;
}  // namespace

uint64_t ReadTSC() { return pc::ReadTSC(); }

double GetSec() {
    uint64_t now = pc::ReadTSC();
    // A counter below gTimeZero wraps to a huge difference and so ends up in the jump branch. A
    // smaller step back is held at the last result.
    double s = static_cast<double>(now - gTimeZero) * gSecPerTick;
    if (s < gLastSec) return gLastSec;
    if (s > gLastSec + 86400.0) {
        // A jump of more than a day is not time that passed: go on from the new reading
        // without the jump, so that time-outs built on this clock still expire.
        gTimeZero = now - static_cast<uint64_t>(std::llround(gLastSec / gSecPerTick));
        if (!gJumpLogged) {
            gJumpLogged = true;
            Warn(Format("clock: the time-stamp counter jumped %.1f s ahead; ignored", {s - gLastSec}));
        }
        return gLastSec;
    }
    gLastSec = s;
    return s;
}

void SetClockRate(double hz) {
    // Written this way, the test also refuses NaN.
    if (!(hz > 0)) return;
    uint64_t now = pc::ReadTSC();
    double s = static_cast<double>(now - gTimeZero) * gSecPerTick;
    gSecPerTick = 1.0 / hz;
    gClockMhz = hz / 1000000.0;
    // Puts the origin where the new rate gives the same seconds: at s = 2 and 200 MHz it lies 400
    // million ticks back. Without this, the clock would leap.
    gTimeZero = now - static_cast<uint64_t>(std::llround(hz * s));
}

double ClockMhz() { return gClockMhz; }
double SecondsPerTick() { return gSecPerTick; }

void WaitSeconds(double seconds) {
    // A clock that stands still (one that only a test moves) would hold the wait for ever: after
    // that many polls without a move the wait gives up. A running clock moves at every poll.
    constexpr uint32_t kStillPolls = 1u << 20;
    double end = GetSec() + seconds;
    // GetSec gives no negative time, so the first reading counts as a move.
    double last = -1;
    uint32_t still = 0;
    for (double now = GetSec(); now < end; now = GetSec()) {
        if (now != last) {
            last = now;
            still = 0;
        } else if (++still >= kStillPolls) {
            return;
        }
    }
}

void WaitMs(int ms) { WaitSeconds(ms / 1000.0); }

// The BIOS counts about 18.2 ticks a second and starts again from zero at midnight.
uint32_t BiosTicks() { return pc::PeekD(pc::kBdaTickCount); }

// ---- memory ----

void FillDWord(void* dst, uint32_t count, uint32_t value) {
    auto* d = static_cast<uint8_t*>(dst);
    // count is in double words, not bytes; memcpy lets dst lie at an odd address.
    for (uint32_t i = 0; i < count; i++) std::memcpy(d + i * 4, &value, 4);
}

void FillCharFast(void* dst, uint32_t count, uint8_t value) { std::memset(dst, value, count); }

void MoveFast(const void* src, void* dst, uint32_t count) { std::memmove(dst, src, count); }

bool SameBytes(const void* a, const void* b, uint32_t count) { return std::memcmp(a, b, count) == 0; }

// Both kinds of block keep the address of the allocation they lie in just before their start.
tAlignedBlock AllocAligned(uint32_t size, uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    auto* raw = new uint8_t[size + alignment + sizeof(void*)];
    uintptr_t a = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    // Powers of two up to 16 are rounded by mask; other alignments, such as 12 or 4096, step up
    // byte by byte. With 8-byte pointers, raw at 0x1000 and alignment 16 give a = 0x1010, with raw
    // saved at 0x1008.
    if (alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8 || alignment == 16)
        a = (a + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    else
        while (a % alignment) a++;
    std::memcpy(reinterpret_cast<void*>(a - sizeof(void*)), &raw, sizeof raw);
    return tAlignedBlock(reinterpret_cast<uint8_t*>(a));
}

// Works only on blocks from AllocAligned and AllocPageAligned: delete[] needs the saved address,
// as the block's own is not the one that new gave.
void tAlignedFree::operator()(uint8_t* p) const {
    if (!p) return;
    uint8_t* raw;
    std::memcpy(&raw, p - sizeof(void*), sizeof raw);
    delete[] raw;
}

tAlignedBlock AllocPageAligned(uint32_t size, uint32_t colour) {
    // Covers the worst case: the saved address, the move up to a page start and the largest colour
    // shift of 3 KB.
    uint32_t extra = 4096 + 3 * 1024 + sizeof(void*);
    auto* raw = new uint8_t[size + extra];
    uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 4095) & ~static_cast<uintptr_t>(4095);
    // Only the two low bits count: colour 5 starts 1 KB into the page, and 0 exactly on its start.
    a += (colour & 3) * 1024;
    std::memcpy(reinterpret_cast<void*>(a - sizeof(void*)), &raw, sizeof raw);
    return tAlignedBlock(reinterpret_cast<uint8_t*>(a));
}

// ---- random ----

uint8_t RandomTable[256];

namespace {
uint8_t gRandomState = 0x61;
uint32_t gRtlSeed = 0;
}  // namespace

// Multiplies the two low bytes of the counter; the product's low byte plus the state is the
// result, and its high byte is the next state. With bytes 0x34 and 0x12 and state 0x61, the
// product 0x3A8 gives 0x09 and leaves 0x03. SeedRandom has no effect here.
uint8_t RandomByte() {
    uint64_t c = pc::ReadTSC();
    unsigned product = static_cast<unsigned>(c & 0xFF) * static_cast<unsigned>((c >> 8) & 0xFF);
    uint8_t r = static_cast<uint8_t>((product & 0xFF) + gRandomState);
    gRandomState = static_cast<uint8_t>(product >> 8);
    return r;
}

int32_t RandomInt(int32_t n) {
    // The seed moves on even when n is refused, so the number of calls alone decides the place in
    // the sequence.
    gRtlSeed = gRtlSeed * 134775813u + 1u;
    if (n <= 0) return 0;
    // Scales the seed as a fraction of 2^32 to 0..n-1: seed 0x80000000 with n = 10 gives 5.
    return static_cast<int32_t>((static_cast<uint64_t>(gRtlSeed) * static_cast<uint32_t>(n)) >> 32);
}

void SeedRandom(uint32_t seed) { gRtlSeed = seed; }

// ---- unit start ----

namespace {
int AbsOf(int v) {
    // volatile keeps the compiler from working out the result in advance, so the check runs the
    // real code.
    volatile int x = v;
    return x < 0 ? -x : x;
}
}  // namespace

void InitUtils() {
    if (AbsOf(-7) + 3 != 10 || AbsOf(7) + 3 != 10) {
        pc::crt::WriteLn("The program's code generation of absolute value is faulty.");
        pc::crt::WriteLn("Rebuild it with a corrected compiler.");
        pc::Halt(1);
    }
    gTimeZero = pc::ReadTSC();
    gLastSec = 0;
    // RandomByte uses the state, so this must come before the table is filled.
    gRandomState = 0x61;
    for (uint8_t& b : RandomTable) b = RandomByte();
}
