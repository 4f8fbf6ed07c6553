// The decoder base of the picture formats: a decoder is stepped under a time budget until it is
// finished, then hands over the page it made. Assets that load in steps drive them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"

class tDecoder {
public:
    virtual ~tDecoder() = default;
    // One step of about budgetMs milliseconds (2147483647: no limit); true once finished.
    virtual bool Step(int32_t budgetMs) = 0;
    virtual bool IsFinished() const = 0;
    // 0..1.
    virtual float Progress() const = 0;
};

class tImageDecoder : public tDecoder {
public:
    float Progress() const override;

protected:
    int32_t unitsDone = 0;    // units (rows of patches, lines) decoded
    int32_t unitsTotal = 0;
    int32_t spanStart = 0;    // unit at which the current step began
    int32_t doneInSpan = 0;   // units decoded by the current step
};

// Decoders into a 32-bit page: the caller's empty page, a borrowed page large enough, or (no
// target given) a page of the decoder's own.
class tPageDecoder : public tImageDecoder {
public:
    // The finished page of the decoder's own, ownership included; nullptr when the picture went
    // into the caller's target. "Image decode is not finished" before the end.
    virtual std::unique_ptr<tPage> CheckFinished();

protected:
    explicit tPageDecoder(tPage* target);
    tPage* target = nullptr;
    std::unique_ptr<tPage> ownTarget;  // the page target points to when no target was given
};

// Decoders into an 8-bit page: the caller's empty page or one of the decoder's own.
class tPage8Decoder : public tImageDecoder {
public:
    virtual std::unique_ptr<tPage8> CheckFinished();

protected:
    explicit tPage8Decoder(tPage8* target);
    tPage8* target = nullptr;
    std::unique_ptr<tPage8> ownTarget;  // the page target points to when no target was given
};

// The target rules shared by the decoders: false when the target is a reference (a borrowed
// page that must hold width x height), true when it is empty; anything else raises.
bool CheckDecoderTarget(const tPage& target, int32_t width, int32_t height);
void CheckDecoderTarget8(const tPage8& target);

// Whole-file picture loaders by lower-case extension ("p37", "j37", "bmp"): each picture unit
// registers its own at unit start.
using tPictureLoader = std::unique_ptr<tPage> (*)(const std::string& fileName);
void RegisterPictureLoader(const std::string& extension, tPictureLoader loader);
// Loads a file by the loader of its extension.
std::unique_ptr<tPage> LoadPictureFile(const std::string& fileName);
