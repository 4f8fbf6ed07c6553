#include "engine/video/ves3driver.h"

#include "engine/core/vedebug.h"
#include "engine/core/veprobes.h"
#include "engine/core/veutils.h"
#include "platform/pc/ports.h"

namespace {

// CRTC and graphics controller ports.
constexpr uint16_t kCrtcIndex = 0x3D4, kCrtcData = 0x3D5;
constexpr uint16_t kGcIndex = 0x3CE, kGcData = 0x3CF;
// S3 CRTC extension registers.
constexpr uint8_t kS3Lock1 = 0x38, kS3Lock2 = 0x39;
constexpr uint8_t kS3Unlock1 = 0x48, kS3Unlock2 = 0xA5;
constexpr uint8_t kS3MemoryConfig = 0x31, kS3LinearControl = 0x58;
constexpr uint8_t kS3LinearHigh = 0x59, kS3LinearLow = 0x5A, kS3ExtMisc = 0x66;
constexpr uint8_t kGcBitMask = 0x08;

uint8_t ReadCrtc(uint8_t index) {
    pc::OutB(kCrtcIndex, index);
    return pc::InB(kCrtcData);
}

void WriteCrtc(uint8_t index, uint8_t value) {
    pc::OutB(kCrtcIndex, index);
    pc::OutB(kCrtcData, value);
}

struct tS3Locks {
    uint8_t lock1, lock2;
};

tS3Locks UnlockS3() {
    tS3Locks saved{ReadCrtc(kS3Lock1), ReadCrtc(kS3Lock2)};
    WriteCrtc(kS3Lock1, kS3Unlock1);
    WriteCrtc(kS3Lock2, kS3Unlock2);
    return saved;
}

void RestoreS3(const tS3Locks& saved) {
    WriteCrtc(kS3Lock1, saved.lock1);
    WriteCrtc(kS3Lock2, saved.lock2);
}

}  // namespace

int DetectS3ChipId(uint16_t& chipId) {
    // The register probe comes with the 2D engine; until then every card answers "no S3".
    chipId = 0;
    return 0;
}

void OpenS3LinearWindow(uint32_t address, uint32_t memoryBytes) {
    uint8_t sizeCode = memoryBytes >= (4u << 20) ? 3 : memoryBytes >= (2u << 20) ? 2 : 1;
    tS3Locks saved = UnlockS3();
    WriteCrtc(kS3ExtMisc, ReadCrtc(kS3ExtMisc) | 0x01);
    WriteCrtc(kS3MemoryConfig, ReadCrtc(kS3MemoryConfig) | 0x09);
    WriteCrtc(kS3LinearHigh, static_cast<uint8_t>(address >> 24));
    WriteCrtc(kS3LinearLow, static_cast<uint8_t>(address >> 16));
    WriteCrtc(kS3LinearControl, static_cast<uint8_t>((ReadCrtc(kS3LinearControl) & 0xEC) | sizeCode | 0x10));
    pc::OutB(kGcIndex, kGcBitMask);
    pc::OutB(kGcData, 0xFF);
    RestoreS3(saved);
}

std::unique_ptr<tVideoDriver> CreateVideoDriver() {
    SetS3LinearWindowHook(OpenS3LinearWindow);
    if (!DetectVbe()) return std::make_unique<tVGADriver>();
    auto vesa = std::make_unique<tVesaDriver>();
    uint16_t chipId = 0;
    if (Contains(vesa->oemText, "S3") || DetectS3ChipId(chipId) != 0) {
        vesa.reset();
        return std::make_unique<tS3Driver>();
    }
    return vesa;
}

void InstallVideoDriver() {
    SetVideoDriver(CreateVideoDriver());
    InfoF("%s", {VideoDriver()->Description()});
}
