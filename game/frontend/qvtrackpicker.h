// The track picker: the page between the menu and a challenge or practice race. It shows one
// track at a time with its title and laps, steps through the tracks, sets the challenge's
// difficulty, changes the practice car, loads the chosen track in the background while it is
// up, and refuses to start a race that would not fit in memory. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/vestage.h"
#include "game/shell/qvprofile.h"

class tPage;
class tResourceSet;
struct tCarLook;

inline constexpr const char* kDifficultyNames[4] = {"rookie", "amateur", "pro", "ace"};
// The index of a difficulty's name; pro for an unknown one.
int32_t DifficultyIndex(const std::string& name);

class tPickerScene : public tScene {
public:
    tPickerScene(const std::string& track, bool challenge);
    ~tPickerScene() override;
    const char* ClassName() const override { return "tPickerScene"; }
    bool Load() override;
    void Enter() override;
    void HandleInput() override;
    void Update(double seconds) override;
    void Draw() override;
    void Leave() override;

    struct tTrackInfo {
        std::string title;
        int32_t laps = 0;
        bool unlocked = true;
    };
    std::vector<std::string> tracks;
    std::vector<tTrackInfo> info;
    int32_t current = 0;
    int32_t difficulty = 2;
    bool challenge = false;
    bool difficultyChanged = false, skillSet = false, carChanged = false;
    int32_t carDrawn = -1;
    tPlayerPaint lookPaint;  // the paint the car is drawn in
    std::unique_ptr<tCarLook> look;
    std::unique_ptr<tPage> page;
    std::string loadedTrack;
    double moveTime = 0;
    std::string memoryMessage;
    double messageTime = 0;
    uint32_t promptStyle = 0;
    std::string given, picked;

    void MemoryCheck();
    void DrawPage();

private:
    void TakeCarLook();
};

// Plays the picker alone; true when a track was picked (track then names it).
bool ShowPickerScene(std::string& track, bool challenge);
// Unless the grid switch is set: the car the "practicecar" setting names, or with none the car of
// a saved championship round, becomes the garage's current car when it is one of the choices.
void ChoosePracticeCar();
// The paint the garage's current car wears: the profile's for it (scheme kept to 0..2); the stock
// paint when the grid switch is set or there is no current car.
tPlayerPaint ApplyPracticeCarLook();
// Unless the grid switch is set: the player's grid slot takes the current car in its paint.
void GivePracticeCarItsSlot();
// The tracks the picker offers, in order.
std::vector<std::string> PickerTracks();
// The picker's resource set (made once for the program's life).
tResourceSet* PickerSet();
