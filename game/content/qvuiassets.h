// The screens' content by name: UI pictures (P37 or J37), fonts ("fonts\" + name + ".fnt") and
// sheets of small square pictures, each a kind of the resource store whose indexes are handed
// out by a table of names, all held by one UI set at level 0 when first asked for.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/verect.h"

class tFont;
class tPage;
class tResourceSet;

enum : int32_t { rkPicture = 7, rkFace = 8, rkSheet = 9 };
inline constexpr int32_t kUiPictures = 32, kUiFonts = 16, kUiSheets = 32;

// A sheet: a picture cut into square frames of its height, left to right.
struct tUiSheet {
    tPage* page = nullptr;
    int32_t frameSize = 0;
    int32_t frames = 0;
};

// Defines the three kinds and makes the UI set (once).
void RegisterUiFactories();
tResourceSet* UiSet();
// The index of a name in its kind, appended when new; a full table raises
// "More than %d UI %s: no room for %s".
int32_t UiIndex(int32_t kind, const std::string& name);

// The picture "name.p37" (or "name.j37") under the asset root, loaded at once when needed.
tPage* UiPicture(const std::string& name);
// The font "fonts\name.fnt".
tFont* UiFont(const std::string& name);
// Frame n of the sheet "name.p37": its page and rectangle; false when the sheet is not loaded
// or has no such frame (a sheet no set holds is logged and drawn from what there is).
bool UiSheetFrame(const std::string& name, int32_t frame, tPage*& page, tRect& rect);
bool UiSheetLoaded(const std::string& name);
// Adds the sheet to a set and loads that set at once.
void LoadUiSheetInto(tResourceSet& set, const std::string& name);

// The exit: the UI set let go and the name tables emptied.
void ReleaseUiAssets();
