/*
 * Builds a small face picture from tiles and animates it. Create reads the roster ini, checks that
 * the sheets are tall enough for the names listed, and starts a clip player at a random point.
 * After that Advance turns elapsed time into player ticks, the setters choose mood, outfit and
 * medal, and CurrentFrame recomposes the face only when frame, outfit or medal differs from the
 * last composed one. It returns the same page each time, so the pixels change under a caller that
 * keeps the reference.
 */
#include "engine/resources/veportrait.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/video/vep37.h"

namespace {

std::string Value(const tIniKeyMap& ini, const std::string& key) {
    auto it = ini.find(key);
    return it == ini.end() ? std::string() : it->second;
}

// Text that is no number, holds a $ or falls outside 32 bits gives 0, which Create then refuses as
// a cell size or rate.
int32_t WholeOrZero(const std::string& s) {
    int64_t v = 0;
    if (!TryStrToInt64(s, v) || s.find('$') != std::string::npos || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int32_t>(v);
}

// A sheet named by the roster file, inside the file's folder.
std::unique_ptr<tPage> LoadSheet(const std::string& iniFile, const std::string& name) {
    return LoadP37File(ContentPath(ExtractFilePath(iniFile), name));
}

}  // namespace

std::unique_ptr<tPortrait> tPortrait::Create(const std::string& iniFile, const std::string& driverId) {
    tIniKeyMap ini = tINIReader::LoadKeyMap(iniFile);
    std::unique_ptr<tPortrait> p(new tPortrait());
    p->frames_ = SplitWords(Value(ini, "portrait:frames"));
    p->outfits_ = SplitWords(Value(ini, "portrait:outfits"));
    p->medals_ = SplitWords(Value(ini, "portrait:medals"));
    std::string sheet = Value(ini, "driver." + LowerCase(driverId) + ":sheet");
    std::string medalSheet = Value(ini, "portrait:medalsheet");
    if (p->frames_.empty()) Error("portrait: ini names no frames");
    if (sheet.empty()) Error("portrait: " + iniFile + " has no [driver." + driverId + "] sheet");
    if (!p->medals_.empty() && medalSheet.empty()) Error("portrait: " + iniFile + " names no medalsheet");
    p->clips_ = tAnimClips::Create(ini, iniFile, p->frames_, "");
    p->cell_ = WholeOrZero(Value(ini, "portrait:cell"));
    p->fps_ = WholeOrZero(Value(ini, "portrait:fps"));
    if (p->cell_ <= 0) Error("portrait: ini gives no cell size");
    if (p->fps_ <= 0) Error("portrait: ini gives no fps");
    p->sheet_ = LoadSheet(iniFile, sheet);
    int32_t frames = static_cast<int32_t>(p->frames_.size()), outfits = static_cast<int32_t>(p->outfits_.size());
    // Frames and outfits share one sheet, one cell of height each: 10 frames and 2 outfits at cell
    // 64 need 768 rows.
    if ((frames + outfits) * p->cell_ > p->sheet_->height)
        ErrorF("portrait: %s holds %d tiles, the ini names %d frames and %d outfits",
               {sheet, p->sheet_->height / p->cell_, frames, outfits});
    if (!medalSheet.empty()) {
        p->medalSheet_ = LoadSheet(iniFile, medalSheet);
        int32_t medals = static_cast<int32_t>(p->medals_.size());
        if (medals * p->cell_ > p->medalSheet_->height)
            ErrorF("portrait: %s holds %d tiles, the ini names %d medals", {medalSheet, p->medalSheet_->height / p->cell_, medals});
    }
    p->face_ = tPage::CreateSize(p->cell_, p->cell_, false);
    p->face_->Clear(RGBAClear());
    // A roster without these gestures is accepted and keeps a negative index here, whereas
    // PlayGesture raises.
    p->lookLeft_ = p->clips_->FindGesture("look_left");
    p->lookRight_ = p->clips_->FindGesture("look_right");
    p->player_ = std::make_unique<tClipPlayer>(*p->clips_, [](int32_t n) { return RandomInt(n); });
    p->SetMood("idle");
    // Faces shown side by side do not blink together.
    int32_t ticks = RandomInt(10 * p->fps_);
    for (int32_t i = 0; i < ticks; i++) p->Advance(1.0 / p->fps_);
    // A start offset within one frame period, so portraits with the same rate do not all change
    // frame at the same moment.
    p->accumulator_ = RandomInt(1000) / (p->fps_ * 1000.0);
    return p;
}

void tPortrait::SetMood(const std::string& name) {
    int32_t m = clips_->FindMood(name);
    if (m < 0) Error("portrait: no mood \"" + name + "\"");
    player_->SetMood(m);
}

void tPortrait::PlayGesture(const std::string& name) {
    int32_t g = clips_->FindGesture(name);
    if (g < 0) Error("portrait: no gesture \"" + name + "\"");
    player_->PlayGesture(g);
}

void tPortrait::SetOutfit(int32_t index) { outfit_ = index >= 0 && index < OutfitCount() ? index : -1; }

void tPortrait::SetMedal(int32_t index) {
    // Without a medal sheet the medal stays -1, so Compose does not reach for a null page.
    medal_ = medalSheet_ && index >= 0 && index < static_cast<int32_t>(medals_.size()) ? index : -1;
}

std::string tPortrait::OutfitName(int32_t i) const {
    return i >= 0 && i < OutfitCount() ? outfits_[static_cast<size_t>(i)] : std::string("none");
}

int32_t tPortrait::FindOutfit(const std::string& name) const {
    auto at = std::find(outfits_.begin(), outfits_.end(), name);
    return at == outfits_.end() ? -1 : static_cast<int32_t>(at - outfits_.begin());
}

bool tPortrait::Advance(double seconds) {
    double period = 1.0 / fps_;
    // Time beyond four periods is dropped: at 10 fps a two second stall gives at most four ticks,
    // not twenty.
    accumulator_ = std::min(accumulator_ + seconds, 4 * period);
    int32_t before = player_->FrameAt();
    while (accumulator_ >= period) {
        accumulator_ -= period;
        player_->Tick();
    }
    return player_->FrameAt() != before;
}

void tPortrait::DrawTile(const tPage& sheet, int32_t tile) {
    int32_t w = std::min<int32_t>(cell_, sheet.width);
    for (int32_t y = 0; y < cell_; y++) {
        int32_t sy = tile * cell_ + y;
        if (sy >= sheet.height) break;
        const uint32_t* src = sheet.Row(sy);
        uint32_t* dst = face_->Row(y);
        for (int32_t x = 0; x < w; x++) {
            uint32_t s = src[x], sa = s >> 24;
            // Layers replace, they do not blend: a source pixel wins when it is not fully
            // transparent and at least as opaque as what is there. Alpha 128 over 255 is ignored,
            // 255 over 128 is taken.
            if (sa > 0 && (dst[x] >> 24) <= sa) dst[x] = s;
        }
    }
}

void tPortrait::Compose() {
    face_->Clear(RGBAClear());
    DrawTile(*sheet_, player_->FrameAt());
    // Outfit tiles follow the frames on the sheet, so with 10 frames outfit 1 is tile 11.
    if (outfit_ >= 0) DrawTile(*sheet_, static_cast<int32_t>(frames_.size()) + outfit_);
    if (medal_ >= 0) DrawTile(*medalSheet_, medal_);
    // Partial alpha matters only for the contest between layers in DrawTile, so it is made solid
    // after the last one.
    for (size_t i = 0; i < face_->PixelCount(); i++)
        if (face_->pixels[i] >> 24) face_->pixels[i] |= 0xFF000000u;
    version_++;
}

const tPage& tPortrait::CurrentFrame() {
    int32_t frame = player_->FrameAt();
    if (frame != lastFrame_ || outfit_ != lastOutfit_ || medal_ != lastMedal_) {
        Compose();
        lastFrame_ = frame;
        lastOutfit_ = outfit_;
        lastMedal_ = medal_;
    }
    return *face_;
}
