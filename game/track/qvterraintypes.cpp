/*
 * Turns the [terrain] sections of an ini text into one table indexed by terrain id and answers
 * lookups from it. A tTerrainReader gathers each section in a scratch record, checks it when the
 * next header or the end arrives, and stores it under the id its name gives. Once the whole text
 * has passed, LoadTerrains copies the reader's table over gTable, so an error on the way leaves
 * the old table standing. InitTerrainTypes has to run before coat lookups, because a merely zeroed
 * table would name terrain 0 as the one that coats.
 */
#include "game/track/qvterraintypes.h"

#include <array>
#include <set>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/veinifile.h"
#include "engine/core/veutils.h"

namespace {

// Indexed by tTerrain, so the order must follow the enum exactly: a name's position here becomes
// the id its record is stored under.
const char* const kTerrainNames[kTerrainKinds] = {
    "air",  "dirt",  "grass", "barrier", "bumper",   "tarmac", "water", "sand",      "ice",  "mud",    "rumble",
    "oil",  "ramp2", "ramp1", "ramp0",   "concrete", "verge",  "astroturf", "kerb", "gravel", "grooved"};

const char* const kCoatNames[kTyreCoats] = {"none", "oil"};

// The 16 keys every [terrain] must give.
const char* const kRequiredKeys[] = {"name",      "friction", "traction", "marks", "road",  "kick",
                                     "boost",     "splash",   "liquid",   "particles", "dig", "clods",
                                     "rough",     "grain",    "sound",    "color"};
// Keys a section may leave out; its record then keeps the defaults of tTerrainRecord. A key added
// here or above also needs a branch in Take, or its value is accepted and dropped.
const char* const kOptionalKeys[] = {"tread", "stones", "coat", "twist", "twistaxle", "spingrip", "steerspin"};

struct tTerrainTable {
    std::array<tTerrainRecord, kTerrainKinds> records{};
    uint32_t liquid = 0;
    // The terrain id for each coat, with -1 for none. Zero is a real id (air), so the array has to
    // be filled with -1 before use.
    std::array<int32_t, kTyreCoats> coatTerrain{};
    bool loaded = false;
};

tTerrainTable gTable;

// Leaves out untouched when the text is no number; the double is narrowed to the record's float.
bool ParseNumber(const std::string& text, float& out) {
    double v = 0;
    if (!TryStrToFloat(text, v)) return false;
    out = static_cast<float>(v);
    return true;
}

bool ParseBool(const std::string& text, bool& out) {
    std::string l = LowerCase(text);
    if (l == "true" || l == "1" || l == "yes") out = true;
    else if (l == "false" || l == "0" || l == "no") out = false;
    else return false;
    return true;
}

// Compares exactly against lower-case names, so the caller lowers the case first, as Take does for
// "name".
int32_t KindOfName(const std::string& name) {
    for (int32_t i = 0; i < kTerrainKinds; i++)
        if (name == kTerrainNames[i]) return i;
    return -1;
}

// One [terrain] section while it is read.
struct tSection {
    // Counts sections from 1 in file order. Messages use it because a section's name may not have
    // been read yet when a key is wrong.
    int32_t number = 0;
    tTerrainRecord record;
    std::string name;
    std::set<std::string> keys;
    int32_t clodCount = 0;
};

class tTerrainReader {
public:
    // The -1 marks each coat as unclaimed, which Finish relies on to notice two terrains claiming
    // one coat.
    explicit tTerrainReader(const std::string& path) : path_(path) { table_.coatTerrain.fill(-1); }

    void Read() {
        if (!FileExists(path_)) ErrorF("No terrain definitions at \"%s\".", {path_});
        tINIReader reader(path_);
        // An empty string from NextLine ends the reading.
        for (std::string line = reader.NextLine(); !line.empty(); line = reader.NextLine()) {
            if (line[0] == '[') {
                // A header closes the section before it, so this must come before section_ is
                // reset. At the first header nothing is open and Finish returns at once.
                Finish();
                if (LowerCase(line) != "[terrain]") ErrorF("%s: unexpected section %s", {path_, line});
                open_ = true;
                section_ = tSection{};
                section_.number = ++sections_;
                continue;
            }
            std::string key, value;
            // A line without "=" becomes the key as a whole, and Take then judges it like any
            // other key.
            if (!SplitAt(line, '=', key, value)) key = line;
            key = LowerCase(Trim(key));
            value = Trim(value);
            if (!open_) ErrorF("%s: \"%s\" is outside any [terrain]", {path_, line});
            Take(key, value);
        }
        // No header follows the last section, so it is closed here; without this its terrain would
        // be reported as missing below.
        Finish();
        for (int32_t i = 0; i < kTerrainKinds; i++)
            if (!defined_[i]) ErrorF("%s has no [terrain] named \"%s\"", {path_, kTerrainNames[i]});
        if (table_.coatTerrain[tcOil] < 0)
            ErrorF("%s: no terrain coats the tyres in %s", {path_, kCoatNames[tcOil]});
        // The colour identifies a terrain on the map, so no two may share one. The pairs start at
        // 1, which leaves air's colour free to equal another's.
        for (int32_t a = 1; a < kTerrainKinds; a++)
            for (int32_t b = a + 1; b < kTerrainKinds; b++)
                if (RGBAEqual(table_.records[a].color, table_.records[b].color))
                    ErrorF("%s: \"%s\" and \"%s\" are the same colour", {path_, kTerrainNames[a], kTerrainNames[b]});
        // Set after the last check, so a table that reports itself loaded has all 21 records and a
        // terrain for the oil coat.
        table_.loaded = true;
    }

    tTerrainTable table_;

private:
    [[noreturn]] void BadValue(const std::string& key, const std::string& value, const char* what) {
        ErrorF("%s: terrain %d has %s=%s, which is not %s", {path_, section_.number, key, value, what});
    }

    void Number(const std::string& key, const std::string& value, float& out) {
        if (!ParseNumber(value, out)) BadValue(key, value, "a number");
    }

    void Flag(const std::string& key, const std::string& value, bool& out) {
        if (!ParseBool(value, out)) BadValue(key, value, "true or false");
    }

    void Take(const std::string& key, const std::string& value) {
        // Raises on a repeated key instead of letting the later value win. The set filled below
        // also tells Finish which required keys were given.
        if (section_.keys.count(key)) ErrorF("%s: terrain %d has \"%s\" twice", {path_, section_.number, key});
        bool known = false;
        for (const char* k : kRequiredKeys) known = known || key == k;
        for (const char* k : kOptionalKeys) known = known || key == k;
        if (!known) ErrorF("%s: terrain %d has an unknown key \"%s\"", {path_, section_.number, key});
        section_.keys.insert(key);
        tTerrainRecord& r = section_.record;
        if (key == "name") section_.name = LowerCase(value);
        else if (key == "friction") Number(key, value, r.friction);
        else if (key == "traction") Number(key, value, r.traction);
        else if (key == "kick") Number(key, value, r.kick);
        else if (key == "boost") Number(key, value, r.boost);
        else if (key == "particles") Number(key, value, r.particles);
        else if (key == "dig") Number(key, value, r.dig);
        else if (key == "rough") Number(key, value, r.rough);
        else if (key == "grain") Number(key, value, r.grain);
        else if (key == "twist") Number(key, value, r.twist);
        else if (key == "twistaxle") Number(key, value, r.twistAxle);
        else if (key == "spingrip") Number(key, value, r.spinGrip);
        else if (key == "steerspin") Number(key, value, r.steerSpin);
        else if (key == "tread") Number(key, value, r.tread);
        else if (key == "marks") Flag(key, value, r.marks);
        else if (key == "road") Flag(key, value, r.road);
        else if (key == "splash") Flag(key, value, r.splash);
        else if (key == "liquid") Flag(key, value, r.liquid);
        else if (key == "stones") Flag(key, value, r.stones);
        else if (key == "sound") {
            r.sound = LowerCase(value);
            // The limit is checked on the lowered text, while the message shows the value as
            // written.
            if (static_cast<int32_t>(r.sound.size()) > kTerrainSoundMax)
                ErrorF("%s: terrain %d has sound \"%s\", longer than %d characters",
                       {path_, section_.number, value, kTerrainSoundMax});
        } else if (key == "coat") {
            std::string c = LowerCase(value);
            if (c == kCoatNames[tcNone]) r.coat = tcNone;
            else if (c == kCoatNames[tcOil]) r.coat = tcOil;
            else ErrorF("%s: \"%s\" is not a coat the game has", {path_, value});
        } else if (key == "color") {
            if (!HexToRGBA(value, r.color)) ErrorF("%s: terrain color \"%s\" is not rrggbb", {path_, value});
        } else if (key == "clods") {
            // Commas and tabs count as spaces, so "102030,405060" gives two words, fills clods[0]
            // and clods[1] and sets clodCount to 2. More than four words clears ok before the
            // loop, which keeps it from writing past the four entries of clods.
            std::string spaced = value;
            for (char& ch : spaced)
                if (ch == ',' || ch == '\t') ch = ' ';
            tStrings words = SplitWords(spaced);
            bool ok = words.size() <= 4;
            for (size_t i = 0; ok && i < words.size(); i++) ok = HexToRGBA(words[i], r.clods[i]);
            if (!ok) ErrorF("%s: clods \"%s\" is not %d rrggbb colours", {path_, value, int32_t(4)});
            section_.clodCount = static_cast<int32_t>(words.size());
        }
    }

    // Checks the open section as a whole and moves its record into the table. The checks wait
    // until here because keys may come in any order: "coat" may follow "twist", and "clods" may
    // follow "particles".
    void Finish() {
        if (!open_) return;
        open_ = false;
        for (const char* k : kRequiredKeys)
            if (!section_.keys.count(k))
                ErrorF("%s: terrain %d needs name, friction, traction, marks, road, kick, boost, splash, liquid, "
                       "particles, dig, clods, rough, grain, sound and color",
                       {path_, section_.number});
        tTerrainRecord& r = section_.record;
        // Goes by the presence of the keys, not their values, so even "twist=0" requires a coat
        // other than none.
        bool twists = section_.keys.count("twist") || section_.keys.count("twistaxle") ||
                      section_.keys.count("spingrip") || section_.keys.count("steerspin");
        if (twists && r.coat == tcNone) ErrorF("%s: \"%s\" twists the car but coats nothing", {path_, section_.name});
        // A section with particles at 0 may give an empty clods list, though the key itself must
        // be there.
        if (r.particles > 0 && section_.clodCount == 0)
            ErrorF("%s: \"%s\" throws clods but has no clods colours", {path_, section_.name});
        int32_t id = KindOfName(section_.name);
        if (id < 0) ErrorF("%s: \"%s\" is not a terrain the game has", {path_, section_.name});
        if (defined_[id]) ErrorF("%s: terrain \"%s\" is defined twice", {path_, section_.name});
        defined_[id] = true;
        r.id = static_cast<uint8_t>(id);
        table_.records[id] = r;
        // One bit per id: water is id 6, so a liquid water sets 1 << 6 = 64. The 21 ids fit in 32
        // bits.
        if (r.liquid) table_.liquid |= 1u << id;
        if (r.coat != tcNone) {
            // Each coat belongs to one terrain, since CoatingTerrain can return a single id. The
            // slot is still -1 if no earlier section claimed this coat.
            int32_t other = table_.coatTerrain[r.coat];
            if (other >= 0)
                ErrorF("%s: \"%s\" and \"%s\" both coat in %s",
                       {path_, kTerrainNames[other], kTerrainNames[id], kCoatNames[r.coat]});
            table_.coatTerrain[r.coat] = id;
        }
    }

    std::string path_;
    tSection section_;
    bool open_ = false;
    int32_t sections_ = 0;
    bool defined_[kTerrainKinds] = {};
};

}  // namespace

const char* TerrainName(int32_t id) { return id >= 0 && id < kTerrainKinds ? kTerrainNames[id] : ""; }
const char* TyreCoatName(int32_t coat) { return coat >= 0 && coat < kTyreCoats ? kCoatNames[coat] : ""; }

void LoadTerrains(const std::string& path) {
    tTerrainReader reader(path);
    reader.Read();
    // Reached only when Read did not raise, which makes the replacement all or nothing.
    gTable = reader.table_;
}

bool TerrainsLoaded() { return gTable.loaded; }

const tTerrainRecord& TerrainRecord(int32_t id) {
    // Never fails: an id out of range falls back to dirt, and before a load every record holds its
    // defaults. The reference points into gTable, so a later load changes what it shows.
    return gTable.records[id >= 0 && id < kTerrainKinds ? id : terDirt];
}

// The bound is the width of the mask, because shifting by 32 or more is undefined. Ids 21 to 31
// pass it and find a bit that is never set.
bool TerrainIsLiquid(int32_t id) { return id >= 0 && id < 32 && ((gTable.liquid >> id) & 1u) != 0; }
uint32_t LiquidTerrains() { return gTable.liquid; }

int32_t CoatingTerrain(int32_t coat) {
    return coat >= 0 && coat < kTyreCoats ? gTable.coatTerrain[coat] : -1;
}

void InitTerrainTypes() {
    // The fresh table has zeros in coatTerrain, which would read as air coating the tyres; the
    // fill turns them into none.
    gTable = tTerrainTable{};
    gTable.coatTerrain.fill(-1);
}
