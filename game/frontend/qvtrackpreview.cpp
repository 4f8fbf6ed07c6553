/*
 * Supplies track pictures through the resource store, in the sizes the game's pages ask for.
 * LoadTrackPreview registers a track and requires its entry; the store then works through
 * tTrackViewFactory, whose assets read the stored picture or shrink a copy from it, and
 * PreviewPage hands out the finished page. The name table gTracks ties it together: a track's
 * place in it is its resource index. HalvedPreview stands apart and reads the file without the
 * store.
 */
#include "game/frontend/qvtrackpreview.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/video/vefont.h"
#include "game/frontend/qvtrackpanel.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"

namespace {

// The order is that of the size numbers, because PreviewSizeOf indexes the table with them; the
// preview size must stay last, as it is the upper limit there.
const tPreviewSize kSizes[4] = {
    {"score", 120, 70}, {"round", 142, 83}, {"picker", 236, 138}, {"preview", 236, 138}};

// A name's place is the index of its resources, so names are only added at the end and go all
// together in ForgetPreviews.
std::vector<std::string> gTracks;

std::string StoredPath(const std::string& track) { return ResPath("previews\\" + track + ".p37"); }

// Describes one picture by track index and size: the index finds the name in gTracks, and the key
// is the size number.
class tTrackViewFactory : public tResFactory {
public:
    tTrackViewFactory() : tResFactory("view", kPreviewTracks) {}
    std::string ResourceName(int32_t index, int32_t key) override {
        return TrackAt(index) + " " + PreviewSizeOf(static_cast<uint8_t>(key)).name;
    }
    int64_t ResourceSize(int32_t index, int32_t key) override {
        (void)index;
        int32_t w = 0, h = 0;
        PreviewPixels(static_cast<uint8_t>(key), w, h);
        // Four bytes a pixel, so the stored size counts 236 x 138 x 4 = 130272 bytes.
        return int64_t(w) * h * 4;
    }
    std::unique_ptr<tAsset> MakeAsset(int32_t index, int32_t key) override {
        return std::make_unique<tTrackViewAsset>(TrackAt(index), index, static_cast<uint8_t>(key));
    }
    // The page goes to the store; the asset keeps none.
    std::unique_ptr<tResObject> TakeResult(tAsset& asset) override {
        // The cast holds because MakeAsset makes no other type of asset.
        return MakeResObject(static_cast<tTrackViewAsset&>(asset).TakePage());
    }
    // A shrunk copy is made from the stored picture of the same track.
    tResRefs Dependencies(int32_t index, int32_t key) override {
        // The stored picture comes from its file and must not depend on itself. For the other
        // sizes, the dependency below is what lets LoadStep expect the stored picture to be in.
        if (key == psPreview) return {};
        return {tResRef{kViewKind, index, psPreview}};
    }

private:
    // An index outside the table gives "?" instead of reading past its end.
    static std::string TrackAt(int32_t index) {
        return index >= 0 && index < static_cast<int32_t>(gTracks.size()) ? gTracks[static_cast<size_t>(index)] : "?";
    }
};

// The cast gives null for an entry that holds nothing as well as for one that holds something
// else, so callers need to test only the page.
const tPage* EntryPage(tResEntry* entry) {
    auto* held = dynamic_cast<tResOf<tPage>*>(PeekEntry(entry));
    return held ? held->value.get() : nullptr;
}

}  // namespace

const tPreviewSize& PreviewSizeOf(uint8_t size) { return kSizes[std::min<uint8_t>(size, psPreview)]; }

uint8_t ServedPreviewSize(uint8_t size) {
    const tPreviewSize& s = PreviewSizeOf(size);
    double scale = std::max(double(s.width) / kPreviewWidth, double(s.height) / kPreviewHeight);
    // The picker's size equals the stored one, so its scale is 1 and both share a single entry.
    // The score and round sizes stay below 1 and get copies of their own.
    return scale >= 1 ? static_cast<uint8_t>(psPreview) : size;
}

void PreviewPixels(uint8_t size, int32_t& width, int32_t& height) {
    uint8_t served = ServedPreviewSize(size);
    if (served == psPreview) {
        width = kPreviewWidth;
        height = kPreviewHeight;
        return;
    }
    const tPreviewSize& s = PreviewSizeOf(served);
    // The larger of the two ratios keeps the picture's proportions while covering the place in
    // both directions. For the round size, 142 / 236 is just above 83 / 138, and the result is 142
    // x 83.
    double scale = std::max(double(s.width) / kPreviewWidth, double(s.height) / kPreviewHeight);
    width = static_cast<int32_t>(std::lround(kPreviewWidth * scale));
    height = static_cast<int32_t>(std::lround(kPreviewHeight * scale));
}

int32_t FindPreviewIndex(const std::string& track) {
    auto it = std::find(gTracks.begin(), gTracks.end(), track);
    return it == gTracks.end() ? -1 : static_cast<int32_t>(it - gTracks.begin());
}

int32_t PreviewIndex(const std::string& track) {
    int32_t index = FindPreviewIndex(track);
    if (index >= 0) return index;
    // The limit is tested after the search, so tracks already in a full table still get their
    // index.
    if (static_cast<int32_t>(gTracks.size()) >= kPreviewTracks)
        ErrorF("More than %d tracks with previews: no room for %s", {kPreviewTracks, track});
    gTracks.push_back(track);
    return static_cast<int32_t>(gTracks.size()) - 1;
}

bool LoadTrackPreview(tResourceSet& set, const std::string& track, uint8_t size, tResEntry*& handle, uint8_t level) {
    // Cleared first, so a caller does not keep an old handle when the answer is false.
    handle = nullptr;
    // Tested before PreviewIndex, so a track without a level file does not use up one of the 32
    // places.
    if (!FileExists(ResPath("tracks\\" + track + ".lvl"))) return false;
    tResourceStore* store = ResourceStore();
    Assert(store != nullptr, "previews: no resource store");
    if (!store->KindDefined(kViewKind)) store->DefineKind(kViewKind, std::make_unique<tTrackViewFactory>(), kPreviewTracks);
    // The size is turned into the served one here and in PreviewPage alike; with different keys
    // the two would speak of different entries.
    handle = set.Require(kViewKind, PreviewIndex(track), ServedPreviewSize(size), level);
    return true;
}

const tPage* PreviewPage(const std::string& track, uint8_t size) {
    int32_t index = FindPreviewIndex(track);
    tResourceStore* store = ResourceStore();
    if (index < 0 || !store || !store->KindDefined(kViewKind)) return nullptr;
    tResEntry* entry = store->Get(kViewKind, index, ServedPreviewSize(size));
    if (entry->state != rsIn) {
        // Loaded at once through a set of its own; the store keeps the page after it goes.
        tResourceSet now(*store, "preview now");
        now.Require0(kViewKind, index, ServedPreviewSize(size));
        now.LoadNow(0);
    }
    // Read only after the load above, and still null when that left no page in the entry.
    return EntryPage(entry);
}

std::unique_ptr<tPage> MadeUpPreview(const std::string& track) {
    auto page = tPage::CreateSize(kPreviewWidth, kPreviewHeight, true);
    tDrawContext c = InitDrawContext(*page, dmBlend);
    const tFont& font = MenuFont();
    std::string title = UntaggedText(TrackTitle(track));
    int32_t w = TextExtent(&font, title).w;
    // The height of a capital H stands for the line, so the letters are centred rather than the
    // font's line box. With a height of 10 and an offset of 3, y is 64 - 3 = 61 and the letters
    // cover rows 64 to 73 of 138.
    int32_t capitals = font.glyphs['H'].rect.h, top = font.glyphs['H'].yOffset;
    DrawText(c, font, MakeRGBA(255, 255, 255), title, (kPreviewWidth - w) / 2,
             (kPreviewHeight - capitals) / 2 - top);
    return page;
}

// The file is read whole at each call. A missing file gives null without a word, while an
// unreadable one or a wrong size is logged first, so the caller goes on without a picture in all
// three cases.
std::unique_ptr<tPage> HalvedPreview(const std::string& track) {
    std::string path = StoredPath(track);
    if (!FileExists(path)) return nullptr;
    std::unique_ptr<tPage> full;
    try {
        auto asset = std::make_unique<tPictureAsset>(path, false);
        LoadAssetWhole(*asset);
        full = asset->TakePage();
    } catch (const Exception& e) {
        Warn("changes: " + path + " cannot be read (" + e.Message() + "); its rows stay blank");
        return nullptr;
    }
    if (full->width != kPreviewWidth || full->height != kPreviewHeight) {
        Warn(Format("changes: %s is %dx%d, and a preview is %dx%d; its rows stay blank",
                    {path, int32_t(full->width), int32_t(full->height), kPreviewWidth, kPreviewHeight}));
        return nullptr;
    }
    // The size was checked above, so half of it is 118 x 69.
    return full->HalfSize();
}

void ForgetPreviews() {
    tResourceStore* store = ResourceStore();
    if (store && store->KindDefined(kViewKind)) store->RedefineKind(kViewKind);
    // Indexes start again at 0 after this. The kind is renewed too, since a page kept under an old
    // index would otherwise appear for another track.
    gTracks.clear();
}

// ---- the asset ----

tTrackViewAsset::tTrackViewAsset(const std::string& track, int32_t index, uint8_t size)
    : tAsset(track + " " + PreviewSizeOf(size).name, 1.0f), track_(track), index_(index), size_(size) {}

// Answers true when the page is ready and false when another step is needed. Shrinking is done in
// a single step whatever the budget; only reading the stored file is spread over several.
bool tTrackViewAsset::LoadStep(int32_t budgetMs) {
    if (done_) return true;
    if (size_ != psPreview) {
        const tPage* stored = nullptr;
        tResourceStore* store = ResourceStore();
        if (store && store->KindDefined(kViewKind)) {
            tResEntry* entry = store->Get(kViewKind, index_, psPreview);
            // An entry that is not fully in counts as missing, and the shrink is then refused with
            // an error.
            if (entry->state == rsIn) stored = EntryPage(entry);
        }
        if (!stored) RaiseValueErrorF("%s has no preview to shrink", {track_});
        int32_t w = 0, h = 0;
        PreviewPixels(size_, w, h);
        page_ = stored->Fitted(w, h);
        done_ = loaded = true;
        return true;
    }
    // Neither a reader nor a page means that this is the first step. Without a file both stay
    // empty, and the made-up picture is used further down.
    if (!picture_ && !page_) {
        std::string path = StoredPath(track_);
        if (FileExists(path)) picture_ = std::make_unique<tPictureAsset>(path, true);
    }
    if (picture_) {
        // The reader is kept in picture_ so that the next step goes on where this one stopped.
        if (!picture_->LoadStep(budgetMs)) return false;
        page_ = picture_->TakePage();
        picture_.reset();
        if (page_ && (page_->width != kPreviewWidth || page_->height != kPreviewHeight)) {
            Warn(Format("previews: %s is %dx%d, not %dx%d; it is left out",
                        {StoredPath(track_), int32_t(page_->width), int32_t(page_->height), kPreviewWidth,
                         kPreviewHeight}));
            // Dropping a page of the wrong size sends the code on to the made-up picture, so what
            // is stored has the size PreviewPixels and ResourceSize state.
            page_.reset();
        }
    }
    if (!page_) {
        page_ = MadeUpPreview(track_);
        Info("previews: " + track_ + " has none; its name is shown");
    }
    done_ = loaded = true;
    return true;
}

float tTrackViewAsset::Progress() {
    if (done_) return 1;
    if (picture_) return picture_->Progress();
    return 0;
}
