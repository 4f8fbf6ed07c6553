// Sprites: named rectangles of a page, trimmed to their visible pixels (the race HUD cuts its
// pieces with them). A sprite's persistent form is three keys of an INI section:
//   Tag="name"
//   Rect=[x,y,w,h]
//   Border=[b0,b1,b2,b3]
// where Border is read only when it is the very next line after Rect; otherwise it is zero.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/veinifile.h"
#include "engine/core/verect.h"
#include "engine/video/vegraph32.h"

class tSprite {
public:
    // Tag "sprite", the rectangle of the whole page (empty without one), zero border.
    explicit tSprite(tPage* page);
    static std::unique_ptr<tSprite> Create(tPage* page);

    // Shrinks the rectangle to the smallest one holding every pixel of alpha above 0; pixels
    // outside the page count as transparent. With none, the width and height become 0.
    void Trim();

    // Reads Tag, Rect and (when it follows Rect) Border from the reader's cursor on. A missing
    // key or a list of the wrong length raises a tGeneralError.
    void ReadIni(tINIReader& ini);
    void WriteIni(tINIWriter& ini) const;

    std::string tag = "sprite";
    tPage* page = nullptr;  // not owned
    tRect rect;
    std::array<int32_t, 4> border{};
};
