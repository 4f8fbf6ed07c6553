/*
 * Parses a whole RIFF WAVE image in memory and turns its sample data into a tSound. LoadWave walks
 * the chunks, noting the fmt fields, the optional fact count and where the data lies, and decides
 * once the walk is over, so these chunks may come in any order. It then hands over to ReadPcm,
 * which copies the bytes, or ReadIma, which decodes block by block. InitWave must run before
 * LoadSoundFile can find this loader.
 */
#include "engine/sound/vewave.h"

#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/sound/veimaadpcm.h"

namespace {

constexpr uint16_t kFormatPcm = 1, kFormatIma = 0x11;


struct tWaveFormat {
    uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0, samplesPerBlock = 0;
    uint32_t rate = 0;
};

std::unique_ptr<tSound> ReadPcm(const tWaveFormat& f, const uint8_t* data, uint32_t bytes, const std::string& name) {
    uint8_t format = (f.bits == 8 || f.bits == 16) ? SoundFormatFor(f.channels, f.bits) : uint8_t(sfNone);
    if (format == sfNone)
        RaiseValueErrorF("Invalid PCM audio format %d-bit %d channels.", {f.bits, f.channels});
    uint32_t frameBytes = BytesPerFrame(format);
    if (bytes % frameBytes) RaiseValueError("WAVE PCM data ends inside a sample");
    auto sound = std::make_unique<tSound>(format, bytes / frameBytes, name);
    // A plain copy is enough: WAVE PCM and the sound's block share one layout, little-endian
    // signed 16-bit or unsigned 8-bit, left before right.
    std::memcpy(sound->data, data, bytes);
    return sound;
}

std::unique_ptr<tSound> ReadIma(const tWaveFormat& f, const uint8_t* data, uint32_t bytes, bool haveFact,
                                uint32_t factFrames, const std::string& name) {
    // The layout is checked before blockAlign is used as a divisor.
    CheckImaLayout(f.channels, f.bits, f.blockAlign, f.samplesPerBlock);
    if (bytes % f.blockAlign) RaiseValueError("IMA ADPCM data ends inside a block");
    uint32_t blocks = bytes / f.blockAlign;
    uint64_t capacity = uint64_t(blocks) * f.samplesPerBlock;
    if (haveFact && factFrames > capacity) RaiseValueError("IMA ADPCM fact count exceeds the block data");
    // The fact count trims the padding of the last block. With 3 blocks of 1017 frames the
    // capacity is 3051; a fact count of 2500 decodes 1017, 1017 and 466.
    uint32_t frames = haveFact ? factFrames : static_cast<uint32_t>(capacity);
    auto sound = std::make_unique<tSound>(SoundFormatFor(f.channels, 16), frames, name);
    auto* out = reinterpret_cast<int16_t*>(sound->data);
    uint32_t done = 0;
    for (uint32_t b = 0; b < blocks && done < frames; b++) {
        uint32_t n = frames - done < f.samplesPerBlock ? frames - done : f.samplesPerBlock;
        // done counts frames, while out steps in 16-bit samples, hence the factor of channels.
        DecodeImaBlock({data + size_t(b) * f.blockAlign, f.blockAlign}, f.channels, n, out + size_t(done) * f.channels);
        done += n;
    }
    return sound;
}

}  // namespace

std::unique_ptr<tSound> LoadWave(tStream& s, const std::string& soundName) {
    tBytes file;
    s.ReadBytes(int64_t(s.Size()) - s.Position(), file);
    const uint64_t size = file.size();
    const uint8_t* p = file.data();
    if (size < 4 || std::memcmp(p, "RIFF", 4) != 0) RaiseValueError("Invalid WAVE RIFF tag");
    if (size < 12 || std::memcmp(p + 8, "WAVE", 4) != 0) RaiseValueError("Invalid WAVE format tag");

    tWaveFormat fmt;
    bool haveFmt = false, haveData = false, haveFact = false;
    uint32_t factFrames = 0;
    const uint8_t* data = nullptr;
    uint32_t dataBytes = 0;
    uint64_t at = 12;
    // Fewer than 8 bytes left at the end cannot hold a chunk header and are ignored. The RIFF size
    // field is not used; the bytes actually read set the limit.
    while (at + 8 <= size) {
        const uint8_t* c = p + at;
        uint32_t chunkBytes = LoadLE32(c + 4);
        if (at + 8 + chunkBytes > size) RaiseValueError("WAVE chunk extends past the end of the file");
        const uint8_t* body = c + 8;
        if (std::memcmp(c, "fmt ", 4) == 0) {
            if (chunkBytes < 16) RaiseValueError("WAVE fmt chunk is too short");
            fmt.format = LoadLE16(body);
            fmt.channels = LoadLE16(body + 2);
            fmt.rate = LoadLE32(body + 4);
            fmt.blockAlign = LoadLE16(body + 12);
            fmt.bits = LoadLE16(body + 14);
            if (fmt.format == kFormatIma) {
                if (chunkBytes < 20) RaiseValueError("IMA ADPCM fmt chunk has no samples-per-block field");
                if (LoadLE16(body + 16) < 2) RaiseValueError("IMA ADPCM fmt extension is too short");
                fmt.samplesPerBlock = LoadLE16(body + 18);
            }
            haveFmt = true;
        } else if (std::memcmp(c, "fact", 4) == 0 && chunkBytes >= 4) {
            factFrames = LoadLE32(body);
            haveFact = true;
        } else if (std::memcmp(c, "data", 4) == 0) {
            // Points into file, which lives until LoadWave returns; the readers put the samples in
            // the sound's own block.
            data = body;
            dataBytes = chunkBytes;
            haveData = true;
        }
        // Chunks are padded to an even length: a 5-byte body moves at on by 8 + 5 + 1 = 14.
        // Unknown chunks are skipped the same way.
        at += 8 + uint64_t(chunkBytes) + (chunkBytes & 1);
    }
    if (!haveFmt) RaiseValueError("WAVE has no fmt chunk");
    if (!haveData) RaiseValueError("WAVE has no data chunk");
    if (fmt.rate != kWaveRate) RaiseValueErrorF("frequency must be %d but was %d", {kWaveRate, fmt.rate});
    if (fmt.format == kFormatPcm) return ReadPcm(fmt, data, dataBytes, soundName);
    if (fmt.format == kFormatIma) return ReadIma(fmt, data, dataBytes, haveFact, factFrames, soundName);
    RaiseValueErrorF("WAVE format %d is not supported", {fmt.format});
}

std::unique_ptr<tSound> LoadWaveFile(const std::string& fileName) {
    tFileStream s(fileName, fmRead);
    return LoadWave(s, fileName);
}

void InitWave() { RegisterSoundLoader("wav", LoadWaveFile); }
