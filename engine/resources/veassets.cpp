/*
 * Loads assets in small steps so that a caller can do other work between them. A file asset first
 * brings its file into memory, then hands it to its subclass through StartDecode, DecodeStep and
 * FinishDecode, and the result is moved out by a Take method. A tAssetList steps its current asset
 * and moves on once that one is loaded, timing the steps as it goes. A tAssetGroup wraps such a
 * list as a single asset, so lists can nest.
 */
#include "engine/resources/veassets.h"

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/video/vej37.h"

namespace {
constexpr int32_t kListStepMs = 64;
constexpr uint32_t kPieceBytes = 8192;
double NowMs() { return GetSec() * 1000.0; }
}  // namespace

tAsset::tAsset(const std::string& assetName, float assetWeight) : name(assetName), weight(assetWeight) {}

tAsset::~tAsset() = default;

float tAsset::Progress() { return loaded ? 1.0f : 0.0f; }

bool tAsset::IsLoaded() { return loaded; }

void LoadAssetWhole(tAsset& asset) {
    while (!asset.LoadStep(kNoLimit)) {
    }
}

// ---- file assets ----

tFileAsset::tFileAsset(const std::string& filePath, bool readInPieces)
    : tAsset(filePath, 0), path(filePath), pieces(readInPieces) {
    // Checked first, so a missing file raises this message before its size is asked for. The size
    // becomes the weight, which makes large files count for more in a list's progress.
    if (!FileExists(filePath)) throw tFileNotFoundError(Format("Missing asset \"%s\".", {filePath}));
    weight = static_cast<float>(FileSize(filePath));
}

tFileAsset::~tFileAsset() = default;

bool tFileAsset::LoadStep(int32_t budgetMs) {
    if (loaded) return true;
    // The first step only opens the file, or reads it whole and starts the decoder. Decoding waits
    // for a later call.
    if (!memory) {
        if (!pieces) {
            memory = LoadFileToMemoryStream(path);
            memory->Seek(0);
            StartDecode();
        } else {
            file = std::make_unique<tFileStream>(path, fmRead);
            memory = std::make_unique<tMemoryStream>(file->Size());
        }
        return false;
    }
    // An open file means that reading is still under way. A file of 20000 bytes arrives as 8192,
    // 8192 and 3616, one piece a step, whatever the budget.
    if (file) {
        uint32_t left = file->Size() - file->Position();
        uint32_t n = MinUInt(left, kPieceBytes);
        if (n > 0) {
            uint32_t before = memory->Size();
            file->CopyTo(*memory, n);
            // A copy that brings nothing would step for ever: the file was cut under us.
            if (memory->Size() == before)
                RaiseValueErrorF("Asset \"%s\" stopped short at %d of %d bytes", {path, before, file->Size()});
        }
        // Tested even when nothing was left to copy, so an empty file also leaves the reading
        // phase and reaches StartDecode.
        if (file->Position() >= file->Size()) {
            file.reset();
            memory->Seek(0);
            StartDecode();
        }
        return false;
    }
    // The order matters: the decoders are built on the memory stream, so the result is collected
    // before the stream is freed. The loaded flag comes last and stays false if FinishDecode
    // raises.
    if (DecodeStep(budgetMs)) {
        FinishDecode();
        memory.reset();
        loaded = true;
    }
    return loaded;
}

float tFileAsset::Progress() {
    if (loaded) return 1;
    // Reading counts as no progress; the decoder is asked only once the file is closed.
    if (!memory || file) return 0;
    return DecodeProgress();
}

// Takes the bytes here because the stream is gone once loading finishes; there is nothing left to
// decode.
void tBytesAsset::StartDecode() { memory->ToBytes(bytes); }

bool tBytesAsset::DecodeStep(int32_t) { return true; }

std::unique_ptr<tFileAsset> LoadAsset(const std::string& path, bool readInPieces) {
    return std::make_unique<tBytesAsset>(path, readInPieces);
}

// ---- pictures, layers, models ----

tPictureAsset::tPictureAsset(const std::string& filePath, bool readInPieces) : tFileAsset(filePath, readInPieces) {}
tPictureAsset::~tPictureAsset() = default;

void tPictureAsset::StartDecode() {
    if (LowerCase(ExtractFileExt(path)) == "j37")
        decoder_ = std::make_unique<tJ37Decoder>(*memory);
    else
        decoder_ = std::make_unique<tP37PageDecoder>(*memory);
}

bool tPictureAsset::DecodeStep(int32_t budgetMs) { return decoder_->Step(budgetMs); }
float tPictureAsset::DecodeProgress() { return decoder_ ? decoder_->Progress() : 0.0f; }

// Drops the decoder while the stream it was made from still exists, since LoadStep frees that
// stream right afterwards.
void tPictureAsset::FinishDecode() {
    page_ = decoder_->CheckFinished();
    decoder_.reset();
}

// The page can be taken once: the move leaves page_ null, and a second call raises.
std::unique_ptr<tPage> tPictureAsset::TakePage() {
    if (!loaded || !page_) RaiseValueError("Picture asset is not loaded");
    return std::move(page_);
}

tLayer8Asset::tLayer8Asset(const std::string& filePath, bool readInPieces, bool check8Bits)
    : tFileAsset(filePath, readInPieces), check_(check8Bits) {}
tLayer8Asset::~tLayer8Asset() = default;

void tLayer8Asset::StartDecode() {
    // The depth is read from the header before a decoder is made, so a 24-bit file, for instance,
    // is refused without decoding any of it.
    if (check_) {
        tP37Header h = ReadP37Info(*memory);
        if (h.bitsPerPixel != 8)
            RaiseValueErrorF("%s is %d bpp and this layer is 8 bpp -- re-bake it (vrel assets quorvex)",
                             {name, int32_t(h.bitsPerPixel)});
    }
    decoder_ = std::make_unique<tP37Page8Decoder>(*memory, nullptr, -1, &meta);
}

bool tLayer8Asset::DecodeStep(int32_t budgetMs) { return decoder_->Step(budgetMs); }
float tLayer8Asset::DecodeProgress() { return decoder_ ? decoder_->Progress() : 0.0f; }

void tLayer8Asset::FinishDecode() {
    layer_ = decoder_->CheckFinished();
    decoder_.reset();
}

std::unique_ptr<tPage8> tLayer8Asset::TakeLayer() {
    if (!loaded || !layer_) RaiseValueError("Layer asset is not loaded");
    return std::move(layer_);
}

tV3DAsset::tV3DAsset(const std::string& filePath, bool readInPieces) : tFileAsset(filePath, readInPieces) {}
tV3DAsset::~tV3DAsset() = default;

void tV3DAsset::StartDecode() { model_->ReadHeader(*memory); }
bool tV3DAsset::DecodeStep(int32_t budgetMs) { return model_->DecodeSheetStep(budgetMs); }
float tV3DAsset::DecodeProgress() { return model_->SheetProgress(); }

// Finishes the loading itself instead of raising, which can block for the whole file. A second
// call returns null, as the model has moved out.
std::unique_ptr<tV3DModel> tV3DAsset::TakeModel() {
    if (!loaded) LoadAssetWhole(*this);
    return std::move(model_);
}

// ---- procedure assets ----

tProcAsset::tProcAsset(const std::string& assetName, std::function<void()> procedure)
    : tAsset(assetName, 1), procedure_(std::move(procedure)) {}

bool tProcAsset::LoadStep(int32_t) {
    if (!loaded) {
        // The flag is set only after the procedure returns; if it raises, the next step runs it
        // again.
        procedure_();
        loaded = true;
    }
    return true;
}

// ---- lists ----

tAsset* tAssetList::Add(std::unique_ptr<tAsset> asset) {
    // The list holds pointers, so the returned address stays valid when the vector grows.
    assets.push_back(std::move(asset));
    return assets.back().get();
}

bool tAssetList::Done() {
    while (current < assets.size() && assets[current]->IsLoaded()) current++;
    return current >= assets.size();
}

bool tAssetList::LoadStep(int32_t budgetMs) {
    if (Done()) return true;
    tAsset& a = *assets[current];
    // The name is copied before the step, because a step that finishes a group's inner asset
    // changes what LoadingName returns. The slowest time would then be put down to the wrong
    // asset.
    std::string stepName = a.name;
    if (auto* group = dynamic_cast<tAssetGroup*>(&a)) stepName = a.name + ": " + group->list.LoadingName();
    double start = NowMs();
    a.LoadStep(budgetMs);
    double ms = NowMs() - start;
    a.time += ms;
    a.steps++;
    if (ms > slowestMs) {
        slowestMs = ms;
        slowestName = stepName;
    }
    return Done();
}

// A mean weighted by size: weights 300 at 1.0 and 100 at 0.5 give 350 / 400 = 0.875. A group
// starts with weight 0 and adds nothing until its owner sets one. With no weight at all the answer
// is 1, which also avoids a division by zero.
float tAssetList::Progress() {
    double sum = 0, total = 0;
    for (const auto& a : assets) {
        sum += static_cast<double>(a->Progress()) * a->weight;
        total += a->weight;
    }
    return total > 0 ? static_cast<float>(sum / total) : 1.0f;
}

std::string tAssetList::LoadingName() { return Done() ? std::string() : assets[current]->name; }

// The time is checked after a step, so even a budget of 0 makes some progress. Each step may use
// its full 64 ms whatever is left, so the call can overrun.
bool LoadListFor(tAssetList& list, int32_t budgetMs) {
    double start = NowMs();
    while (!list.Done()) {
        list.LoadStep(kListStepMs);
        if (NowMs() - start >= budgetMs) break;
    }
    return list.Done();
}

// Steps the assets directly, past tAssetList::LoadStep, so this list's slowest step and the step
// counts of its assets are not updated.
void LoadListWhole(tAssetList& list) {
    while (!list.Done()) LoadAssetWhole(*list.assets[list.current]);
}

double SlowestStep(const tAssetList& list) { return list.slowestMs; }

// ---- groups ----

tAssetGroup::tAssetGroup(const std::string& assetName) : tAsset(assetName, 0) {}

bool tAssetGroup::LoadStep(int32_t budgetMs) {
    loaded = list.LoadStep(budgetMs);
    return loaded;
}

float tAssetGroup::Progress() { return list.Progress(); }

// Asks the list and not the flag, so an empty group counts as loaded before any step and an outer
// list passes over it.
bool tAssetGroup::IsLoaded() { return list.Done(); }
