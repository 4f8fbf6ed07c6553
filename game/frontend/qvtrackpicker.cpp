#include "game/frontend/qvtrackpicker.h"

#include <algorithm>
#include <cctype>

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veiotrace.h"
#include "engine/core/vetimer.h"
#include "engine/resources/veresources.h"
#include "engine/ui/vekeyqueue.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/content/qvgarage.h"
#include "game/content/qvpackage.h"
#include "game/content/qvresources.h"
#include "game/frontend/qvcarwindow.h"
#include "game/race/qvraceload.h"
#include "game/render/qvcardraw.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvloadclock.h"
#include "game/track/qvlevel.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvstage.h"

namespace {

constexpr double kSettleSeconds = 0.5;
constexpr int32_t kLoadSliceMs = 4;
constexpr float kPreviewSize = 1.5f;
constexpr int32_t kCardTop = 40, kPipY = 206;
constexpr int32_t kCardWidth = 236 + 12, kCardHeight = 138 + 10;

// Call sites of the track titles, laps and open tracks: until they are wired the level's
// display name (else the file name, a blank before its trailing digits), its laps, and every
// track open.
struct tLevelFacts {
    std::string title;
    int32_t laps = 0;
};
tLevelFacts LevelFacts(const std::string& track) {
    tLevelFacts f;
    try {
        std::unique_ptr<tLevel> level = LoadLevel(ContentPath(ResPath("tracks"), track) + ".lvl");
        if (level) {
            f.title = UpperCase(Trim(level->displayName));
            f.laps = level->laps;
        }
    } catch (const Exception& e) {
        InfoF("picker: %s", {e.ToString()});
    }
    if (f.title.empty()) {
        f.title = UpperCase(track);
        size_t digits = f.title.find_last_not_of("0123456789");
        if (digits != std::string::npos && digits + 1 < f.title.size() && std::isalpha(static_cast<unsigned char>(f.title[digits])))
            f.title.insert(digits + 1, " ");
    }
    return f;
}
bool PickerTrackIsOpen(const std::string&) { return true; }

std::string Joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "   ") + p;
    return s;
}

}  // namespace

int32_t DifficultyIndex(const std::string& name) {
    for (int32_t i = 0; i < 4; i++)
        if (name == kDifficultyNames[i]) return i;
    return 2;
}

std::vector<std::string> PickerTracks() {
    // Call site: the game's track list. Until it is wired: the package's rounds in order.
    std::vector<std::string> tracks;
    tRounds rounds = PackageRounds();
    if (rounds.empty()) {
        std::string file = ResPath("data\\package.dat");
        try {
            if (FileExists(file)) rounds = ReadPackageTable(file).rounds;
        } catch (const Exception& e) {
            InfoF("picker: %s", {e.ToString()});
        }
    }
    for (const tRound& r : rounds)
        for (const std::string& t : r.tracks)
            if (std::find(tracks.begin(), tracks.end(), t) == tracks.end()) tracks.push_back(t);
    return tracks;
}

tResourceSet* PickerSet() {
    static tResourceSet* set = new tResourceSet("picker");
    return set;
}

void ChoosePracticeCar() {
    if (!QuorvexConfig.grid.empty()) return;
    // Call site: with no practice car set, the car of a saved championship round.
    if (QuorvexConfig.practiceCar.empty()) return;
    int32_t car = FindCar(QuorvexConfig.practiceCar);
    std::vector<int32_t> choices = CarChoices();
    if (car >= 0 && std::find(choices.begin(), choices.end(), car) != choices.end())
        GarageSelectCar(QuorvexConfig.practiceCar);
}

void ApplyPracticeCarLook() {
    // Call site: the profile's paint for the garage's current car (the colour window's paints).
}

tPickerScene::tPickerScene(const std::string& track, bool isChallenge) : challenge(isChallenge), given(track) {}

tPickerScene::~tPickerScene() {
    if (Screen && page && Screen->background == page.get()) Screen->SetBackground(nullptr);
}

bool tPickerScene::Load() {
    difficulty = DifficultyIndex(QuorvexConfig.aiLevel);
    skillSet = QuorvexConfig.aiSkill != 0;
    difficultyChanged = carChanged = false;
    ChoosePracticeCar();
    ApplyPracticeCarLook();
    carDrawn = -1;
    IOTraceMark("picker: begin");
    tracks = PickerTracks();
    if (std::find(tracks.begin(), tracks.end(), given) == tracks.end()) tracks.push_back(given);
    current = static_cast<int32_t>(std::find(tracks.begin(), tracks.end(), given) - tracks.begin());
    info.clear();
    for (const std::string& t : tracks) {
        tLevelFacts f = LevelFacts(t);
        info.push_back({f.title, f.laps, PickerTrackIsOpen(t)});
    }
    // The cars the window may show, then the race's set.
    tResourceSet* set = PickerSet();
    for (int32_t car : CarChoices()) set->Require0(rkCar, car, CarPaintKey(0, -1));
    set->LoadFor(false, 0, 50);
    LoadRaceSet();
    loadedTrack = QuorvexConfig.track;
    memoryMessage.clear();
    moveTime = GetSec();
    if (Screen) {
        page = tPage::CreateSize(Screen->view.w, Screen->view.h, true);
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

void tPickerScene::MemoryCheck() {
    std::string before = memoryMessage;
    memoryMessage.clear();
    messageTime = GetSec();
    tResourceSet* race = RaceSet();
    tResourceStore* store = ResourceStore();
    if (race && store) {
        int64_t needed = race->BytesNeeded(0), free = store->FreeBytes();
        if (needed > free) {
            auto at = std::find(tracks.begin(), tracks.end(), loadedTrack);
            std::string title = at == tracks.end() ? UpperCase(loadedTrack) : info[static_cast<size_t>(at - tracks.begin())].title;
            memoryMessage = NotEnoughMemoryText(title, needed, free);
        }
    }
    if (memoryMessage != before && !memoryMessage.empty()) Info("picker: " + memoryMessage);
    if (memoryMessage != before) DrawPage();
}

void tPickerScene::DrawPage() {
    if (!page) return;
    const tTrackInfo& t = info[static_cast<size_t>(current)];
    std::string title = t.unlocked ? t.title : "";
    std::string subtitle = t.unlocked ? std::to_string(t.laps) + " LAPS" : "???";
    PaintTitlePage(*page, MenuPatternStyle(), MenuFont(), title, subtitle, Silk8Font());
    tDrawContext c = InitDrawContext(*page, dmBlend);
    // Call site: the track card. Until it is wired: a framed panel with the track's name.
    tRect card{(page->width - kCardWidth) / 2, kCardTop, kCardWidth, kCardHeight};
    DrawMenuPanel(c, card, MakeRGBA(22, 28, 50));
    DrawTextCentredShadowed(c, MenuFont(), UntaggedText(UpperCase(tracks[static_cast<size_t>(current)])), PromptColour(),
                            card.y + card.h / 2 - 8);
    int32_t n = static_cast<int32_t>(tracks.size());
    if (n >= 2) {
        DrawPointer(c, card.x - 12, card.y + card.h / 2, 10, -1);
        DrawPointer(c, card.x + card.w + 12, card.y + card.h / 2, 10, 1);
        DrawPipRow(c, n, current, 12, kPipY);
    }
    const tFont& silk = Silk8Font();
    int32_t y = card.y + card.h + 4;
    if (!memoryMessage.empty()) {
        DrawTextCentredShadowed(c, silk, UntaggedText(UpperCase(memoryMessage)), ErrorTitleColour(), y);
        y += 10;
    }
    if (challenge) {
        std::string level = QuorvexConfig.aiSkill != 0 ? std::to_string(QuorvexConfig.aiSkill) + "%"
                                                       : UpperCase(kDifficultyNames[difficulty]);
        DrawTextCentredShadowed(c, silk, level, GoldColour(), y);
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
    int32_t py = page->height - 12 * static_cast<int32_t>(lines.size()) - 4;
    for (const std::string& l : lines) {
        DrawHintLine(c, silk, l, py);
        py += 12;
    }
    promptStyle = PromptStyleIndex();
    if (Screen && Screen->background == page.get()) Screen->RestoreAll();
    IOTraceMark("picker: track view");
}

void tPickerScene::Update(double seconds) {
    NoteFrameTime(seconds);
    double now = GetSec();
    const std::string& track = tracks[static_cast<size_t>(current)];
    if (track != loadedTrack && info[static_cast<size_t>(current)].unlocked && now - moveTime >= kSettleSeconds) {
        QueueTrackLoad(track);
        loadedTrack = track;
        MemoryCheck();
    } else if (track == loadedTrack && now - messageTime >= kSettleSeconds) {
        MemoryCheck();
    }
    PickerSet()->LoadFor(false, 0, kLoadSliceMs);
    if (RaceSet() && PickerSet()->PendingName(0).empty()) RaceSet()->LoadFor(false, 0, kLoadSliceMs);
}

void tPickerScene::HandleInput() {
    if (stage && stage->Ending()) return;
    int32_t n = static_cast<int32_t>(tracks.size());
    while (PollInput()) {
        if ((ActionRepeated(gaMenuLeft) || ActionRepeated(gaMenuRight)) && n > 1) {
            current = ((current + (ActionRepeated(gaMenuLeft) ? -1 : 1)) % n + n) % n;
            moveTime = GetSec();
            PlayTick(true);
            DrawPage();
        } else if (challenge && (ActionRepeated(gaMenuUp) || ActionRepeated(gaMenuDown))) {
            int32_t next = std::clamp(difficulty + (ActionRepeated(gaMenuUp) ? 1 : -1), 0, 3);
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
                carChanged |= SelectedCar() != before;
                ApplyPracticeCarLook();
                carDrawn = -1;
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
                QueueTrackLoad(track);
                loadedTrack = track;
                QuorvexConfig.track = track;
            }
            MemoryCheck();
            if (memoryMessage.empty()) {
                PlayClick();
                picked = track;
                InfoF("picker: %s picked for %s", {track, std::string(challenge ? "a challenge" : "practice")});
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

void tPickerScene::TakeCarLook() {
    int32_t car = SelectedCar();
    if (car == carDrawn && look) return;
    look.reset();
    carDrawn = car;
    if (car < 0) return;
    tResEntry* e = PickerSet()->Require0(rkCar, car, CarPaintKey(0, -1));
    PickerSet()->LoadNow(0);
    look = std::make_unique<tCarLook>();
    SetupCarDrawing(*look, *e->UseAs<tBuiltCar>(), HandedSettings.display.cars);
}

void tPickerScene::Draw() {
    if (!Screen) return;
    if (promptStyle != PromptStyleIndex()) DrawPage();
    Screen->Clear();
    TakeCarLook();
    if (look && Screen->canvas) {
        tRect r = DrawCarUnderView(*Screen->canvas, *look, CarPreviewMatrix(45, 60), 269, 186, 0.6f, kPreviewSize);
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
        if (skillSet) SaveSetting("aiskill", "0");
    }
    if (Screen && page && Screen->background == page.get()) Screen->SetBackground(nullptr);
    look.reset();
    page.reset();
}

bool ShowPickerScene(std::string& track, bool challenge) {
    tPickerScene picker(track, challenge);
    int32_t r = GetQvxStage().Play(&picker, nullptr, -1);
    if (r != 1) return false;
    track = picker.picked;
    return true;
}
