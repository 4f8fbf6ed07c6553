// Track previews as loadable resources: the stored picture "previews\<track>.p37" (236 x 138)
// and copies shrunk from it for the smaller places a track is shown in, as the store's kind
// "view" (one index per track, in order of first use, at most 32; one key per size). A track
// without a stored picture, or with one of another size, gets a made-up black picture with its
// title. Also the halved preview the changes page shows. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/resources/veresources.h"
#include "engine/video/vegraph32.h"

inline constexpr int32_t kViewKind = 10;
inline constexpr int32_t kPreviewTracks = 32;
inline constexpr int32_t kPreviewWidth = 236;
inline constexpr int32_t kPreviewHeight = 138;

struct tPreviewSize {
    const char* name;
    int32_t width, height;
};
// Sizes 0..3 (score, round, picker, preview); any other is the preview size.
const tPreviewSize& PreviewSizeOf(uint8_t size);
// The size whose picture serves a size: the stored one when the size is not smaller.
uint8_t ServedPreviewSize(uint8_t size);
// The pixels of a size's picture: the stored size, or round(236 s) x round(138 s).
void PreviewPixels(uint8_t size, int32_t& width, int32_t& height);

// The track's index in the preview table, given on first use; a 33rd track is the error
// "More than 32 tracks with previews: no room for <track>".
int32_t PreviewIndex(const std::string& track);
// The index, or -1 for a track never registered.
int32_t FindPreviewIndex(const std::string& track);

// When the track's level is there: the kind defined (on first use), the track registered and
// its served size's entry required in the set at the level; false (no handle) when it is not.
bool LoadTrackPreview(tResourceSet& set, const std::string& track, uint8_t size, tResEntry*& handle, uint8_t level);
// The page of a registered track's size (loaded at once when it is not yet); none for a track
// not in the table.
const tPage* PreviewPage(const std::string& track, uint8_t size);

// The made-up picture: opaque black with the title in white in the menu font, centred.
std::unique_ptr<tPage> MadeUpPreview(const std::string& track);

// The changes page's picture of a track: its stored preview halved; none when the file is
// missing, and none with a warning naming the file and both sizes when it is not 236 x 138.
std::unique_ptr<tPage> HalvedPreview(const std::string& track);

// Lets the table and the kind go (tests; the store must hold none of the entries).
void ForgetPreviews();

class tTrackViewAsset : public tAsset {
public:
    tTrackViewAsset(const std::string& track, int32_t index, uint8_t size);
    bool LoadStep(int32_t budgetMs) override;
    float Progress() override;
    bool IsLoaded() override { return done_; }
    std::unique_ptr<tPage> TakePage() { return std::move(page_); }

private:
    std::string track_;
    int32_t index_;
    uint8_t size_;
    std::unique_ptr<tPictureAsset> picture_;
    std::unique_ptr<tPage> page_;
    bool done_ = false;
};
