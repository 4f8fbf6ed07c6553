/*
 * Runs the page where a track is chosen before a challenge or practice race. Load collects the
 * tracks and queues their previews, the cars and the race's own set. After that HandleInput
 * changes the choice, Update carries the loading on in small slices, and Draw puts the car over a
 * page painted beforehand by DrawPage, which has to run again when something on that page changes.
 * current is the track on view and loadedTrack the one whose race data was last queued; they
 * differ while the player steps. Settings change in memory at once and are saved in Leave.
 */
#include "game/frontend/qvtrackpicker.h"

#include <algorithm>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vetimer.h"
#include "engine/resources/veresources.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vegrey.h"
#include "engine/video/vescreen.h"
#include "game/content/qvgarage.h"
#include "game/content/qvpackage.h"
#include "game/content/qvresources.h"
#include "game/frontend/qvcarwindow.h"
#include "game/frontend/qvroundsave.h"
#include "game/frontend/qvthemes.h"
#include "game/frontend/qvtrackpanel.h"
#include "game/frontend/qvtrackpreview.h"
#include "game/race/qvraceload.h"
#include "game/render/qvcardraw.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvloadclock.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvstage.h"

namespace {

// Used for two waits: how long a track must stay on view before its race data is queued, and how
// often the memory is checked again.
constexpr double kSettleSeconds = 0.5;
// The budget of one LoadFor call. Update can make two of them in a frame, one for the picker's set
// and one for the race's.
constexpr int32_t kLoadSliceMs = 4;
constexpr float kPreviewSize = 1.5f;
constexpr int32_t kCardTop = 40, kPipY = 206;

// The gap depends on the text so far, not on the position, so empty parts at the front add no gap.
std::string Joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "   ") + p;
    return s;
}

}  // namespace

// The match is exact, capitals included; the fallback 2 is the place of "pro" in kDifficultyNames.
int32_t DifficultyIndex(const std::string& name) {
    for (int32_t i = 0; i < 4; i++)
        if (name == kDifficultyNames[i]) return i;
    return 2;
}

std::vector<std::string> PickerTracks() {
    // The championship's tracks, as the start collected them from the package's rounds.
    if (RoundTrackList().empty() && !PackageRounds().empty()) CollectRoundTracks();
    // A track raced in several rounds is offered once, at its first place: A, B, A gives A, B.
    std::vector<std::string> tracks;
    for (const std::string& t : RoundTrackList())
        if (std::find(tracks.begin(), tracks.end(), t) == tracks.end()) tracks.push_back(t);
    return tracks;
}

// The set is made on the first call and not deleted, so the pointer can be fetched anew at each
// use, even after a scene has gone.
tResourceSet* PickerSet() {
    static tResourceSet* set = new tResourceSet("picker");
    return set;
}

// The setting wins over the saved round, which is read only when the setting is empty. A name that
// is unknown or not among the choices leaves the garage's selection as RefreshCarSelection left
// it; the saved round is not tried as a second resort.
void ChoosePracticeCar() {
    RefreshCarSelection();
    if (!QuorvexConfig.grid.empty()) return;
    std::string name = QuorvexConfig.practiceCar;
    tSavedRound saved;
    if (name.empty() && LoadSavedRound(saved)) name = saved.car;
    if (name.empty()) return;
    int32_t car = FindCar(name);
    std::vector<int32_t> choices = CarChoices();
    if (car >= 0 && std::find(choices.begin(), choices.end(), car) != choices.end()) {
        GarageSelectCar(name);
        ClearPaintChoice();
    }
}

tPlayerPaint ApplyPracticeCarLook() {
    if (!QuorvexConfig.grid.empty()) return {};
    RefreshCarSelection();
    int32_t car = SelectedCar();
    // There may be no current car, so the index is checked before it is used on the garage's list.
    if (car < 0 || car >= static_cast<int32_t>(GarageCars().size())) return {};
    tPlayerPaint paint = ProfilePaintFor(GarageCars()[static_cast<size_t>(car)].name);
    // The clamp comes before SetPlayerPaint so that the scheme set there and the one returned for
    // drawing agree.
    paint.scheme = std::clamp(paint.scheme, 0, 2);
    SetPlayerPaint(paint.scheme);
    return paint;
}

void GivePracticeCarItsSlot() {
    // Under the grid switch the grid names every slot, the player's too.
    if (QuorvexConfig.grid.empty()) GivePlayerGridSlot();
}

tPickerScene::tPickerScene(const std::string& track, bool isChallenge) : challenge(isChallenge), given(track) {}

tPickerScene::~tPickerScene() {
    // The screen keeps a plain pointer to the page, which is freed with the scene. The comparison
    // leaves a background alone that something else has set since.
    if (Screen && page && Screen->background == page.get()) Screen->SetBackground(nullptr);
}

bool tPickerScene::Load() {
    difficulty = DifficultyIndex(QuorvexConfig.aiLevel);
    skillSet = QuorvexConfig.aiSkill != 0;
    difficultyChanged = carChanged = false;
    // The car has to be chosen before its look is applied, because ApplyPracticeCarLook reads the
    // garage's current car.
    ChoosePracticeCar();
    lookPaint = ApplyPracticeCarLook();
    carDrawn = -1;
    IOTraceMark("picker: begin");
    tracks = PickerTracks();
    // A track outside the championship is added at the end. This also means the list is not empty,
    // so current is a valid index and the stepping in HandleInput has something to divide by.
    if (std::find(tracks.begin(), tracks.end(), given) == tracks.end()) tracks.push_back(given);
    current = static_cast<int32_t>(std::find(tracks.begin(), tracks.end(), given) - tracks.begin());
    info.clear();
    // info runs parallel to tracks: the same index names the same track in both.
    for (const std::string& t : tracks) info.push_back({TrackTitle(t), TrackLaps(t), TrackIsOpen(t)});
    // The previews at the picker's size, the current one first; the cars the window may show;
    // then the race's set.
    tResourceSet* set = PickerSet();
    // The handle is not used afterwards; the calls are made to put the entries in the set.
    tResEntry* preview = nullptr;
    LoadTrackPreview(*set, tracks[static_cast<size_t>(current)], psPicker, preview, 0);
    for (const std::string& t : tracks) LoadTrackPreview(*set, t, psPicker, preview, 0);
    for (int32_t car : CarChoices()) set->Require0(rkCar, car, CarPaintKey(0, -1));
    // One longer slice before the page appears; what is still waiting is carried on by Update, 4
    // ms at a time.
    set->LoadFor(false, 0, 50);
    LoadRaceSet();
    GivePracticeCarItsSlot();
    // The race set was loaded for the configured track, which need not be the one on view. When
    // they differ, Update queues the one on view once it has rested.
    loadedTrack = QuorvexConfig.track;
    memoryMessage.clear();
    moveTime = GetSec();
    if (Screen) {
        page = tPage::CreateSize(Screen->view.w, Screen->view.h, true);
        // The page is painted before it becomes the background. The message was cleared above, so
        // MemoryCheck paints a second time only when memory is short.
        DrawPage();
        MemoryCheck();
        Screen->fadeKind = fkNone;
        TrackDisplayCanvas(page.get());
        Screen->SetViewOrigin(0, 0);
    }
    IOTracePhase("picker");
    return true;
}

void tPickerScene::Enter() { ClearKeyEvents(); }

// Compares what the race set still needs with what the store has free, and keeps the result as
// memoryMessage; empty means the race may start. The old text is kept for comparison, so that the
// repeated checks from Update log and repaint only when the message changes.
void tPickerScene::MemoryCheck() {
    std::string before = memoryMessage;
    memoryMessage.clear();
    messageTime = GetSec();
    tResourceSet* race = RaceSet();
    tResourceStore* store = ResourceStore();
    if (race && store) {
        int64_t needed = race->BytesNeeded(0), free = store->FreeBytes();
        if (needed > free) {
            // loadedTrack can be missing from the list, since Load takes it from the settings; its
            // title is then looked up directly.
            auto at = std::find(tracks.begin(), tracks.end(), loadedTrack);
            std::string title = at == tracks.end() ? TrackTitle(loadedTrack) : info[static_cast<size_t>(at - tracks.begin())].title;
            memoryMessage = NotEnoughMemoryText(title, needed, free);
        }
    }
    if (memoryMessage != before && !memoryMessage.empty()) Info("picker: " + memoryMessage);
    if (memoryMessage != before) DrawPage();
}

// Paints everything but the car into the page's own pixels. It runs on a change rather than each
// frame, so a new item shown here needs a DrawPage call wherever its value changes.
void tPickerScene::DrawPage() {
    if (!page) return;
    const tTrackInfo& t = info[static_cast<size_t>(current)];
    const std::string& track = tracks[static_cast<size_t>(current)];
    std::string label = RoundTrackLabel(track);
    std::string title = t.unlocked ? t.title : label;
    // With 3 laps and the label X this gives "X   3 LAPS", and without a label "3 LAPS". A locked
    // track shows its label as the title and hides its name and laps.
    std::string subtitle = t.unlocked ? (label.empty() ? "" : label + "   ") + std::to_string(t.laps) + " LAPS" : "???";
    PaintTitlePage(*page, MenuPatternStyle(), MenuFont(), title, subtitle, Silk8Font());
    tDrawContext c = InitDrawContext(*page, dmBlend);
    tTrackCardRequest request;
    request.track = track;
    request.size = psPicker;
    request.y = kCardTop;
    request.pipY = kPipY;
    request.caption = TrackBestText(track, t.laps);
    request.trackCount = static_cast<int32_t>(tracks.size());
    request.current = current;
    request.groups = ThemeGroups(tracks, request.trackCount - 1);
    request.showTag = t.unlocked;
    request.versionX = challenge ? 18 : 0;
    tRect card = DrawTrackCard(c, request);
    const tFont& silk = Silk8Font();
    if (!t.unlocked) {
        // The card is greyed before the words are drawn, so they keep their full colour.
        GreyRect(*page, card, kGreyLevelMax);
        int32_t middle = card.y + card.h / 2;
        DrawTextCentredShadowed(c, MenuFont(), "LOCKED", PromptColour(), middle - 14);
        DrawTextCentredShadowed(c, silk, "REACH IT IN THE CHAMPIONSHIP", PromptColour(), middle + 4);
        DrawTextCentredShadowed(c, silk, "TO OPEN IT HERE", PromptColour(), middle + 14);
    }
    // The memory message over the card's middle; the difficulty at the right of the caption's line.
    if (!memoryMessage.empty())
        DrawTextCentredShadowed(c, silk, UntaggedText(UpperCase(memoryMessage)), ErrorTitleColour(), card.y + card.h / 2);
    if (challenge) {
        // A skill percentage, when set, replaces the named level here.
        std::string level = QuorvexConfig.aiSkill != 0 ? std::to_string(QuorvexConfig.aiSkill) + "%"
                                                       : UpperCase(kDifficultyNames[difficulty]);
        int32_t w = TextExtent(&silk, level).w;
        // Set flush with the card's right edge. Taking off the capitals' top offset makes the
        // letters themselves start 4 pixels under the card.
        DrawText(c, silk, GoldColour(), level, card.x + card.w - w, card.y + card.h + 4 - CapitalTop(silk));
    }
    std::vector<std::string> lines;
    std::string car = JoystickActive() ? "[special]: CAR" : "[car]: CAR";
    if (!t.unlocked) {
        lines = {"[menu-left]/[menu-right]: TRACK   [back]: BACK"};
    } else if (challenge) {
        lines = {Joined({"[menu-up]/[menu-down]: DIFFICULTY", car}), Joined({"[select]: RACE", "[back]: BACK"})};
    } else {
        lines = {"[select]: RACE   [menu-left]/[menu-right]: TRACK", Joined({"[car|special]: CAR", "[back]: BACK"})};
    }
    // The last line starts 16 pixels above the bottom whatever their number: one line starts at
    // height - 16, two at height - 28 and height - 16.
    int32_t py = page->height - 12 * static_cast<int32_t>(lines.size()) - 4;
    for (const std::string& l : lines) {
        DrawHintLine(c, silk, l, py);
        py += 12;
    }
    promptStyle = PromptStyleIndex();
    // The pixels of a page already on the screen have changed under it, so the screen must copy
    // them again. During Load the page is not yet the background.
    if (Screen && Screen->background == page.get()) Screen->RestoreAll();
    IOTraceMark("picker: track view");
}

void tPickerScene::Update(double seconds) {
    NoteFrameTime(seconds);
    double now = GetSec();
    const std::string& track = tracks[static_cast<size_t>(current)];
    // Stepping quickly past tracks loads none of them: steps at 10.0 and 10.3 seconds lead to one
    // load, at the first frame from 10.8 on. A locked track is not queued, and the race data of
    // the earlier one stays.
    if (track != loadedTrack && info[static_cast<size_t>(current)].unlocked && now - moveTime >= kSettleSeconds) {
        QueueTrackLoad(track);
        loadedTrack = track;
        MemoryCheck();
    } else if (track == loadedTrack && now - messageTime >= kSettleSeconds) {
        MemoryCheck();
    }
    PickerSet()->LoadFor(false, 0, kLoadSliceMs);
    // The race's set gets time only once the picker's set has nothing pending, so the previews and
    // cars on this page come first.
    if (RaceSet() && PickerSet()->PendingName(0).empty()) RaceSet()->LoadFor(false, 0, kLoadSliceMs);
}

void tPickerScene::HandleInput() {
    // Once an end has been asked for, further keys must not change the choice.
    if (stage && stage->Ending()) return;
    int32_t n = static_cast<int32_t>(tracks.size());
    while (PollInput()) {
        if ((ActionRepeated(gaMenuLeft) || ActionRepeated(gaMenuRight)) && n > 1) {
            // Wraps at both ends. With 5 tracks, left from 0 gives (-1 % 5 + 5) % 5 = 4; the added
            // n is needed because % keeps the minus sign.
            current = ((current + (ActionRepeated(gaMenuLeft) ? -1 : 1)) % n + n) % n;
            moveTime = GetSec();
            PlayTick(true);
            DrawPage();
        } else if (challenge && (ActionRepeated(gaMenuUp) || ActionRepeated(gaMenuDown))) {
            int32_t next = std::clamp(difficulty + (ActionRepeated(gaMenuUp) ? 1 : -1), 0, 3);
            // At either end of the scale the level does not move, but with a percentage set the
            // key still counts: it swaps the percentage for the named level.
            if (next != difficulty || QuorvexConfig.aiSkill != 0) {
                difficulty = next;
                QuorvexConfig.aiLevel = kDifficultyNames[difficulty];
                QuorvexConfig.aiSkill = 0;
                difficultyChanged = true;
                PlayTick(true);
                DrawPage();
            }
        } else if (ActionPressed(gaSpecial) || ActionPressed(gaCar)) {
            int32_t before = SelectedCar();
            if (PickPracticeCar()) {
                // Only a different car is worth saving, and the flag keeps earlier changes. The
                // look is renewed even for the same car, as its paint is read afresh.
                carChanged |= SelectedCar() != before;
                lookPaint = ApplyPracticeCarLook();
                // TakeCarLook compares the car alone, so a new paint on the same car needs this to
                // be seen.
                carDrawn = -1;
                GivePracticeCarItsSlot();
                // Makes the picker's page the background again after the car window.
                if (Screen && page) TrackDisplayCanvas(page.get());
                DrawPage();
                MemoryCheck();
            }
            if (stage) stage->Invalidate();
        } else if (ActionPressed(gaSelect)) {
            const std::string& track = tracks[static_cast<size_t>(current)];
            if (!info[static_cast<size_t>(current)].unlocked) {
                PlayUISound();
                continue;
            }
            // The memory is checked for the track chosen, now.
            if (track != loadedTrack) {
                // Select does not wait for the track to settle; the load is queued here so that
                // the check below is about this track.
                QueueTrackLoad(track);
                loadedTrack = track;
                QuorvexConfig.track = track;
            }
            MemoryCheck();
            if (memoryMessage.empty()) {
                PlayClick();
                picked = track;
                InfoF("picker: %s picked for %s", {track, std::string(challenge ? "a challenge" : "practice")});
                // The 1 is what ShowPickerScene takes as a pick; going back ends with 0.
                EndPlay(1, 0.3f);
                return;
            }
            PlayUISound();
        } else if (ActionPressed(gaBack)) {
            Info("picker: back to the menu");
            EndPlayDefault(0);
            return;
        }
    }
}

// Builds the car's drawing data when the car has changed and otherwise keeps the last. When no
// look could be made, look stays empty and the next frame tries again.
void tPickerScene::TakeCarLook() {
    int32_t car = SelectedCar();
    if (car == carDrawn && look) return;
    look.reset();
    carDrawn = car;
    if (car < 0) return;
    tResEntry* e = PickerSet()->Require0(rkCar, car, CarPaintKey(lookPaint.scheme, -1));
    // Waits until the car is in, since its parts are used on the next lines.
    PickerSet()->LoadNow(0);
    tBuiltCar* stock = e->UseAs<tBuiltCar>();
    if (!stock) return;
    look = std::make_unique<tCarLook>();
    if (!lookPaint.custom) {
        SetupCarDrawing(*look, *stock, HandedSettings.display.cars);
        return;
    }
    // The player's own colours over the stock scheme's model.
    tBuiltCar painted;
    painted.car = car;
    painted.paint = lookPaint.scheme;
    painted.wheel = stock->wheel;
    painted.model = stock->model;
    painted.wheelModel = stock->wheelModel;
    // Only the body is baked anew, in the player's three colours; the wheel and the models come
    // from the stock car.
    painted.body = BakeCar(car, lookPaint.scheme, {lookPaint.main, lookPaint.second, lookPaint.trim});
    SetupCarDrawing(*look, painted, HandedSettings.display.cars);
}

void tPickerScene::Draw() {
    if (!Screen) return;
    // The prompts depend on the style in use, so the page is painted again when that changes while
    // the picker is up.
    if (promptStyle != PromptStyleIndex()) DrawPage();
    Screen->Clear();
    TakeCarLook();
    if (look && Screen->canvas) {
        tRect r = DrawCarUnderView(*Screen->canvas, *look, CarPreviewMatrix(45, 60), 269, 186, 0.6f, kPreviewSize);
        // Only the rectangle the car covers is marked; an empty one means nothing was drawn.
        if (!RectEmpty(r)) Screen->MarkDirty(r, csUpload | csDrawn);
    }
}

void tPickerScene::Leave() {
    if (carChanged && SelectedCar() >= 0) {
        QuorvexConfig.practiceCar = GarageCars()[static_cast<size_t>(SelectedCar())].name;
        SaveSetting("practicecar", QuorvexConfig.practiceCar);
    }
    if (difficultyChanged) {
        SaveSetting("ailevel", QuorvexConfig.aiLevel);
        // HandleInput has already set the skill to 0 in memory, so skillSet, taken in Load, tells
        // whether a percentage was there to be cancelled. Without this the saved percentage would
        // go on overriding the level just saved.
        if (skillSet) SaveSetting("aiskill", "0");
    }
    if (Screen && page && Screen->background == page.get()) Screen->SetBackground(nullptr);
    look.reset();
    page.reset();
}

// The scene lives here, so picked can still be read after Play returns. Unless a track was picked,
// the caller's track is left as it was.
bool ShowPickerScene(std::string& track, bool challenge) {
    tPickerScene picker(track, challenge);
    int32_t r = GetQvxStage().Play(&picker, nullptr, -1);
    if (r != 1) return false;
    track = picker.picked;
    return true;
}
