/*
 * Puts a true-colour surface over the 8-bit screen by programming the stream registers through the
 * engine's window, then setting two bits of CRTC 67h. One shared state holds the engine in use,
 * which doubles as the on/off flag, and the register values to put back. Starting saves them and
 * installs the hook and exit procedure; switching off undoes the register and hook changes. The
 * address and stride setters do nothing while the streams are off.
 */
#include "engine/video/ves3strm.h"

#include "engine/video/ves3driver.h"
#include "engine/video/ves3engine.h"
#include "engine/video/vevgadriver.h"
#include "platform/pc/runtime.h"

namespace {

// Stream registers.
constexpr uint32_t kFirstRegister = 0x8180, kRegisters = 32;
constexpr uint32_t kPrimaryControl = 0x8180, kSecondaryControl = 0x8190, kSecondaryHorizontal = 0x8198;
constexpr uint32_t kBlendControl = 0x81A0, kPrimaryAddress0 = 0x81C0, kPrimaryAddress1 = 0x81C4;
constexpr uint32_t kPrimaryStride = 0x81C8, kBufferControl = 0x81CC;
constexpr uint32_t kSecondaryAddress0 = 0x81D0, kSecondaryAddress1 = 0x81D4, kSecondaryStride = 0x81D8;
constexpr uint32_t kSecondaryVerticalK1 = 0x81E0, kSecondaryVerticalK2 = 0x81E4, kSecondaryVerticalStart = 0x81E8;
constexpr uint32_t kPrimaryStart = 0x81F0, kPrimarySize = 0x81F4, kSecondaryStart = 0x81F8, kSecondarySize = 0x81FC;
// CRTC 67h bits 2-3: the streams processor on.
constexpr uint8_t kCrtcStreams = 0x67, kStreamsMask = 0x0C;
constexpr uint32_t k11Bits = 0x7FF, k12Bits = 0xFFF;

struct tStreamsState {
    tVirgeEngine* engine = nullptr;  // the engine whose window the streams run through
    uint32_t saved[kRegisters] = {};
    uint8_t savedCrtc67 = 0;
    bool exitRegistered = false;
};
tStreamsState gStreams;

// Packs a size as width - 1 in the high half and height in the low half: 640x480 gives 639 and
// 480, 027F01E0h.
uint32_t Size(int32_t w, int32_t h) { return uint32_t(w - 1) << 16 | (uint32_t(h) & k11Bits); }

void StreamsOffHook() { S3StreamsOff(); }

}  // namespace

bool S3StreamsStart(tVirgeEngine& engine, int32_t screenWidth, int32_t screenHeight, int32_t k, uint32_t stride,
                    uint32_t offset1, uint32_t offset0, uint8_t format, int32_t width, int32_t height) {
    if (!S3StreamsUsable(engine.kind)) return false;
    tS3Locks locks = UnlockS3();
    // What the registers held before the streams came on (switching off puts it back, so a
    // later start saves the same).
    if (!gStreams.engine) {
        for (uint32_t i = 0; i < kRegisters; i++) gStreams.saved[i] = engine.Reg(kFirstRegister + i * 4);
        gStreams.savedCrtc67 = ReadCrtc(kCrtcStreams);
    }
    // The primary stream: the 8-bit screen as it is.
    engine.SetReg(kPrimaryControl, 0);
    engine.SetReg(kPrimaryAddress0, 0);
    engine.SetReg(kPrimaryAddress1, 0);
    engine.SetReg(kPrimaryStride, uint32_t(screenWidth));
    engine.SetReg(kPrimaryStart, 0);
    engine.SetReg(kPrimarySize, Size(screenWidth, screenHeight) & (k11Bits << 16 | k11Bits));
    // The secondary stream: the surface, scaled by k through the terms 1 and 1 - k.
    uint32_t horizontal = 0, verticalK1 = 0, verticalK2 = 0, accumulator = 0;
    // The terms are negative numbers cut to their field widths. For k = 2, 1 - k = -1 becomes
    // 7FFh, so horizontal is 07FF0001h, and the accumulator -2 becomes FFEh. For k = 1 all four
    // stay zero.
    if (k > 1) {
        horizontal = 1 | (uint32_t(1 - k) & k11Bits) << 16;
        verticalK1 = 1;
        verticalK2 = uint32_t(1 - k) & k11Bits;
        accumulator = uint32_t(-k) & k12Bits;
    }
    engine.SetReg(kSecondaryControl, uint32_t(format) << 24 | accumulator);
    // The parameters come as offset1, then offset0; address 0 is also the one S3StreamsSetAddress
    // changes later.
    engine.SetReg(kSecondaryAddress0, offset0);
    engine.SetReg(kSecondaryAddress1, offset1);
    engine.SetReg(kSecondaryStride, stride);
    engine.SetReg(kSecondaryStart, 0);
    engine.SetReg(kSecondarySize, Size(width * k, height * k) & (k11Bits << 16 | k11Bits));
    engine.SetReg(kSecondaryHorizontal, horizontal);
    engine.SetReg(kSecondaryVerticalK1, verticalK1);
    engine.SetReg(kSecondaryVerticalK2, verticalK2);
    engine.SetReg(kSecondaryVerticalStart, accumulator);
    engine.SetReg(kBufferControl, 0);
    engine.SetReg(kBlendControl, 0);
    // The mask F3h keeps the other bits of 67h. This comes last, after both streams are described.
    WriteCrtc(kCrtcStreams, uint8_t((ReadCrtc(kCrtcStreams) & 0xF3) | kStreamsMask));
    RestoreS3(locks);
    gStreams.engine = &engine;
    SetBeforeTextModeHook(StreamsOffHook);
    // The exit procedure is registered once for the program, however often the streams start and
    // stop.
    if (!gStreams.exitRegistered) {
        gStreams.exitRegistered = true;
        pc::AddExitProc(S3StreamsOff);
    }
    return true;
}

void S3StreamsOff() {
    tVirgeEngine* engine = gStreams.engine;
    if (!engine) return;
    // Cleared first, so a nested call finds the streams off and returns; the local pointer still
    // serves for the restore.
    gStreams.engine = nullptr;
    tS3Locks locks = UnlockS3();
    // The bits go back to their saved state before the registers do, and the rest of 67h keeps its
    // present value.
    WriteCrtc(kCrtcStreams, uint8_t((ReadCrtc(kCrtcStreams) & ~kStreamsMask) | (gStreams.savedCrtc67 & kStreamsMask)));
    for (uint32_t i = 0; i < kRegisters; i++) engine->SetReg(kFirstRegister + i * 4, gStreams.saved[i]);
    RestoreS3(locks);
    SetBeforeTextModeHook(nullptr);
}

bool S3StreamsOn() { return gStreams.engine != nullptr; }

void S3StreamsSetAddress(uint32_t address) {
    if (gStreams.engine) gStreams.engine->SetReg(kSecondaryAddress0, address);
}

void S3StreamsSetStride(uint32_t stride) {
    if (gStreams.engine) gStreams.engine->SetReg(kSecondaryStride, stride);
}

void S3StreamsEngineGone(const tVirgeEngine& engine) {
    if (gStreams.engine == &engine) S3StreamsOff();
}
