/*
 * Turns INI sections into flat tables of clips and plays them tick by tick. Create fills one
 * shared step list and one shared mix list, in which gestures and moods hold only a first index
 * and a count. A tClipPlayer points at those tables without owning them, so they must outlive it.
 * Its owner sets a mood, calls Tick at a steady rate and reads FrameAt; when a sequence runs out,
 * ChooseNext sets a hold and picks what follows.
 */
#include "engine/resources/veanimplayer.h"

#include <algorithm>

#include "engine/core/vedebug.h"

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The names of the sections "<prefix><kind>.<name>" of a key map, in name order.
tStrings SectionNames(const tIniKeyMap& ini, const std::string& head) {
    // Keys of one section share everything up to the colon and so stand together in a sorted map;
    // comparing with the last name is enough to drop repeats. With the head "mood.", the key
    // "mood.happy:seq" gives "happy".
    tStrings names;
    for (const auto& [key, value] : ini) {
        if (!StartsWith(key, head)) continue;
        size_t colon = key.find(':', head.size());
        if (colon == std::string::npos) continue;
        std::string name = key.substr(head.size(), colon - head.size());
        if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
}

// A missing key reads as empty text, so a section without "seq" gets a sequence of no steps and
// one without "hold" keeps 0 to 0.
std::string Value(const tIniKeyMap& ini, const std::string& section, const std::string& key) {
    auto it = ini.find(section + ":" + key);
    return it == ini.end() ? std::string() : it->second;
}

// Hexadecimal is refused by its '$', and v is left alone on failure.
bool Whole(const std::string& s, int32_t& v) {
    int64_t n = 0;
    if (!TryStrToInt64(s, n) || s.find('$') != std::string::npos || n < INT32_MIN || n > INT32_MAX) return false;
    v = static_cast<int32_t>(n);
    return true;
}

// A sequence of "frame,ticks" steps appended to the steps; its first step and count.
void ReadSequence(tAnimClips& c, const std::string& section, const std::string& text, int32_t& first, int32_t& count) {
    // Taken before anything is appended: with 5 steps already stored and 3 items in the text,
    // first is 5 and count is 3.
    first = static_cast<int32_t>(c.steps.size());
    for (const std::string& item : SplitWords(text)) {
        std::string frame, ticks;
        int32_t t = 0;
        if (!SplitAt(item, ',', frame, ticks) || !Whole(Trim(ticks), t))
            ErrorF("anim: step \"%s\" in \"%s\" wants frame,ticks", {item, section});
        // A step that lasts no tick would never show, and a clip of such steps never ends.
        if (t <= 0) ErrorF("anim: step \"%s\" in \"%s\" wants 1 tick or more", {item, section});
        // The step stores the frame's index in the frame list, so that list's order must not
        // change afterwards.
        auto at = std::find(c.frames.begin(), c.frames.end(), Trim(frame));
        if (at == c.frames.end()) Error("anim: no frame " + Quoted(Trim(frame)));
        c.steps.push_back(tAnimStep{static_cast<int32_t>(at - c.frames.begin()), t});
    }
    count = static_cast<int32_t>(c.steps.size()) - first;
}

}  // namespace

std::unique_ptr<tAnimClips> tAnimClips::Create(const tIniKeyMap& ini, const std::string& file, const tStrings& frameNames,
                                               const std::string& prefix) {
    if (frameNames.empty()) Error("anim: " + file + " names no frames");
    auto c = std::make_unique<tAnimClips>();
    c->frames = frameNames;
    std::string lowPrefix = LowerCase(prefix);
    // Gestures first, so that moods can name them.
    for (const std::string& name : SectionNames(ini, lowPrefix + "gesture.")) {
        std::string section = lowPrefix + "gesture." + name;
        tAnimGesture g;
        g.name = name;
        ReadSequence(*c, section, Value(ini, section, "seq"), g.first, g.count);
        c->gestures.push_back(g);
    }
    for (const std::string& name : SectionNames(ini, lowPrefix + "mood.")) {
        std::string section = lowPrefix + "mood." + name;
        tAnimMood m;
        m.name = name;
        ReadSequence(*c, section, Value(ini, section, "seq"), m.first, m.count);
        // Mixes of all moods lie end to end in one list. A gesture named twice in a mix is stored
        // twice and so is drawn more often.
        m.mixFirst = static_cast<int32_t>(c->mix.size());
        for (const std::string& g : SplitWords(Value(ini, section, "mix"))) {
            int32_t i = c->FindGesture(g);
            if (i < 0) Error("anim: no gesture " + Quoted(g));
            c->mix.push_back(i);
        }
        m.mixCount = static_cast<int32_t>(c->mix.size()) - m.mixFirst;
        std::string hold = Value(ini, section, "hold");
        if (!hold.empty()) {
            std::string lo, hi;
            if (!SplitAt(hold, ',', lo, hi)) Error("anim: hold wants min,max ticks, not " + Quoted(hold));
            if (!Whole(Trim(lo), m.holdMin) || !Whole(Trim(hi), m.holdMax) || m.holdMin < 0 || m.holdMin > m.holdMax)
                Error("anim: hold " + Quoted(hold) + " wants 0 <= min <= max");
        }
        c->moods.push_back(m);
    }
    // Idle is required because ChooseNext falls back to it from a mood without a mix.
    c->idle = c->FindMood("idle");
    if (c->idle < 0) Error("anim: " + file + " has no " + prefix + "mood.idle");
    return c;
}

int32_t tAnimClips::FindMood(const std::string& name) const {
    for (size_t i = 0; i < moods.size(); i++)
        if (moods[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t tAnimClips::FindGesture(const std::string& name) const {
    for (size_t i = 0; i < gestures.size(); i++)
        if (gestures[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

void tClipPlayer::Start(int32_t first, int32_t count) {
    first_ = first;
    count_ = count;
    step_ = 0;
    // An empty sequence has no step to read; its first index may even equal the size of the step
    // list.
    ticks_ = count > 0 ? clips_->steps[static_cast<size_t>(first)].ticks : 0;
}

void tClipPlayer::SetMood(int32_t mood) {
    // The index is used unchecked, so a -1 from FindMood must be caught by the caller. A mood with
    // no steps of its own gets a hold of one tick, and the tick after that goes to ChooseNext.
    mood_ = mood;
    hold_ = 0;
    const tAnimMood& m = clips_->moods[static_cast<size_t>(mood)];
    Start(m.first, m.count);
    if (m.count == 0) hold_ = 1;
}

// Cuts off whatever is playing or holding. The mood stays, so its mix takes over again once the
// gesture ends.
void tClipPlayer::PlayGesture(int32_t gesture) {
    hold_ = 0;
    lastGesture_ = gesture;
    const tAnimGesture& g = clips_->gestures[static_cast<size_t>(gesture)];
    Start(g.first, g.count);
}

void tClipPlayer::ChooseNext() {
    // This changes the mood for good: Mood() reports idle from here on, until SetMood is called
    // again.
    if (clips_->moods[static_cast<size_t>(mood_)].mixCount == 0) mood_ = clips_->idle;
    const tAnimMood& m = clips_->moods[static_cast<size_t>(mood_)];
    // Both ends are included: a hold of 10,20 draws from 0..10 and gives 10 to 20 ticks. The hold
    // comes before the sequence started below, not after it.
    hold_ = m.holdMin + random_(m.holdMax - m.holdMin + 1);
    if (m.mixCount == 0) {
        // Nothing to draw from: the mood's own sequence again after the hold.
        Start(m.first, m.count);
        return;
    }
    int32_t g = clips_->mix[static_cast<size_t>(m.mixFirst + random_(m.mixCount))];
    // Redraws to avoid playing the same gesture twice running. The limit of 8 is needed because a
    // mix of a single gesture can never give another one.
    for (int32_t i = 0; i < 8 && g == lastGesture_; i++) g = clips_->mix[static_cast<size_t>(m.mixFirst + random_(m.mixCount))];
    lastGesture_ = g;
    const tAnimGesture& gesture = clips_->gestures[static_cast<size_t>(g)];
    Start(gesture.first, gesture.count);
}

void tClipPlayer::Tick() {
    if (hold_ > 0) {
        hold_--;
        return;
    }
    // The last tick of the last step is caught here, before the countdown, so step_ never runs
    // past the sequence. A single step of 3 ticks counts 3, 2, 1 and the third Tick chooses the
    // next clip. An empty sequence also ends here.
    if (step_ >= count_ || (step_ == count_ - 1 && ticks_ <= 1)) {
        ChooseNext();
        return;
    }
    if (--ticks_ <= 0) {
        step_++;
        ticks_ = clips_->steps[static_cast<size_t>(first_ + step_)].ticks;
    }
}

int32_t tClipPlayer::FrameAt() const {
    if (hold_ > 0 || step_ >= count_) return 0;
    return clips_->steps[static_cast<size_t>(first_ + step_)].frame;
}
