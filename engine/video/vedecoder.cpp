/*
 * Holds what the picture decoders share, namely progress, the choice between a given target page
 * and one of their own, and the checks on that target, along with the table that leads from a file
 * extension to a whole-file loader. A loader has to be registered before LoadPictureFile can find
 * it.
 */
#include "engine/video/vedecoder.h"

#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

namespace {

struct tPictureLoaderEntry {
    std::string extension;
    tPictureLoader loader;
};
std::vector<tPictureLoaderEntry> gPictureLoaders;

}  // namespace

float tImageDecoder::Progress() const {
    if (IsFinished()) return 1;
    // A total not yet known counts as no progress, which also avoids a division by zero.
    if (unitsTotal <= 0) return 0;
    return static_cast<float>(unitsDone) / static_cast<float>(unitsTotal);
}

tPageDecoder::tPageDecoder(tPage* t) : target(t) {
    if (!target) {
        ownTarget = tPage::Create();
        target = ownTarget.get();
    }
}

std::unique_ptr<tPage> tPageDecoder::CheckFinished() {
    if (!IsFinished()) RaiseValueError("Image decode is not finished");
    // Ownership leaves with the first call; a second one returns nullptr. The target pointer still
    // refers to the page, which now lives only as long as the caller keeps it.
    return std::move(ownTarget);
}

tPage8Decoder::tPage8Decoder(tPage8* t) : target(t) {
    if (!target) {
        ownTarget = std::make_unique<tPage8>();
        target = ownTarget.get();
    }
}

std::unique_ptr<tPage8> tPage8Decoder::CheckFinished() {
    if (!IsFinished()) RaiseValueError("Image decode is not finished");
    return std::move(ownTarget);
}

// A reference may be larger than the picture, but not smaller in either direction.
bool CheckDecoderTarget(const tPage& t, int32_t width, int32_t height) {
    if (t.borrowed && t.pixels) {
        if (t.width < width || t.height < height)
            RaiseValueErrorF("A %dx%d picture does not fit a %dx%d reference",
                             {width, height, int32_t(t.width), int32_t(t.height)});
        return false;
    }
    if (!t.Empty()) RaiseValueError("Image decoder target must be empty, or a reference");
    return true;
}

void CheckDecoderTarget8(const tPage8& t) {
    if (!t.Empty()) RaiseValueError("Image decoder target must be empty");
}

void RegisterPictureLoader(const std::string& extension, tPictureLoader loader) {
    std::string ext = LowerCase(extension);
    // A second registration for an extension replaces the first, so each has one entry at most.
    for (tPictureLoaderEntry& e : gPictureLoaders)
        if (e.extension == ext) {
            e.loader = loader;
            return;
        }
    gPictureLoaders.push_back({ext, loader});
}

std::unique_ptr<tPage> LoadPictureFile(const std::string& fileName) {
    std::string ext = LowerCase(ExtractFileExt(fileName));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (const tPictureLoaderEntry& e : gPictureLoaders)
        if (e.extension == ext) return e.loader(fileName);
    RaiseValueErrorF("%s: no picture loader for \"%s\" files", {fileName, ext});
}
