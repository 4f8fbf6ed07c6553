// Assets: every loadable thing has one shape, advanced by repeated steps with a time budget
// until it reports that it is loaded; and lists of assets loaded in order.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/vechunk.h"
#include "engine/core/vestream.h"
#include "engine/resources/vev3d.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "engine/video/vep37.h"

// A step's budget in milliseconds; this one means no limit.
inline constexpr int32_t kNoLimit = 2147483647;

class tAsset {
public:
    tAsset(const std::string& assetName, float assetWeight);
    virtual ~tAsset();
    tAsset(const tAsset&) = delete;
    tAsset& operator=(const tAsset&) = delete;

    // One step of at most budgetMs; true when finished.
    virtual bool LoadStep(int32_t budgetMs) = 0;
    // 0..1; by default 1 when loaded, else 0.
    virtual float Progress();
    virtual bool IsLoaded();

    bool loaded = false;
    std::string name;
    std::string status = "Loading";
    float weight = 0;
    double time = 0;  // milliseconds spent in its steps, kept by whoever steps it
    int32_t steps = 0;
};

// Steps an asset with no limit until it reports finished.
void LoadAssetWhole(tAsset& asset);

// A file read into memory (whole, or 8 KB a step) and then decoded in steps. A file that is
// missing when the asset is made raises 'Missing asset "%s".'.
class tFileAsset : public tAsset {
public:
    tFileAsset(const std::string& filePath, bool readInPieces);
    ~tFileAsset() override;
    bool LoadStep(int32_t budgetMs) override;
    float Progress() override;

    std::string path;
    bool pieces = false;

protected:
    // The file is in the memory stream, at its start.
    virtual void StartDecode() = 0;
    virtual bool DecodeStep(int32_t budgetMs) = 0;
    virtual float DecodeProgress() { return 0; }
    virtual void FinishDecode() {}

    std::unique_ptr<tMemoryStream> memory;
    std::unique_ptr<tFileStream> file;
};

// A file asset that keeps the file's bytes.
class tBytesAsset : public tFileAsset {
public:
    using tFileAsset::tFileAsset;
    tBytes bytes;

protected:
    void StartDecode() override;
    bool DecodeStep(int32_t budgetMs) override;
};

std::unique_ptr<tFileAsset> LoadAsset(const std::string& path, bool readInPieces);

// A picture: ".j37" files by the J37 decoder, any other by the P37 decoder.
class tPictureAsset : public tFileAsset {
public:
    tPictureAsset(const std::string& filePath, bool readInPieces);
    ~tPictureAsset() override;
    // The page; "Picture asset is not loaded" before the end.
    std::unique_ptr<tPage> TakePage();

protected:
    void StartDecode() override;
    bool DecodeStep(int32_t budgetMs) override;
    float DecodeProgress() override;
    void FinishDecode() override;

private:
    std::unique_ptr<tPageDecoder> decoder_;
    std::unique_ptr<tPage> page_;
};

// An 8-bit layer of a P37 file with its meta text; with the check flag a deeper file is refused.
class tLayer8Asset : public tFileAsset {
public:
    tLayer8Asset(const std::string& filePath, bool readInPieces, bool check8Bits);
    ~tLayer8Asset() override;
    // "Layer asset is not loaded" before the end.
    std::unique_ptr<tPage8> TakeLayer();
    tMeta meta;

protected:
    void StartDecode() override;
    bool DecodeStep(int32_t budgetMs) override;
    float DecodeProgress() override;
    void FinishDecode() override;

private:
    bool check_;
    std::unique_ptr<tP37Page8Decoder> decoder_;
    std::unique_ptr<tPage8> layer_;
};

// A V3D model: header and tables at the first decode step, the sheet in the later ones.
class tV3DAsset : public tFileAsset {
public:
    tV3DAsset(const std::string& filePath, bool readInPieces);
    ~tV3DAsset() override;
    // The model, loaded completely first when it is not yet.
    std::unique_ptr<tV3DModel> TakeModel();

protected:
    void StartDecode() override;
    bool DecodeStep(int32_t budgetMs) override;
    float DecodeProgress() override;

private:
    std::unique_ptr<tV3DModel> model_ = std::make_unique<tV3DModel>();
};

// Runs a procedure as its one step.
class tProcAsset : public tAsset {
public:
    tProcAsset(const std::string& assetName, std::function<void()> procedure);
    bool LoadStep(int32_t budgetMs) override;

private:
    std::function<void()> procedure_;
};

// Assets loaded in order; owns them.
class tAssetList {
public:
    tAsset* Add(std::unique_ptr<tAsset> asset);
    // Moves past loaded assets; true when none is left.
    bool Done();
    // One step of the current asset; true when the list is done.
    bool LoadStep(int32_t budgetMs);
    float Progress();
    std::string LoadingName();
    size_t Count() const { return assets.size(); }

    std::vector<std::unique_ptr<tAsset>> assets;
    size_t current = 0;
    double slowestMs = 0;
    std::string slowestName;
};

// Steps of 64 ms until the list is done or the budget is spent; true when done.
bool LoadListFor(tAssetList& list, int32_t budgetMs);
void LoadListWhole(tAssetList& list);
double SlowestStep(const tAssetList& list);

// A list of assets loaded as one.
class tAssetGroup : public tAsset {
public:
    explicit tAssetGroup(const std::string& assetName);
    bool LoadStep(int32_t budgetMs) override;
    float Progress() override;
    bool IsLoaded() override;
    tAssetList list;
};
