/*
 * Loads a scenery in small steps and then composes it into an opaque page for each frame. Open
 * sets up an asset list, LoadStep works through it and takes the finished scenery out, and Compose
 * has nothing to draw before that. Between calls the view holds either the list or the scenery,
 * never both.
 */
#include "game/frontend/qvsceneryview.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/video/vegraph32.h"
#include "game/shell/qvconfigfile.h"
#include "game/track/qvscenery.h"

tSceneryView::tSceneryView() = default;
tSceneryView::~tSceneryView() = default;

void tSceneryView::Open(const std::string& name) {
    // A name whose load failed or whose folder had no "s.ini" holds neither pointer, so opening it
    // again makes a new attempt.
    if (name == name_ && (scenery_ || list_)) return;
    Close();
    name_ = name;
    if (name.empty()) return;
    // Names from the package stay inside the scenery folder.
    const std::string folder = ContentPath(ResPath("scenery"), name);
    if (!FileExists(JoinPath(folder, "s.ini"))) return;
    list_ = std::make_unique<tAssetList>();
    list_->Add(std::make_unique<tSceneryAsset>(folder));
}

void tSceneryView::Close() {
    name_.clear();
    list_.reset();
    scenery_.reset();
    page_.reset();
}

bool tSceneryView::LoadStep(const std::string& page, int32_t budgetMs) {
    if (!list_) return scenery_ != nullptr;
    try {
        if (!LoadListFor(*list_, budgetMs)) return false;
        scenery_ = static_cast<tSceneryAsset&>(*list_->assets[0]).Take();
    } catch (const tValueError& e) {
        Warn(page + ": " + e.Message() + "; the page stands on its backdrop");
    }
    // Dropped after a failure too, so Loading turns false and later calls do no more work.
    list_.reset();
    return scenery_ != nullptr;
}

const tPage* tSceneryView::Compose(double seconds) {
    if (!scenery_) return nullptr;
    const tPage& picture = scenery_->Picture();
    if (!page_ || page_->width != picture.width || page_->height != picture.height)
        page_ = tPage::CreateCleared(picture.width, picture.height);
    // The fresh copy wipes the props of the frame before and restores the depth in alpha that the
    // last loop overwrote.
    for (int32_t y = 0; y < picture.height; y++) std::copy_n(picture.Row(y), picture.width, page_->Row(y));
    // The props sort against the picture by the depth in its alpha, which the page then shows opaque.
    scenery_->DrawBakedProps(*page_, seconds);
    scenery_->DrawSceneryStanding(*page_, seconds);
    for (int32_t y = 0; y < page_->height; y++) {
        uint32_t* row = page_->Row(y);
        for (int32_t x = 0; x < page_->width; x++) row[x] |= 0xFF000000u;
    }
    return page_.get();
}
