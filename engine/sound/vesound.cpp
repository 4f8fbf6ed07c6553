/*
 * Owns the memory behind sampled sounds and converts single frames between the stored format and a
 * 16-bit stereo pair. The constructor allocates, zeroes and locks a block; the destructor first
 * takes the sound off the mixer's channels, then unlocks it, so the interrupt-driven mixer does
 * not touch released memory. Separately, a module-wide table maps lower-case extensions to loader
 * functions: registration fills it and LoadSoundFile dispatches through it, so loaders must be
 * registered before a file is opened.
 */
#include "engine/sound/vesound.h"

#include <cstring>
#include <vector>

#include "engine/core/vecore.h"
#include "engine/core/vedebug.h"
#include "engine/core/vestream.h"
#include "engine/core/veutils.h"
#include "engine/sound/vemixer.h"
#include "platform/pc/irqlock.h"

namespace {

struct tLoaderEntry {
    std::string extension;
    tSoundLoader loader;
};
std::vector<tLoaderEntry> gLoaders;

}  // namespace

uint8_t SoundFormatFor(int channels, int bits) {
    if (channels == 1 && bits == 8) return sfMono8;
    if (channels == 1 && bits == 16) return sfMono16;
    if (channels == 2 && bits == 8) return sfStereo8;
    if (channels == 2 && bits == 16) return sfStereo16;
    return sfNone;
}

uint32_t BytesPerFrame(uint8_t format) {
    switch (format) {
        case sfStereo16: return 4;
        case sfStereo8: return 2;
        case sfMono16: return 2;
        case sfMono8: return 1;
        default: return 0;
    }
}

tSound::tSound(uint8_t soundFormat, uint32_t frameCount, const std::string& soundName)
    : frames(frameCount), format(soundFormat) {
    name = soundName;
    // The product is formed in 64 bits so that a huge frame count is caught here instead of
    // wrapping to a small block. An empty sound still gets 16 bytes, while 0 bytes are locked.
    uint64_t bytes = uint64_t(frameCount) * BytesPerFrame(soundFormat);
    if (bytes > 0x7FFFFFFFu) RaiseValueErrorF("Sound %s is too long: %d frames", {soundName, frameCount});
    block_ = AllocAligned(static_cast<uint32_t>(bytes ? bytes : 16), 16);
    data = block_.get();
    std::memset(data, 0, static_cast<size_t>(bytes ? bytes : 16));
    LockData(data, static_cast<uint32_t>(bytes));
}

tSound::~tSound() {
    // A channel still playing the sound lets go of it first: the mixer runs from the sound
    // interrupt and must never read the freed samples (a sting that outlives its intro).
    if (tSoundMixer* mixer = GlobalMixer()) {
        pc::InterruptsOff off;
        for (int slot = 1; slot <= kMixerChannels; slot++)
            if (mixer->Channel(slot).sound == this) mixer->Channel(slot).Reset();
    }
    // The size is worked out again from frames and format, so both must still hold their
    // construction values for the unlock to match the lock.
    UnlockData(data, SizeBytes());
}

void tSound::GetFrame(int64_t i, int16_t& left, int16_t& right) const {
    if (format == sfNone || format > sfMono8) RaiseValueError("Invalid format");
    left = right = 0;
    if (i < 0 || i >= frames) return;
    const uint8_t* p = data + size_t(i) * BytesPerFrame(format);
    switch (format) {
        case sfStereo16:
            left = static_cast<int16_t>(LoadLE16(p));
            right = static_cast<int16_t>(LoadLE16(p + 2));
            break;
        case sfStereo8:
            // Unsigned bytes centre on 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
            left = static_cast<int16_t>((p[0] - 128) * 256);
            right = static_cast<int16_t>((p[1] - 128) * 256);
            break;
        case sfMono16: left = right = static_cast<int16_t>(LoadLE16(p)); break;
        default: left = right = static_cast<int16_t>((p[0] - 128) * 256); break;
    }
}

void tSound::SetFrame(int64_t i, int16_t left, int16_t right) {
    if (format == sfNone || format > sfMono8) RaiseValueError("Invalid format");
    if (i < 0 || i >= frames) return;
    uint8_t* p = data + size_t(i) * BytesPerFrame(format);
    // The sum is taken in 32 bits, so 32767 + 32767 gives 65534 and a mean of 32767.
    int16_t mono = Saturate16((int32_t(left) + right) / 2);
    switch (format) {
        case sfStereo16:
            StoreLE16(p, uint16_t(left));
            StoreLE16(p + 2, uint16_t(right));
            break;
        case sfStereo8:
            // Drops the low byte: -32768 is stored as 0 and 32767 as 255, so reading a frame back
            // gives a multiple of 256.
            p[0] = static_cast<uint8_t>((left >> 8) + 128);
            p[1] = static_cast<uint8_t>((right >> 8) + 128);
            break;
        case sfMono16:
            StoreLE16(p, uint16_t(mono));
            break;
        default: p[0] = static_cast<uint8_t>((mono >> 8) + 128); break;
    }
}

void RegisterSoundLoader(const std::string& extension, tSoundLoader loader) {
    std::string ext = LowerCase(extension);
    for (tLoaderEntry& e : gLoaders) {
        // A second registration of an extension replaces the first, so the table holds one entry
        // per extension.
        if (e.extension == ext) {
            e.loader = loader;
            return;
        }
    }
    gLoaders.push_back({ext, loader});
}

std::unique_ptr<tSound> LoadSoundFile(const std::string& fileName) {
    std::string ext = LowerCase(ExtractFileExt(fileName));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (const tLoaderEntry& e : gLoaders)
        if (e.extension == ext) return e.loader(fileName);
    RaiseValueErrorF("%s: no sound loader for \"%s\" files", {fileName, ext});
}
