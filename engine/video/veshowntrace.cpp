/*
 * Turns the screen's presents into records of a header and a thumbnail. Starting the trace opens
 * the file and puts ShownTraceFlip into FlipHook. From then on each hook call builds a record on
 * the stack, compares it with the last one stored and, if it differs, appends it to a memory
 * buffer. The buffer reaches the file when the next record would not fit and when the trace stops.
 * All state sits in one module object, so one trace runs at a time.
 */
#include "engine/video/veshowntrace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/video/vescreen.h"
#include "engine/video/vetransition.h"
#include "engine/video/vevgadriver.h"

namespace {

// A record takes 36 + 64 x 48 x 2 = 6180 bytes, so ten (61800) fit and the eleventh forces a
// write.
constexpr uint32_t kBufferBytes = 65536;

// An open file is what marks the trace as running. The counts are reset only by the next start, so
// they can still be read after a stop.
struct tShownTrace {
    std::unique_ptr<tFileStream> file;
    std::vector<uint8_t> buffer;
    uint32_t pictures = 0, unchanged = 0;
    double start = 0;
    std::vector<uint32_t> row;
    bool havePrevious = false;
    uint8_t previous[kShownRecordBytes] = {};
};

tShownTrace gTrace;

// Low byte first whatever the processor's order; bits above the given bytes are dropped. 0x1234 in
// 2 bytes is stored as 34 12.
void PutLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Flush() {
    if (!gTrace.file || gTrace.buffer.empty()) return;
    gTrace.file->Write(gTrace.buffer.data(), static_cast<uint32_t>(gTrace.buffer.size()));
    gTrace.buffer.clear();
}

void FillHeader(tScreen& screen, char code, uint8_t* h) {
    // The record comes in uninitialised, and SameShown compares the bytes behind a short phase
    // name too, so they must be zero.
    std::memset(h, 0, kShownHeaderBytes);
    const double micros = std::nearbyint((GetSec() - gTrace.start) * 1e6);
    PutLE(h, static_cast<uint64_t>(static_cast<int64_t>(micros)), 8);
    const char* phase = IOTraceCurrentPhase();
    // The name has bytes 9 to 23; a longer one is cut so that it cannot run into the hook code at
    // 24.
    const size_t n = std::min<size_t>(15, std::strlen(phase));
    h[8] = static_cast<uint8_t>(n);
    std::memcpy(h + 9, phase, n);
    h[24] = static_cast<uint8_t>(code);
    h[25] = screen.fadeKind;
    uint8_t kind = 255;
    float amount = 0;
    if (TransitionFadeState(screen, kind, amount)) {
        h[26] = kind;
        // 0.5 gives 127.5, which is stored as 128.
        h[27] = static_cast<uint8_t>(std::lround(std::clamp(amount, 0.0f, 1.0f) * 255.0f));
    } else {
        h[26] = 255;
    }
    // The screen keeps no transition mask of its own: the byte stays 0.
    h[28] = 0;
    // ShownTraceFlip reads bit 0 back to decide whether the thumbnail stays black.
    h[29] = static_cast<uint8_t>((screen.driver.screenOff ? 1 : 0) | (screen.pageMode == pmPages ? 2 : 0));
    PutLE(h + 30, screen.driver.Width(), 2);
    PutLE(h + 32, screen.driver.Height(), 2);
}

// Averages a grid of samples in each cell instead of all its pixels. At 640 x 480 a cell is 10 x
// 10 and the step 3, so columns and rows 0, 3, 6 and 9 give 16 samples.
void FillThumbnail(tScreen& screen, bool blanked, uint8_t* out) {
    std::memset(out, 0, kShownThumbWidth * kShownThumbHeight * 2);
    if (blanked) return;
    const int32_t w = screen.driver.Width(), h = screen.driver.Height();
    const int32_t cw = w / kShownThumbWidth, ch = h / kShownThumbHeight;
    const int32_t s = std::max(1, (cw + 1) / 3);
    const uint32_t samples = uint32_t((cw - 1) / s + 1) * uint32_t((ch - 1) / s + 1);
    if (gTrace.row.size() < size_t(w)) gTrace.row.resize(size_t(w));
    std::vector<uint32_t> sums(size_t(kShownThumbWidth) * 3);
    for (int32_t cy = 0; cy < kShownThumbHeight; cy++) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int32_t j = 0; j * s < ch; j++) {
            screen.ReadShownRow(cy * ch + j * s, gTrace.row.data());
            for (int32_t cx = 0; cx < kShownThumbWidth; cx++)
                for (int32_t i = 0; i * s < cw; i++) {
                    const uint32_t p = gTrace.row[size_t(cx * cw + i * s)];
                    sums[size_t(cx) * 3] += (p >> 16) & 255;
                    sums[size_t(cx) * 3 + 1] += (p >> 8) & 255;
                    sums[size_t(cx) * 3 + 2] += p & 255;
                }
        }
        for (int32_t cx = 0; cx < kShownThumbWidth; cx++) {
            const uint32_t r = sums[size_t(cx) * 3] / samples, g = sums[size_t(cx) * 3 + 1] / samples,
                           b = sums[size_t(cx) * 3 + 2] / samples;
            // Packed as 5-6-5 bits: (255, 128, 0) becomes 0xFC00.
            const uint32_t v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
            PutLE(out + 2 * (cy * kShownThumbWidth + cx), v, 2);
        }
    }
}

// Whether two records show the same thing: the phase, the fade kind and amount, the mask byte,
// the flags and the thumbnail (not the time, the hook code or the transition kind).
bool SameShown(const uint8_t* a, const uint8_t* b) {
    // Bytes 8 to 23 are the phase's length and name, 27 to 29 the amount, mask and flags.
    return std::memcmp(a + 8, b + 8, 16) == 0 && a[25] == b[25] && std::memcmp(a + 27, b + 27, 3) == 0 &&
           std::memcmp(a + kShownHeaderBytes, b + kShownHeaderBytes, kShownRecordBytes - kShownHeaderBytes) == 0;
}

}  // namespace

void StartShownTrace(const std::string& fileName) {
    if (fileName.empty()) return;
    StopShownTrace();
    gTrace.file = std::make_unique<tFileStream>(fileName, fmWrite);
    const uint8_t header[8] = {'S', 'H', 'W', 'N', 1, kShownThumbWidth, kShownThumbHeight, 0};
    gTrace.file->Write(header, sizeof header);
    gTrace.buffer.clear();
    gTrace.buffer.reserve(kBufferBytes);
    gTrace.pictures = gTrace.unchanged = 0;
    gTrace.havePrevious = false;
    gTrace.start = GetSec();
    // Hooked last, when the file, its header and the start time are ready for the first flip.
    FlipHook = ShownTraceFlip;
}

void StopShownTrace() {
    if (!gTrace.file) return;
    // A hook that someone else has set in the meantime is left in place.
    if (FlipHook == ShownTraceFlip) FlipHook = nullptr;
    Flush();
    gTrace.file.reset();
    InfoF("showntrace: %d pictures, %d flips that changed nothing",
          {int32_t(gTrace.pictures), int32_t(gTrace.unchanged)});
}

bool ShownTraceRunning() { return gTrace.file != nullptr; }
uint32_t ShownTracePictures() { return gTrace.pictures; }
uint32_t ShownTraceUnchangedFlips() { return gTrace.unchanged; }

void ShownTraceFlip(tScreen& screen, char code) {
    if (!gTrace.file) return;
    const int32_t w = screen.driver.Width(), h = screen.driver.Height();
    // The cells must divide the mode evenly: 640 x 480 is recorded, 800 x 600 is passed over and
    // not counted.
    if (w <= 0 || h <= 0 || w % kShownThumbWidth != 0 || h % kShownThumbHeight != 0) return;
    // Written out before the insert, so the buffer stays within the room reserved at the start.
    if (gTrace.buffer.size() + kShownRecordBytes > kBufferBytes) Flush();
    uint8_t record[kShownRecordBytes];
    FillHeader(screen, code, record);
    FillThumbnail(screen, (record[29] & 1) != 0, record + kShownHeaderBytes);
    if (gTrace.havePrevious && SameShown(record, gTrace.previous)) {
        gTrace.unchanged++;
        return;
    }
    gTrace.buffer.insert(gTrace.buffer.end(), record, record + kShownRecordBytes);
    gTrace.pictures++;
    std::memcpy(gTrace.previous, record, kShownRecordBytes);
    gTrace.havePrevious = true;
}
