/*
 * Gives sound names their ids and gains, and ids their samples. Ids below kFixedEffects index a
 * constant table; SfxId hands out those above it to engine loops in the order of first request,
 * and they hold until ResetEngineLoops. Gains are found by name in a separate sorted table,
 * whatever the id. Both sample getters pass through SfxEntry for the range and store checks.
 */
#include "game/sound/qvsfxtable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/resources/veresources.h"
#include "engine/sound/vesound.h"

namespace {

// The order has to match tSfx, since the index is the id: "kerb" at 3 is sfxKerb.
const char* const kFixedNames[kFixedEffects] = {
    "skid",   "launch", "land",     "kerb",     "splash",  "grass",  "wade",    "beep",  "startgo", "win",
    "record", "fwup",   "fwpop",    "nitro",    "sweet",   "carhit", "mudsplat", "mudloop", "lobthrow", "sandhit",
    "ready",  "turnding", "nos",    "siren",    "lastlap", "finish", "cheer",   "gravel",
};

struct tLevel {
    const char* name;
    float db;
};

// Sorted by name, so that a look-up can halve its way through.
const tLevel kLevels[] = {
    {"beep", -6.1f},     {"carhit", -5.4f},  {"cheer", -5.3f},    {"click", -1.0f},    {"diskin", -1.0f},
    {"diskroom", -6.0f}, {"enge2", -1.5f},   {"enge3", -1.5f},    {"enge4", -1.2f},    {"enge6", -2.1f},
    {"engine2", -3.0f},  {"f453995", 1.8f},  {"f535038", 2.6f},   {"f54909", 2.9f},    {"f679693", 1.6f},
    {"f700145", 4.0f},   {"finish", -15.0f}, {"fwpop", -2.1f},    {"fwup", -20.6f},    {"gotcode", -10.4f},
    {"grass", -6.1f},    {"gravel", -6.2f},  {"intro51", -1.0f},  {"intro56", -1.0f},  {"kerb", -0.2f},
    {"land", -3.1f},     {"lastlap", -10.5f}, {"launch", -7.3f},  {"lobthrow", -5.0f}, {"mudloop", 0.0f},
    {"mudsplat", 0.0f},  {"nitro", -0.3f},   {"nos", -0.3f},      {"read1", -4.8f},    {"read2", -6.8f},
    {"read3", -3.7f},    {"read4", -5.6f},   {"read5", -6.8f},    {"read6", -3.0f},    {"ready", -3.6f},
    {"record", -3.3f},   {"sandhit", -7.6f}, {"siren", -6.0f},    {"skid", -1.7f},     {"splash", -4.3f},
    {"startgo", -8.7f},  {"sweet", -2.0f},   {"tick", -0.9f},     {"turnding", -4.5f}, {"unlock", -5.6f},
    {"wade", -4.4f},     {"win", -1.9f},
};
constexpr int32_t kLevelCount = int32_t(sizeof kLevels / sizeof kLevels[0]);
// Adding or dropping a level without changing this number stops the build.
static_assert(kLevelCount == 52);

std::vector<std::string> gEngineLoops;

// The search gives the first name not below the one asked for, which may be a neighbour or the
// end, hence the equality test. A row out of strcmp order could be missed.
const tLevel* FindLevel(const std::string& name) {
    const tLevel* end = kLevels + kLevelCount;
    const tLevel* at = std::lower_bound(kLevels, end, name,
                                        [](const tLevel& l, const std::string& n) { return std::strcmp(l.name, n.c_str()) < 0; });
    return at != end && name == at->name ? at : nullptr;
}

tResEntry* SfxEntry(int32_t id) {
    tResourceStore* store = ResourceStore();
    if (!store || !store->KindDefined(rkSfx) || id < 0 || id >= kSfxCount) return nullptr;
    return store->Get(rkSfx, id);
}

}  // namespace

// A look-up that also registers: the first unknown name gets 28, the next 29, and asking again
// gives the same id.
int32_t SfxId(const std::string& name) {
    for (int32_t i = 0; i < kFixedEffects; i++)
        if (name == kFixedNames[i]) return i;
    for (size_t i = 0; i < gEngineLoops.size(); i++)
        if (gEngineLoops[i] == name) return kFixedEffects + int32_t(i);
    // Tested before the push, so no id reaches kSfxCount.
    if (int32_t(gEngineLoops.size()) >= kEngineLoops) ErrorF("More than %d engine loops: no room for %s", {kEngineLoops, name});
    gEngineLoops.push_back(name);
    return kFixedEffects + int32_t(gEngineLoops.size()) - 1;
}

std::string SfxName(int32_t id) {
    if (id >= 0 && id < kFixedEffects) return kFixedNames[id];
    size_t loop = size_t(id - kFixedEffects);
    // For a negative id the cast above wraps to a huge index; the id test comes first and rules it
    // out.
    if (id >= kFixedEffects && loop < gEngineLoops.size()) return gEngineLoops[loop];
    return "";
}

float SfxLevel(const std::string& name) {
    const tLevel* l = FindLevel(name);
    if (!l) ErrorF("No level for the sound \"%s\": every effect needs one in SFX_LEVELS", {name});
    // -6.1 dB gives about 0.50 and 4 dB about 1.58, so a gain can be above 1.
    return float(std::pow(10.0, double(l->db) / 20.0));
}

bool SfxHasLevel(const std::string& name) { return FindLevel(name) != nullptr; }

int32_t SfxLevelCount() { return kLevelCount; }

std::string SfxLevelName(int32_t i) { return i >= 0 && i < kLevelCount ? kLevels[i].name : ""; }

tSound* SfxSample(int32_t id) {
    tResEntry* e = SfxEntry(id);
    return e ? e->UseAs<tSound>() : nullptr;
}

tSound* SfxSampleIfLoaded(int32_t id) {
    tResEntry* e = SfxEntry(id);
    if (!e) return nullptr;
    // A null or another type casts to null, so both end as no sample.
    auto* held = dynamic_cast<tResOf<tSound>*>(PeekEntry(e));
    return held ? held->value.get() : nullptr;
}

// Ids start again at 28, so one kept from before may now name another loop.
void ResetEngineLoops() { gEngineLoops.clear(); }
