/*
 * Turns the names of pictures, fonts and sheets into entries of the shared resource store and
 * hands out the page, font or frame behind them. A name's position in its kind's table is its
 * resource index, and tUiFactory maps that index back to the name when the store asks for a size
 * or an asset. RegisterUiFactories ties the tables and the UI set to the current store, so it has
 * to run before an index is handed out. Pictures and fonts are loaded on request through the UI
 * set, while sheets are loaded into a set the caller names and only looked at when drawn.
 */
#include "game/content/qvuiassets.h"

#include <memory>
#include <vector>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"
#include "engine/resources/veassets.h"
#include "engine/resources/veresources.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vep37.h"
#include "game/shell/qvconfigfile.h"

namespace {

struct tUiState {
    // A name's position is the index the store knows it by, so names are appended and never
    // removed singly; the lists are only cleared whole.
    std::vector<std::string> names[3];  // pictures, fonts, sheets
    std::unique_ptr<tResourceSet> set;
    tResourceStore* store = nullptr;  // the store the set and the tables belong to
};
// Lives until the process ends: what it holds belongs to the machine, which a test's process
// outlives, so it is freed by the unit's own clean-up, never by a static destructor.
tUiState& gUi = *new tUiState();

// Kinds 7, 8 and 9 become 0, 1 and 2; another kind would index outside the three name lists.
int32_t Slot(int32_t kind) { return kind - rkPicture; }
int32_t Capacity(int32_t kind) { return kind == rkFace ? kUiFonts : (kind == rkPicture ? kUiPictures : kUiSheets); }
const char* KindWord(int32_t kind) { return kind == rkFace ? "font" : (kind == rkPicture ? "picture" : "sheet"); }

// An index with no name gives a shared empty string, which ResourceSize counts as 0 bytes. The
// reference points into the list, so it holds only until UiIndex appends to that list.
const std::string& NameOf(int32_t kind, int32_t index) {
    static const std::string none;
    const std::vector<std::string>& t = gUi.names[Slot(kind)];
    return index >= 0 && index < int32_t(t.size()) ? t[size_t(index)] : none;
}

// A picture's file: the P37 one, else the J37 one of the same name.
std::string PicturePath(const std::string& name) {
    std::string p37 = ResPath(name + ".p37");
    if (FileExists(p37)) return p37;
    std::string j37 = ResPath(name + ".j37");
    // With neither file present the P37 path comes back, so the caller still has a file name to
    // work with.
    return FileExists(j37) ? j37 : p37;
}

// The bytes a picture takes once loaded: its pixels, from the P37 header (a J37 file is
// guessed at four times its size).
int64_t PageBytes(const std::string& path) {
    if (!FileExists(path)) return 0;
    if (LowerCase(ExtractFileExt(path)) == "p37") {
        try {
            tP37Header h = LoadP37Header(path);
            // Widened to 64 bits before multiplying, at four bytes a pixel: 640 by 480 gives
            // 1,228,800.
            return int64_t(h.width) * h.height * 4;
        } catch (const Exception&) {
            // An unreadable header counts as 0 bytes, so that asking for a size does not raise.
            return 0;
        }
    }
    return 4 * FileSize(path);
}

class tFontAsset : public tAsset {
public:
    // A missing .fnt raises here, when the asset is made, before a load step runs. The weight is
    // the size of both of the font's files together.
    explicit tFontAsset(const std::string& fontName) : tAsset(fontName + " font", 1), file_(ResPath("fonts\\" + fontName)) {
        if (!FileExists(file_ + ".fnt")) throw tFileNotFoundError(Format("Missing asset \"%s\".", {file_ + ".fnt"}));
        weight = float(FileSize(file_ + ".fnt") + FileSize(file_ + ".p37"));
    }
    bool LoadStep(int32_t) override {
        // The whole font loads in one step. The flag, not the pointer, records this, because
        // TakeResult moves the font out and leaves the pointer null.
        if (!loaded) {
            font = LoadFont(file_);
            loaded = true;
        }
        return true;
    }
    std::unique_ptr<tFont> font;

private:
    std::string file_;
};

class tUiFactory : public tResFactory {
public:
    explicit tUiFactory(int32_t kind) : tResFactory(KindWord(kind), Capacity(kind)), kind_(kind) {}
    std::string ResourceName(int32_t index, int32_t) override { return NameOf(kind_, index); }
    int64_t ResourceSize(int32_t index, int32_t) override {
        const std::string& n = NameOf(kind_, index);
        if (n.empty()) return 0;
        if (kind_ == rkFace) {
            std::string f = ResPath("fonts\\" + n);
            // The page is decoded and then turned into its coverage: two pages at the peak.
            return FileSize(f + ".fnt") + 2 * PageBytes(f + ".p37");
        }
        return PageBytes(PicturePath(n));
    }
    std::unique_ptr<tAsset> MakeAsset(int32_t index, int32_t) override {
        const std::string& n = NameOf(kind_, index);
        if (kind_ == rkFace) return std::make_unique<tFontAsset>(n);
        return std::make_unique<tPictureAsset>(PicturePath(n), false);
    }
    std::unique_ptr<tResObject> TakeResult(tAsset& asset) override {
        // The casts rely on MakeAsset choosing the asset's class by the same kind: a font asset
        // for rkFace, a picture asset for the other two.
        if (kind_ == rkFace) return MakeResObject(std::move(static_cast<tFontAsset&>(asset).font));
        std::unique_ptr<tPage> page = static_cast<tPictureAsset&>(asset).TakePage();
        if (kind_ == rkPicture) return MakeResObject(std::move(page));
        auto sheet = std::make_unique<tOwnedSheet>();
        sheet->frameSize = page->height;
        // Whole frames only: a page 250 wide and 32 high gives 7 and leaves 26 pixels unused. A
        // page of no height gives no frames instead of a division by zero.
        sheet->frames = page->height > 0 ? page->width / page->height : 0;
        // The plain pointer is taken before the move, which leaves the local one null.
        sheet->page = page.get();
        sheet->owned = std::move(page);
        return MakeResObject(std::move(sheet));
    }

    // tUiSheet only points at its page; this adds the ownership, so the page lives as long as the
    // sheet. It is public because UiSheetFrame names it in its cast.
    struct tOwnedSheet : tUiSheet {
        std::unique_ptr<tPage> owned;
    };

private:
    int32_t kind_;
};

tResEntry* UiEntry(int32_t kind, const std::string& name) {
    // Registering comes first because it may empty the name tables, which would undo an index
    // handed out before it.
    RegisterUiFactories();
    return ResourceStore()->Get(kind, UiIndex(kind, name));
}

// The entry held by the UI set and in memory (loaded at once when it is not).
tResObject* UsedUiEntry(int32_t kind, const std::string& name) {
    tResEntry* e = UiEntry(kind, name);
    // The set has to hold the entry before LoadNow, which loads what the set requires.
    gUi.set->Require0(kind, e->index);
    if (e->state != rsIn) gUi.set->LoadNow(0);
    return e->Use();
}

}  // namespace

void RegisterUiFactories() {
    tResourceStore* store = ResourceStore();
    if (!store) Error("resources: the store is not made");
    // Both tests are needed: after ReleaseUiAssets the set is gone, and it must be made again even
    // for the same store.
    if (gUi.store == store && gUi.set) return;
    // A new store (a test's): the tables start again with it.
    for (auto& t : gUi.names) t.clear();
    gUi.store = store;
    // A store that already has these kinds, as after a release, keeps its factories and only gets
    // a new set.
    for (int32_t kind : {rkPicture, rkFace, rkSheet})
        if (!store->KindDefined(kind)) store->DefineKind(kind, std::make_unique<tUiFactory>(kind), Capacity(kind));
    gUi.set = std::make_unique<tResourceSet>(*store, "ui");
    // The store gets a plain pointer; gUi keeps the ownership.
    store->AddSet(gUi.set.get());
}

tResourceSet* UiSet() {
    RegisterUiFactories();
    return gUi.set.get();
}

// Names are compared exactly, so two spellings that differ in case take two places.
int32_t UiIndex(int32_t kind, const std::string& name) {
    if (kind < rkPicture || kind > rkSheet) ErrorF("No UI kind %d", {kind});
    std::vector<std::string>& t = gUi.names[Slot(kind)];
    for (size_t i = 0; i < t.size(); i++)
        if (t[i] == name) return int32_t(i);
    // Checked only after the search, so a full table still answers for the names it has; with 16
    // fonts known, a seventeenth name raises.
    if (int32_t(t.size()) >= Capacity(kind)) ErrorF("More than %d UI %s: no room for %s", {Capacity(kind), KindWord(kind), name});
    t.push_back(name);
    return int32_t(t.size()) - 1;
}

tPage* UiPicture(const std::string& name) {
    // The cast passes a null through, so an entry without a usable page gives null. The page stays
    // owned by the entry, and the caller must not delete it.
    auto* held = dynamic_cast<tResOf<tPage>*>(UsedUiEntry(rkPicture, name));
    return held ? held->value.get() : nullptr;
}

tFont* UiFont(const std::string& name) {
    auto* held = dynamic_cast<tResOf<tFont>*>(UsedUiEntry(rkFace, name));
    return held ? held->value.get() : nullptr;
}

// The page and rect are written only when the result is true.
bool UiSheetFrame(const std::string& name, int32_t frame, tPage*& page, tRect& rect) {
    tResEntry* e = UiEntry(rkSheet, name);
    if (e->holders == 0) Info("portrait: " + name + " is drawn with no set holding it");
    if (e->state == rsFailed) {
        Info(Format("portrait: %s could not load: %s", {name, e->errorText}));
        return false;
    }
    // Unlike UiPicture, this only peeks at the entry: it neither adds it to the UI set nor calls
    // for a load.
    auto* held = dynamic_cast<tResOf<tUiFactory::tOwnedSheet>*>(PeekEntry(e));
    if (!held || frame < 0 || frame >= held->value->frames) return false;
    page = held->value->page;
    int32_t s = held->value->frameSize;
    // Frame 3 of a sheet 32 high gives {96, 0, 32, 32}.
    rect = tRect{frame * s, 0, s, s};
    return true;
}

// Even this question gives a new name an index, which takes one of the 32 sheet places.
bool UiSheetLoaded(const std::string& name) { return UiEntry(rkSheet, name)->state == rsIn; }

// Nothing is returned about the outcome; UiSheetLoaded tells whether the sheet is in memory
// afterwards.
void LoadUiSheetInto(tResourceSet& set, const std::string& name) {
    tResEntry* e = UiEntry(rkSheet, name);
    set.Require0(rkSheet, e->index);
    set.LoadNow(0);
}

void ReleaseUiAssets() {
    gUi.set.reset();
    // With the store forgotten, the next call of RegisterUiFactories sets everything up again.
    gUi.store = nullptr;
    for (auto& t : gUi.names) t.clear();
}
