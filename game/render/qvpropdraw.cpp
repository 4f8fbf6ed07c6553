/*
 * Keeps the race's props drawn on the track picture through one canvas, whose slots hold the
 * movable props first and the baked instances after them. Setup loads the models, sizes the slots
 * and draws each once; Update then redraws just the slots whose pose or frame changed and returns
 * the rectangles the canvas noted. The canvas calls back into Cast for where a slot will land and
 * into DrawLayer for its pixels, so those two must agree on slot numbers and size.
 */
#include "game/render/qvpropdraw.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/resources/vev3d.h"
#include "game/render/qvcarlight.h"
#include "game/sim/qvliveprops.h"
#include "game/track/qvracetrack.h"
#include "game/track/qvtrackmemory.h"
#include "platform/pc/dos.h"

namespace {

// A prop is drawn again once it has moved this far (world units) or turned this much.
constexpr float kMoveStep = 0.25f, kTurnStep = 0.002f;

// Null stands for a kind that is not drawn: a name that does not join, no file, no voxels or a
// failed load. Just the failed load is logged.
std::unique_ptr<tSplatModel> KindModel(const tKindDef& kind, const std::string& assetPrefix) {
    std::string path;
    if (!pc::dos::JoinConfined("props", kind.model + ".v3d", path)) return nullptr;
    path = assetPrefix + path;
    if (!FileExists(path)) return nullptr;
    try {
        tV3DModel m;
        m.LoadFromFile(path);
        std::unique_ptr<tSplatModel> model = BuildSplatModel(CarBodyVolume(m, m.materials));
        if (model->VoxelCount(0) == 0) return nullptr;
        return model;
    } catch (const Exception& e) {
        Warn(Format("props: the model of kind %s is not drawn: %s", {kind.name, std::string(e.what())}));
        return nullptr;
    }
}

}  // namespace

void tPropDrawing::Setup(const tRaceTrack& track, const std::string& assetPrefix) {
    // Clearing first takes an earlier track's props off its picture while the old canvas still
    // exists.
    Clear();
    track_ = &track;
    models_.clear();
    for (const tKindDef& k : PropKinds()) models_.push_back(KindModel(k, assetPrefix));
    tPage* picture = track.Picture();
    live_ = std::min(PropCount(), kMaxProps);
    drawn_.assign(size_t(live_), tDrawn{});
    // Without a picture no canvas is made, and Update then returns an empty list.
    if (!picture) return;
    // The baked props came with the track's load; a track loaded another way loads its own.
    const tTrackLoad* load = FindTrackSlot(&track);
    baked_ = load ? load->BakedProps() : nullptr;
    if (!load) {
        tBakedPropsLoad own(track.BasePath(), BakedCastSeed(track.Name()));
        while (!own.Step()) {
        }
        ownBaked_ = own.Take();
        baked_ = ownBaked_.get();
    }
    if (baked_) {
        baked_->RestartClips();
        baked_->Place(*picture);
    }
    // The canvas takes 256 slots at most, so 20 movable props leave room for 236 baked ones.
    const int32_t bakedCount = baked_ ? std::min(baked_->InstanceCount(), 256 - live_) : 0;
    const int32_t count = live_ + bakedCount;
    if (count == 0) return;
    canvas_ = std::make_unique<tPropCanvas>(
        *picture, [this](int32_t s, int32_t layer, const tPropDraw& d) { return DrawLayer(s, layer, d); },
        [this](int32_t s) { return Cast(s); }, count, 256);
    canvas_->SetShadow([this](int32_t s, int32_t x, int32_t y, uint32_t& pixel) {
        return s >= live_ && baked_->ShadowPixel(s - live_, x, y, pixel);
    });
    for (int32_t i = live_; i < count; i++) {
        const tRect r = baked_->Instance(i - live_).rect;
        canvas_->SizeLayer(i, r.w, r.h);
    }
    // The baked props are drawn before the movable ones, which therefore land on top.
    for (int32_t i = live_; i < count; i++) canvas_->Redraw(Cast(i), {i});
    for (int32_t i = 0; i < live_; i++) {
        const tSplatModel* model = size_t(Prop(i).kind) < models_.size() ? models_[size_t(Prop(i).kind)].get() : nullptr;
        // The same side as Cast's square, so the slot's buffer fits its rectangle; change both
        // together.
        const int32_t e = model ? SplatExtent(model, 1, ViewTimes(M4Identity())) + 2 : 0;
        canvas_->SizeLayer(i, e, e);
    }
    for (int32_t i = 0; i < live_; i++) {
        drawn_[size_t(i)] = {Prop(i).position, Prop(i).rotation};
        canvas_->Redraw(Cast(i), {i});
    }
    // The first draws are not reported as changes by the next Update.
    canvas_->ClearDirty();
}

// The canvas goes before the baked props because its callbacks read them.
void tPropDrawing::Clear() {
    if (canvas_) canvas_->HideAll();
    canvas_.reset();
    baked_ = nullptr;
    ownBaked_.reset();
    live_ = 0;
    models_.clear();
    drawn_.clear();
    track_ = nullptr;
}

tPropDrawing::~tPropDrawing() { Clear(); }

M4 tPropDrawing::ViewOf(int32_t slot) const {
    const tLiveProp& p = Prop(slot);
    M4 view = ViewTimes(QuatToM4(p.rotation));
    PlaceInView(view, p.position, tCarCamera{0, 0, track_});
    return view;
}

tRect tPropDrawing::Cast(int32_t slot) const {
    if (slot >= live_) return baked_->FrameRect(slot - live_);
    const tLiveProp& p = Prop(slot);
    const tSplatModel* model = size_t(p.kind) < models_.size() ? models_[size_t(p.kind)].get() : nullptr;
    if (!model) return tRect{};
    const M4 view = ViewOf(slot);
    const int32_t e = SplatExtent(model, 1, ViewTimes(M4Identity())) + 2;
    // The square is centred on the rounded picture point: x 100.4 with e 21 gives 100 - 10 = 90,
    // covering 90 to 110.
    return tRect{int32_t(std::lround(view.m[3])) - e / 2, int32_t(std::lround(view.m[7])) - e / 2, e, e};
}

tRect tPropDrawing::DrawLayer(int32_t slot, int32_t layer, const tPropDraw& draw) const {
    if (slot >= live_) return baked_->DrawLayer(slot - live_, layer, draw);
    if (layer != plBody) return tRect{};
    const tLiveProp& p = Prop(slot);
    const tSplatModel* model = size_t(p.kind) < models_.size() ? models_[size_t(p.kind)].get() : nullptr;
    if (!model) return tRect{};
    // The ground is saved only inside the slot's bounds, so a pixel drawn outside them would stay
    // behind after the erase.
    tRect clip = RectIntersection(draw.clip, canvas_->Slot(slot).Bounds());
    if (RectEmpty(clip)) return tRect{};
    const tCarCamera camera{0, 0, track_};
    SplatBegin(tSplatTarget{draw.page, 0, 0, clip, true}, ViewOf(slot), RaceViewPlane(camera));
    SplatDraw(model, false, 0, 1);
    return SplatEnd();
}

const std::vector<tRect>& tPropDrawing::Update(double raceSeconds, const std::vector<tRect>& knocks) {
    changed_.clear();
    if (!canvas_) return changed_;
    if (baked_) {
        baked_->SetClock(raceSeconds);
        std::vector<int32_t> redraw = baked_->Advance();
        for (const tRect& k : knocks)
            for (int32_t i : baked_->Knock(k)) redraw.push_back(i);
        // An instance that both advanced and was knocked is listed twice; it is redrawn once.
        std::sort(redraw.begin(), redraw.end());
        redraw.erase(std::unique(redraw.begin(), redraw.end()), redraw.end());
        for (int32_t i : redraw)
            if (live_ + i < canvas_->SlotCount()) canvas_->Redraw(Cast(live_ + i), {live_ + i});
    }
    const int32_t count = std::min(int32_t(drawn_.size()), PropCount());
    for (int32_t i = 0; i < count; i++) {
        const tLiveProp& p = Prop(i);
        tDrawn& d = drawn_[size_t(i)];
        const float dx = p.position.x - d.position.x, dy = p.position.y - d.position.y, dz = p.position.z - d.position.z;
        const float turn = std::fabs(p.rotation.w - d.rotation.w) + std::fabs(p.rotation.x - d.rotation.x) +
                           std::fabs(p.rotation.y - d.rotation.y) + std::fabs(p.rotation.z - d.rotation.z);
        // The compare is with the pose last drawn, not the last update's, so slow movement adds
        // up: at 0.1 a call the third call, 0.3 away, redraws.
        if (dx * dx + dy * dy + dz * dz < kMoveStep * kMoveStep && turn < kTurnStep) continue;
        d = {p.position, p.rotation};
        canvas_->Redraw(Cast(i), {i});
    }
    // The list is copied before the canvas forgets it; the returned reference holds until the next
    // Update.
    changed_ = canvas_->Dirty();
    canvas_->ClearDirty();
    return changed_;
}
