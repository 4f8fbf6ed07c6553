// The game's own content in the resource store: the "sfx" kind of effect samples, the start-up
// loads (sound files checked, terrain table, UI kinds, garage, grid), the named game sets
// (title, race, replay, menu faces) built at start and refilled for each race, loading a set
// urgently with its memory refusal turned into the player's message, background preloading,
// and the grid-car helpers that turn a grid slot into a car.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/resources/veresources.h"
#include "game/content/qvgarage.h"

class tSound;

// A game set: made once, refilled, released when it goes.
class tGameSet : public tResourceSet {
public:
    explicit tGameSet(const std::string& setName) : tResourceSet(setName) {}
    // Lets every entry go and empties the set for a new fill.
    void Refill() { Release(); }
};

// The "sfx" kind (44 indexes) and the game's sound handles (effects 0..26 but grass).
void DefineGameKinds();
// Adds effect n to a set at a level.
tResEntry* RequireSound(tResourceSet& set, int32_t id, uint8_t level);
// "sfx\" + name + ".a37" under the asset root, decoded at once outside the store, its volume
// the name's level; a missing file raises 'Missing audio file "%s".'.
std::unique_ptr<tSound> LoadSound(const std::string& name);
// The path of an effect's sample.
std::string SoundPath(const std::string& name);
// The loaded sample of effect n, or none.
tSound* LoadedSound(int32_t id);

// The start-up loads. A missing or damaged file among them ends the start with one "Error: "
// line that names it (tUserError).
void LoadResources();
// The garage's files of the start: world.dat and cars.dat, then the --grid list.
void LoadGarageFiles(const std::string& gridSwitch);

// The sets. The title and race sets hold the race sounds and the player's and the grid's cars;
// the replay set the sounds and the player's car; the faces set the menus' faces.
tGameSet* TitleSet();
tGameSet* RaceSet();
tGameSet* ReplaySet();
tGameSet* FacesSet();
void MakeTitleSet();
// Refills the race set for the race about to start; null when the settings build none.
tGameSet* LoadRaceSet();
void MakeReplaySet();
void ReleaseFacesSet();

// Makes the set current (the one before is let go, "resources: %s let go for %s"), loads it
// urgently in rounds of 30 ms with the callback between them, and raises what failed. A
// refusal marks the set as the refused one before it goes on.
void TryLoadSet(tResourceSet* set, const std::function<void()>& callback = nullptr);
tResourceSet* CurrentSet();
tResourceSet* RefusedSet();
// The player's text for a set that did not fit: megabytes rounded down, and whether the free
// memory is short or only in pieces.
std::string NotEnoughMemoryText(const std::string& subject, int64_t neededBytes, int64_t freeBytes);
// The subject of a refusal: "track " and the track's name when a track set was refused, else
// the set's name, else what the error names.
std::string RefusalSubject(const tNoMemory& e);
// A set the preloads kept back, loaded now.
void LoadPutOffSet(tResourceSet& set);
// Background loading of the title and race sets for up to budgetMs; true when both are in.
bool PreloadStep(int32_t budgetMs);
void PreloadTotals(int64_t& loadedBytes, int64_t& totalBytes);

// ---- grid cars ----

// "pickup" is the garage's car of that name, or the first car when it has none; any other
// name its car; an unknown name raises 'Unknown chassis "%s".'.
const tCarDef& CarDefByName(const std::string& name);
// Paint code 0 is the car's default paint variant; a code of 1 or 2 that variant.
int32_t CarPaintsForCode(int32_t code);
// The grid list's car of a slot (slot mod the list's length); an empty list raises.
const tGridSlot& GridSlotCar(int32_t slot);
// Slot 0 is the player's selected car, slot n the grid list's entry n mod its length.
std::string CarNameForSlot(int32_t slot);
// The paint code and wheel of a slot: the player's for 0, else the grid's (0 and -1 for none).
void GridSlotLook(int32_t slot, int32_t& paint, int32_t& wheel);
// The built-car entry for a slot's car: with its paint and wheel when the car is known, else
// the slot's own car ('No car "%s"; slot %d drives its own').
tResEntry* LoadGridCars(const std::string& name, int32_t slot, int32_t paint, int32_t wheel);
// The driver's own car when one is named, else the slot's.
std::string DriverCarName(const std::string& driverCar, int32_t slot);

// At the exit: the game's sets freed and every entry no set holds let go ("trimmed").
void ReleaseResources();
