// Text formatting (Format), number and boolean conversions, string and path helpers, dates,
// the monotonic seconds clock, the random byte source, aligned blocks and fast fills.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using tBytes = std::vector<uint8_t>;
using tDWords = std::vector<uint32_t>;
using tInt32s = std::vector<int32_t>;
using tStrings = std::vector<std::string>;

// ---- format arguments ----

enum tFmtKind : uint8_t {
    fkInteger = 0,
    fkBoolean = 1,
    fkChar = 2,
    fkExtended = 3,
    fkString = 4,
    fkPointer = 5,
    fkPChar = 6,
    fkObject = 7,
    fkAnsiString = 11,
    fkInt64 = 16,
    fkQWord = 17,
};

// One tagged value of a format's argument list.
struct tFmtArg {
    tFmtKind kind;
    int64_t i = 0;
    uint64_t u = 0;
    double e = 0;
    const void* p = nullptr;
    std::string s;

    tFmtArg(int32_t v) : kind(fkInteger), i(v) {}
    tFmtArg(int16_t v) : kind(fkInteger), i(v) {}
    tFmtArg(uint16_t v) : kind(fkInteger), i(v) {}
    tFmtArg(int8_t v) : kind(fkInteger), i(v) {}
    tFmtArg(uint8_t v) : kind(fkInteger), i(v) {}
    tFmtArg(uint32_t v) : kind(fkInt64), i(v) {}
    tFmtArg(long v) : kind(fkInt64), i(v) {}
    tFmtArg(long long v) : kind(fkInt64), i(v) {}
    tFmtArg(unsigned long v) : kind(fkQWord), u(v) {}
    tFmtArg(unsigned long long v) : kind(fkQWord), u(v) {}
    tFmtArg(bool v) : kind(fkBoolean), i(v) {}
    tFmtArg(char v) : kind(fkChar), i(static_cast<unsigned char>(v)) {}
    tFmtArg(double v) : kind(fkExtended), e(v) {}
    tFmtArg(float v) : kind(fkExtended), e(v) {}
    tFmtArg(const char* v) : kind(fkPChar), p(v), s(v ? v : "") {}
    tFmtArg(const std::string& v) : kind(fkAnsiString), s(v) {}
    tFmtArg(const void* v) : kind(fkPointer), p(v) {}
    static tFmtArg Object(const void* obj) {
        tFmtArg a(obj);
        a.kind = fkObject;
        return a;
    }
    static tFmtArg ShortString(const std::string& v) {
        tFmtArg a(v);
        a.kind = fkString;
        return a;
    }
};
using tFmtArgs = std::initializer_list<tFmtArg>;

std::string Format(const std::string& fmt, tFmtArgs args = {});
std::string FormatV(const std::string& fmt, const std::vector<tFmtArg>& args);
// The short form: at most 255 characters; false when the text was cut.
bool FormatShort(std::string& out, const std::string& fmt, tFmtArgs args = {});

// ---- conversions ----

std::string IntToStr(int64_t v, int width = 0, char pad = ' ');
std::string IntToStrSep(int64_t v);
std::string IntToBin(int64_t v, int width = 0, char pad = '0');
std::string FloatToStr(double v, int decimals, int width = 0);
int32_t StrToInt(const std::string& s);
double StrToFloat(const std::string& s);
// The same texts without raising: false for text that is not a number. The 64-bit form keeps
// hexadecimal as its value (no 32-bit wrap).
bool TryStrToInt64(const std::string& s, int64_t& out);
bool TryStrToFloat(const std::string& s, double& v);
std::string BoolToStr(bool b);
bool StrToBool(const std::string& s);
std::string HexStr(uint64_t v, int digits);  // upper-case, fixed width

// ---- strings and paths (ASCII, no locale) ----

std::string LowerCase(const std::string& s);
std::string UpperCase(const std::string& s);
void LowerCaseVar(std::string& s);
std::string Trim(const std::string& s);
void TrimVar(std::string& s);
std::string PadLeft(const std::string& s, int width, char ch = ' ');
std::string PadRight(const std::string& s, int width, char ch = ' ');
tStrings SplitWords(const std::string& s);
bool SplitAt(const std::string& s, char ch, std::string& left, std::string& right);
bool StartsWith(const std::string& s, const std::string& part, bool ignoreCase = false);
bool EndsWith(const std::string& s, const std::string& part, bool ignoreCase = false);
bool Contains(const std::string& s, const std::string& part, bool ignoreCase = false);
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileExt(const std::string& path);
std::string RemoveFileExt(const std::string& path);
std::string JoinPath(const std::string& a, const std::string& b);

// ---- numbers ----

inline int64_t MaxInt(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinInt(int64_t a, int64_t b) { return a < b ? a : b; }
inline uint64_t MaxUInt(uint64_t a, uint64_t b) { return a > b ? a : b; }
inline uint64_t MinUInt(uint64_t a, uint64_t b) { return a < b ? a : b; }
inline float MinSingle(float a, float b) { return a < b ? a : b; }
inline float MaxSingle(float a, float b) { return a > b ? a : b; }
// v kept within lo..hi: the clamps of every number in the engine and the game.
inline int64_t ClampInt(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float ClampSingle(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// A sum of samples as a 16-bit sample, clamped to -32768..32767 (in the width it was summed in).
template <class T>
constexpr int16_t Saturate16(T v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline float SignSingle(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
float LerpClamped(float a, float b, float t);
uint32_t NextPowerOfTwo(uint32_t n);
bool IsPowerOfTwo(uint32_t n);
void UnZigZag16(const uint16_t* src, int16_t* dst, int count);

// ---- dates (a date-time counts days since 30 December 1899) ----

using tDateTime = double;
bool IsLeapYear(int year);
int DaysInMonth(int month, int year);
void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday);
void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);
tDateTime EncodeDate(int year, int month, int day);
void DecodeDate(tDateTime d, int& year, int& month, int& day);
tDateTime EncodeTime(int hour, int minute, int second, int ms);
void DecodeTime(tDateTime d, int& hour, int& minute, int& second, int& ms);
tDateTime NowDateTime();

// ---- clock ----

uint64_t ReadTSC();
double GetSec();
void SetClockRate(double hz);
double ClockMhz();
double SecondsPerTick();
// Busy-wait on GetSec; bounded, it also ends when the clock stands still.
void WaitSeconds(double seconds);
void WaitMs(int ms);
uint32_t BiosTicks();

// ---- memory ----

void FillDWord(void* dst, uint32_t count, uint32_t value);
void FillCharFast(void* dst, uint32_t count, uint8_t value);
void MoveFast(const void* src, void* dst, uint32_t count);
bool SameBytes(const void* a, const void* b, uint32_t count);
// A block of memory whose start is aligned; it is freed with its owner.
struct tAlignedFree {
    void operator()(uint8_t* p) const;
};
using tAlignedBlock = std::unique_ptr<uint8_t, tAlignedFree>;
tAlignedBlock AllocAligned(uint32_t size, uint32_t alignment);
// Starts on a 4 KB boundary plus (colour mod 4) KB.
tAlignedBlock AllocPageAligned(uint32_t size, uint32_t colour);

template <class T>
void FreeAndNil(T& owner) {
    owner.reset();
}

// ---- random bytes ----

uint8_t RandomByte();
extern uint8_t RandomTable[256];
int32_t RandomInt(int32_t n);
void SeedRandom(uint32_t seed);

// Unit start of veUtils: the code-generation self-test, time zero, the random table.
void InitUtils();
