/*
 * Loads a track's pre-drawn props, runs their animation clips from a clock and draws the frame
 * each one shows. tBakedPropsLoad::Step decodes the two atlases, one of bodies and one of shadows,
 * and hands them to Read, which checks every frame against them. Place then records the picture's
 * top bytes under each instance, which the shadows in DrawLayer depend on. After that each
 * SetClock allows one Advance, which moves the clips and tells which instances changed; FrameRect
 * and DrawLayer work from the frame it leaves in each instance.
 */
#include "game/track/qvbakedprops.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <climits>
#include <map>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veinifile.h"
#include "engine/core/vemaths.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "engine/video/vej37.h"
#include "engine/video/vep37.h"
#include "game/render/qvpropcanvas.h"

namespace {

const char* const kFrameForm = "\"bx,by,bw,bh @ox,oy  sx,sy,sw,sh @ox,oy\"";

// Refuses empty text, text not ending in a digit and values past 32 bits; out is written only on
// success.
bool Whole(const std::string& text, int32_t& out) {
    int64_t v = 0;
    const std::string t = Trim(text);
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t.back()))) || !TryStrToInt64(t, v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

// Empty parts are kept, so "1,2,3," gives four parts and the empty last one is then refused by
// Whole.
tStrings Split(const std::string& text, char at) {
    tStrings parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(at, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// "x,y,w,h" and "@ox,oy".
bool ParseRectAt(const std::string& rect, const std::string& at, int32_t out[6]) {
    tStrings r = Split(rect, ',');
    if (r.size() != 4 || at.size() < 2 || at[0] != '@') return false;
    tStrings o = Split(at.substr(1), ',');
    if (o.size() != 2) return false;
    for (size_t i = 0; i < 4; i++)
        if (!Whole(r[i], out[i])) return false;
    if (!Whole(o[0], out[4]) || !Whole(o[1], out[5])) return false;
    // A size of 0 is allowed and means the frame has no body or no shadow. Offsets may be negative
    // here; Read tests where they lead.
    return out[2] >= 0 && out[3] >= 0;
}

std::string Value(const tIniKeyMap& ini, const std::string& section, const std::string& key) {
    auto it = ini.find(section + ":" + key);
    return it == ini.end() ? std::string() : it->second;
}

// Tells a missing key from an empty one, which Value gives back alike.
bool Has(const tIniKeyMap& ini, const std::string& section, const std::string& key) {
    return ini.count(section + ":" + key) != 0;
}

}  // namespace

// "0,0,32,40 @2,3 64,0,30,12 @4,30" is a 32 by 40 body at the atlas's corner, drawn 2 right of and
// 3 below its instance's corner, then the shadow likewise. The words are split at spaces, so none
// may stand after a comma.
bool ParseBakedFrame(const std::string& text, tBakedFrame& frame) {
    tStrings w = SplitWords(text);
    if (w.size() != 4) return false;
    int32_t b[6], s[6];
    if (!ParseRectAt(w[0], w[1], b) || !ParseRectAt(w[2], w[3], s)) return false;
    frame = tBakedFrame{b[0], b[1], b[2], b[3], b[4], b[5], s[0], s[1], s[2], s[3], s[4], s[5]};
    return true;
}

tBakedProps::~tBakedProps() = default;

// Takes over both atlases, either of which may be null, and builds kinds, then instances, then the
// cast, each step relying on the one before. Any mistake in the file raises an error naming the
// path, and the half-built set is freed on the way out.
std::unique_ptr<tBakedProps> tBakedProps::Read(const std::string& path, std::unique_ptr<tPage> body,
                                               std::unique_ptr<tPage8> shadow, uint32_t castSeed) {
    // The checks below go on to use what they tested, such as k->second, so this has to raise and
    // not return.
    auto fail = [&](const std::string& message) { Error("baked props: " + path + ": " + message); };
    auto p = std::unique_ptr<tBakedProps>(new tBakedProps());
    p->name_ = path;
    p->body_ = std::move(body);
    p->shadow_ = std::move(shadow);
    const tIniKeyMap ini = tINIReader::LoadKeyMap(path);
    // [anim]
    if (!Whole(Value(ini, "anim", "fps"), p->fps_) || p->fps_ <= 0) fail("[anim] fps wants a whole number of ticks a second");
    p->patches_ = Trim(Value(ini, "anim", "patches")) == "1";
    // The kinds: every section with frames.
    std::map<std::string, int32_t> kindOf;
    tStrings sections;
    for (const auto& [key, value] : ini) {
        size_t colon = key.find(':');
        if (colon == std::string::npos) continue;
        std::string s = key.substr(0, colon);
        // Comparing with the last name alone is enough only while a section's keys follow one
        // another in the map.
        if (sections.empty() || sections.back() != s) sections.push_back(s);
    }
    for (const std::string& s : sections) {
        if (!Has(ini, s, "frames")) continue;
        tBakedKind k;
        k.name = s;
        k.frameNames = SplitWords(Value(ini, s, "frames"));
        if (k.frameNames.empty()) fail("[" + s + "] names no frames");
        k.clips = tAnimClips::Create(ini, path, k.frameNames, s + ".");
        kindOf[s] = int32_t(p->kinds_.size());
        p->kinds_.push_back(std::move(k));
    }
    // The instances, by number.
    std::map<int32_t, std::string> numbered;
    for (const std::string& s : sections) {
        if (!StartsWith(s, "instance.")) continue;
        int32_t n = 0;
        if (!Whole(s.substr(9), n) || n < 0) fail("[" + s + "] wants a number");
        // The number itself is limited, not the count, so gaps in the numbering are allowed.
        if (n >= kMaxBakedInstances) fail(Format("%d instances, more than %d", {n + 1, kMaxBakedInstances}));
        if (numbered.count(n)) fail(Format("instance.%d twice", {n}));
        // Keyed by number, so that instance.2 comes before instance.10, which sorting by section
        // name would turn round. The instances' indexes follow this order.
        numbered[n] = s;
    }
    // A missing atlas counts as 0 by 0, so only frames without pixels in it pass the tests below.
    const int32_t atlasW = p->body_ ? p->body_->width : 0, atlasH = p->body_ ? p->body_->height : 0;
    const int32_t shadeW = p->shadow_ ? p->shadow_->width : 0, shadeH = p->shadow_ ? p->shadow_->height : 0;
    for (const auto& [n, s] : numbered) {
        tBakedInstance in;
        // Lowered before the look-up, so it finds only kinds whose section name stands in lower
        // case in the key map.
        const std::string kind = LowerCase(Trim(Value(ini, s, "kind")));
        auto k = kindOf.find(kind);
        if (k == kindOf.end()) fail("[" + s + "] is a kind with no [section] of frames: " + kind);
        in.kind = k->second;
        int64_t seed = 0;
        const std::string seedText = Trim(Value(ini, s, "seed"));
        // Read as 64 bits because Whole would refuse the upper half of the range, from 2^31 on.
        if (seedText.empty() || !std::isdigit(static_cast<unsigned char>(seedText.back())) || !TryStrToInt64(seedText, seed) || seed < 1 || seed > 0xFFFFFFFFll) fail("[" + s + "] wants a seed, 1 to 2^32-1");
        in.seed = uint32_t(seed);
        const std::string slot = Trim(Value(ini, s, "cast_slot"));
        if (!slot.empty() && (!Whole(slot, in.castSlot) || in.castSlot < 0 || in.castSlot > 128))
            fail("[" + s + "] wants cast_slot from 1 to 128");
        tStrings r = Split(Value(ini, s, "rect"), ',');
        int32_t rv[4] = {};
        bool rectOk = r.size() == 4;
        for (size_t i = 0; rectOk && i < 4; i++) rectOk = Whole(r[i], rv[i]);
        if (!rectOk || rv[2] <= 0 || rv[3] <= 0) fail("[" + s + "] rect wants x,y,w,h on the picture");
        in.rect = tRect{rv[0], rv[1], rv[2], rv[3]};
        // All instances' frames lie in one list. An instance adds exactly one for each frame name
        // of its kind, so a frame number from the clips plus firstFrame finds its entry.
        in.firstFrame = int32_t(p->frames_.size());
        const tBakedKind& kd = p->kinds_[size_t(in.kind)];
        for (int32_t f = 0; f < int32_t(kd.frameNames.size()); f++) {
            const std::string key = Format("f%d", {f});
            tBakedFrame fr;
            if (!Has(ini, s, key)) fail(Format("[instance.%d] f%d wants ", {n, f}) + kFrameForm + ", not \"\"");
            if (!ParseBakedFrame(Value(ini, s, key), fr))
                fail(Format("[%s] f%d wants ", {s, f}) + kFrameForm + ", not \"" + Value(ini, s, key) + "\"");
            // DrawLayer and ShadowPixel index the atlas rows with these numbers and test no
            // further.
            if (fr.bodyX < 0 || fr.bodyY < 0 || fr.bodyX + fr.bodyW > atlasW || fr.bodyY + fr.bodyH > atlasH)
                fail(Format("[%s] f%d %s is past its atlas", {s, f, "body"}));
            if (fr.shadowW > 0 && (fr.shadowX < 0 || fr.shadowY < 0 || fr.shadowX + fr.shadowW > shadeW ||
                                   fr.shadowY + fr.shadowH > shadeH))
                fail(Format("[%s] f%d %s is past its atlas", {s, f, "shadow"}));
            // Frames must stay inside the instance's rect, because Knock and InstancesIn look at
            // that rect alone and the plane covers no more. In a rect 40 high, a body offset by 10
            // may be 30 high; 31 is refused.
            const tRect placedBody{in.rect.x + fr.bodyOffsetX, in.rect.y + fr.bodyOffsetY, fr.bodyW, fr.bodyH};
            const tRect placedShadow{in.rect.x + fr.shadowOffsetX, in.rect.y + fr.shadowOffsetY, fr.shadowW, fr.shadowH};
            if (fr.bodyW > 0 && fr.bodyH > 0 && !RectWithin(placedBody, in.rect))
                fail(Format("[%s] f%d %s is past its instance's rect", {s, f, "body"}));
            if (fr.shadowW > 0 && fr.shadowH > 0 && !RectWithin(placedShadow, in.rect))
                fail(Format("[%s] f%d %s is past its instance's rect", {s, f, "shadow"}));
            p->frames_.push_back(fr);
        }
        p->instances_.push_back(std::move(in));
    }
    // Casts: the kinds of slot 1, shuffled, one a slot.
    std::vector<int32_t> cast;
    int32_t highest = 0;
    // Slot 1 supplies the list of kinds in the cast, and the highest slot number says how many of
    // them will appear.
    for (const tBakedInstance& in : p->instances_) {
        highest = std::max(highest, in.castSlot);
        if (in.castSlot != 1) continue;
        if (std::find(cast.begin(), cast.end(), in.kind) != cast.end()) fail("a cast repeats a kind in slot 1");
        cast.push_back(in.kind);
    }
    if (highest > 0) {
        if (int32_t(cast.size()) < highest) fail("a cast needs at least one different kind per slot");
        // Every slot from 1 to the highest must offer each kind of the cast once, so whichever
        // kind the shuffle gives a slot, there is an instance to keep. A skipped slot number fails
        // here too.
        for (int32_t slot = 1; slot <= highest; slot++)
            for (int32_t k : cast) {
                int32_t n = 0;
                for (const tBakedInstance& in : p->instances_) n += in.castSlot == slot && in.kind == k ? 1 : 0;
                if (n != 1) fail("each cast slot needs the same kinds exactly once");
            }
        for (const tBakedInstance& in : p->instances_)
            if (in.castSlot > 0 && std::find(cast.begin(), cast.end(), in.kind) == cast.end())
                fail("a cast slot has an extra kind");
        uint32_t random = castSeed;
        // With kinds A, B and C and two slots, a shuffle to C, A, B keeps C in slot 1 and A in
        // slot 2, and B is not seen. The kinds in the list differ, so no two slots show the same
        // one.
        Shuffle(random, cast.data(), int32_t(cast.size()) - 1);
        std::vector<tBakedInstance> kept;
        for (tBakedInstance& in : p->instances_)
            if (in.castSlot == 0 || in.kind == cast[size_t(in.castSlot - 1)]) kept.push_back(std::move(in));
        // Instances after a dropped one get new indexes, but firstFrame stays right because
        // frames_ is left whole.
        p->instances_ = std::move(kept);
    }
    // Has to follow the cast, since the clip players keep pointers to the instances where they now
    // lie.
    p->RestartClips();
    InfoF("props: %d baked, %d kinds, from %s", {int32_t(p->instances_.size()), int32_t(p->kinds_.size()), path});
    return p;
}

// Puts every instance back to the start of its own random stream, so the same seed gives the same
// choices again. The player's picks and the phase draw from that one stream; changing the order of
// the draws changes what follows.
void tBakedProps::RestartClips() {
    // Each instance's clips, seeded by its own seed.
    for (tBakedInstance& in : instances_) {
        in.random = in.seed;
        // The player's callback holds this address, so instances_ must not grow or be reordered
        // while the players live.
        tBakedInstance* self = &in;
        in.player = std::make_unique<tClipPlayer>(*kinds_[size_t(in.kind)].clips, [self](int32_t n) {
            return int32_t(RandomIntBelow(self->random, uint32_t(std::max(1, n))));
        });
        in.player->SetMood(kinds_[size_t(in.kind)].clips->idle);
        // The phase is in ticks and sets like props apart: a draw of 0.5 at 10 ticks a second
        // gives 20 ticks.
        in.phase = RandomFloat(in.random) * float(fps_) * 4;
        // Marks the instance as not yet ticked, so TickTo takes up the clock's tick without
        // playing all those before it.
        in.tick = -1;
        in.frame = in.player->FrameAt();
    }
    clock_ = 0;
    clockUsed_ = false;
}

// Does one part of the load a call and returns true once there is nothing left to do.
bool tBakedPropsLoad::Step() {
    switch (step_) {
        case 0:
            if (!FileExists(base_ + "a.dat")) {
                // Without a.dat the track has no baked props, which is no error: the load ends
                // with props_ unset. With it, both atlases are required.
                step_ = 3;
                return true;
            }
            if (!FileExists(base_ + "a.j37")) Error(Format("Missing asset \"%s\".", {base_ + "a.j37"}));
            body_ = DecodeJ37File(base_ + "a.j37");
            break;
        case 1:
            if (!FileExists(base_ + "s.p37")) Error(Format("Missing asset \"%s\".", {base_ + "s.p37"}));
            shadow_ = LoadP37Page8File(base_ + "s.p37");
            break;
        case 2: props_ = tBakedProps::Read(base_ + "a.dat", std::move(body_), std::move(shadow_), castSeed_); break;
        default: return true;
    }
    step_++;
    return Done();
}

// The 32-bit FNV-1a hash of the name, so a track gets the same cast each time; the last bit is set
// so that the seed is never 0.
uint32_t BakedCastSeed(const std::string& trackName) {
    uint32_t h = 2166136261u;
    for (char c : trackName) h = (h ^ uint8_t(c)) * 16777619u;
    return h | 1u;
}

const tBakedFrame& tBakedProps::Frame(int32_t instance, int32_t frame) const {
    return frames_[size_t(instances_[size_t(instance)].firstFrame + frame)];
}

// Keeps the top byte of each picture pixel under the instance, row by row, with 0 where the rect
// hangs over the picture's edge. Until this has run the plane is empty and DrawLayer draws no
// shadows.
void tBakedProps::Place(const tPage& picture) {
    for (tBakedInstance& in : instances_) {
        in.plane.assign(size_t(in.rect.w) * size_t(in.rect.h), 0);
        for (int32_t y = 0; y < in.rect.h; y++)
            for (int32_t x = 0; x < in.rect.w; x++) {
                const int32_t px = in.rect.x + x, py = in.rect.y + y;
                if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
                in.plane[size_t(y) * size_t(in.rect.w) + size_t(x)] = uint8_t(picture.Row(py)[px] >> 24);
            }
    }
}

// Moves no clip itself; it lets the next Advance do so.
void tBakedProps::SetClock(double seconds) {
    clock_ = seconds;
    clockUsed_ = false;
}

// Plays the ticks one by one, so going from 5 to 8 calls Tick three times. At the first call, when
// the clock goes back or after a gap of over 100000, only the count is set and no tick is played.
void tBakedProps::TickTo(tBakedInstance& in, int32_t tick) {
    // A clock that went back (a restart) starts the clips again.
    if (in.tick < 0 || tick < in.tick || tick - in.tick > 100000) in.tick = tick;
    while (in.tick < tick) {
        in.player->Tick();
        in.tick++;
    }
    in.frame = in.player->FrameAt();
}

// Works once for each SetClock: a second call returns an empty list, so the first caller is the
// one told of the changes.
std::vector<int32_t> tBakedProps::Advance() {
    std::vector<int32_t> changed;
    if (clockUsed_) return changed;
    clockUsed_ = true;
    for (int32_t i = 0; i < int32_t(instances_.size()); i++) {
        tBakedInstance& in = instances_[size_t(i)];
        const int32_t before = in.frame;
        // At 10 ticks a second, a clock of 2.0 and a phase of 3.7 give tick 23.
        TickTo(in, int32_t(std::floor(double(fps_) * clock_ + double(in.phase))));
        if (in.frame != before) changed.push_back(i);
    }
    return changed;
}

// Brings the clips up to the clock first, so that the gesture starts from the present tick. The
// test is on whole rects, not pixels, and an instance whose kind has no "knock" gesture is still
// listed.
std::vector<int32_t> tBakedProps::Knock(const tRect& rect) {
    Advance();
    std::vector<int32_t> knocked;
    for (int32_t i = 0; i < int32_t(instances_.size()); i++) {
        tBakedInstance& in = instances_[size_t(i)];
        if (in.fixed || RectEmpty(RectIntersection(in.rect, rect))) continue;
        const tAnimClips& clips = *kinds_[size_t(in.kind)].clips;
        const int32_t g = clips.FindGesture("knock");
        if (g >= 0) in.player->PlayGesture(g);
        // Read again without a tick, so that the gesture can show in this frame.
        in.frame = in.player->FrameAt();
        knocked.push_back(i);
    }
    return knocked;
}

// With patches on, frame 0 is the whole prop and the later frames are pieces laid over it.
bool tBakedProps::Patched(const tBakedInstance& in) const { return patches_ && in.frame > 0; }

tRect tBakedProps::BodyRect(const tBakedInstance& in, int32_t frame) const {
    const tBakedFrame& f = frames_[size_t(in.firstFrame + frame)];
    return tRect{in.rect.x + f.bodyOffsetX, in.rect.y + f.bodyOffsetY, f.bodyW, f.bodyH};
}

tRect tBakedProps::ShadowRect(const tBakedInstance& in, int32_t frame) const {
    const tBakedFrame& f = frames_[size_t(in.firstFrame + frame)];
    return tRect{in.rect.x + f.shadowOffsetX, in.rect.y + f.shadowOffsetY, f.shadowW, f.shadowH};
}

// Covers the shown frame's body and shadow, and frame 0's too when the shown one is a patch, since
// both are drawn. Empty rects are left out so that they don't stretch the result to their corner.
tRect tBakedProps::FrameRect(int32_t instance) const {
    const tBakedInstance& in = instances_[size_t(instance)];
    tRect r;
    auto add = [&](const tRect& x) {
        if (RectEmpty(x)) return;
        if (RectEmpty(r)) r = x;
        else RectUnion(r, x);
    };
    add(BodyRect(in, in.frame));
    add(ShadowRect(in, in.frame));
    if (Patched(in)) {
        add(BodyRect(in, 0));
        add(ShadowRect(in, 0));
    }
    return r;
}

// Draws one layer of the instance, cut to the clip, and returns the area it covered, empty when
// there was nothing to draw.
tRect tBakedProps::DrawLayer(int32_t instance, int32_t layer, const tPropDraw& draw) const {
    const tBakedInstance& in = instances_[size_t(instance)];
    tRect touched;
    auto note = [&](const tRect& x) {
        if (RectEmpty(x)) return;
        if (RectEmpty(touched)) touched = x;
        else RectUnion(touched, x);
    };
    std::vector<int32_t> order;
    // Frame 0 goes down first and the patch over it. A patch with an empty body adds nothing, and
    // frame 0 stands alone.
    if (Patched(in) && !RectEmpty(BodyRect(in, in.frame))) order = {0, in.frame};
    else order = {Patched(in) ? 0 : in.frame};
    tPage& page = *draw.page;
    for (int32_t f : order) {
        const tBakedFrame& fr = frames_[size_t(in.firstFrame + f)];
        if (layer == plBody && body_) {
            const tRect placed = RectIntersection(BodyRect(in, f), draw.clip);
            for (int32_t y = placed.y; y < placed.y + placed.h; y++) {
                // The pointer is shifted so that src takes the page's x. With the rect at 100, an
                // offset of 5 and the frame at 64 in the atlas, x = 105 reads column 64.
                const uint32_t* src = body_->Row(fr.bodyY + y - (in.rect.y + fr.bodyOffsetY)) + fr.bodyX - (in.rect.x + fr.bodyOffsetX);
                uint32_t* dst = page.Row(y);
                for (int32_t x = placed.x; x < placed.x + placed.w; x++) {
                    const uint32_t a = src[x] >> 24;
                    // The top byte decides what covers what: 0 draws nothing, and a pixel gives
                    // way to one with an equal or higher byte. Equal has to pass so that a patch
                    // can replace frame 0.
                    if (a != 0 && (dst[x] >> 24) <= a) dst[x] = src[x];
                }
            }
            note(placed);
        } else if (layer == plShadow && shadow_) {
            const tRect placed = RectIntersection(ShadowRect(in, f), draw.clip);
            for (int32_t y = placed.y; y < placed.y + placed.h; y++) {
                const uint8_t* src = shadow_->Row(fr.shadowY + y - (in.rect.y + fr.shadowOffsetY)) + fr.shadowX -
                                     (in.rect.x + fr.shadowOffsetX);
                uint32_t* dst = page.Row(y);
                for (int32_t x = placed.x; x < placed.x + placed.w; x++) {
                    const uint32_t s = src[x];
                    const size_t at = size_t(y - in.rect.y) * size_t(in.rect.w) + size_t(x - in.rect.x);
                    // 255 leaves the pixel as it is. The others darken only where the page still
                    // has the picture's own top byte, so a shadow stays off a body drawn there
                    // with a different one.
                    if (s == 255 || at >= in.plane.size() || (dst[x] >> 24) != in.plane[at]) continue;
                    uint32_t v = dst[x], out = v & 0xFF000000u;
                    for (int32_t shift = 0; shift < 24; shift += 8) {
                        const uint32_t c = (v >> shift) & 255, cs = c * s;
                        // Close to c * s / 255 without that division: 200 at a shadow of 128 gives
                        // (25600 + 100 + 128) / 256 = 100. The top byte is carried over unchanged
                        // for later comparisons.
                        out |= ((cs + cs / 256 + 128) / 256) << shift;
                    }
                    dst[x] = out;
                }
            }
            note(placed);
        }
    }
    return touched;
}

// Darkens a single pixel at a place on the picture. False means the point lies outside the
// shadow's rect; true with the pixel unchanged means the shadow is clear there. The plane is not
// consulted, so whether the pixel shows bare ground is for the caller to know.
bool tBakedProps::ShadowPixel(int32_t instance, int32_t x, int32_t y, uint32_t& pixel) const {
    const tBakedInstance& in = instances_[size_t(instance)];
    if (!shadow_) return false;
    int32_t f = in.frame;
    if (!RectContains(ShadowRect(in, f), x, y)) {
        // Outside the patch's shadow, frame 0's may still cover the point.
        if (!Patched(in) || !RectContains(ShadowRect(in, 0), x, y)) return false;
        f = 0;
    }
    const tBakedFrame& fr = frames_[size_t(in.firstFrame + f)];
    const uint32_t s = shadow_->Row(fr.shadowY + y - (in.rect.y + fr.shadowOffsetY))[fr.shadowX + x - (in.rect.x + fr.shadowOffsetX)];
    if (s == 255) return true;  // its shadow leaves this pixel alone
    uint32_t out = pixel & 0xFF000000u;
    for (int32_t shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (pixel >> shift) & 255, cs = c * s;
        // The same rounding as in DrawLayer; if they differed, a pixel worked out here would not
        // match one drawn there.
        out |= ((cs + cs / 256 + 128) / 256) << shift;
    }
    pixel = out;
    return true;
}

// Tests the whole rect, which holds every frame, so an instance can be listed though its present
// frame draws nothing there.
std::vector<int32_t> tBakedProps::InstancesIn(const tRect& rect) const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < int32_t(instances_.size()); i++)
        if (!RectEmpty(RectIntersection(instances_[size_t(i)].rect, rect))) out.push_back(i);
    return out;
}
