/*
 * Keeps a rectangle, a tag and four border values for a sprite on a page, shrinks the rectangle to
 * its visible pixels, and reads and writes these values as INI lines. The rectangle starts as the
 * whole page and is in the page's own coordinates, origin included. Reading takes the tag, the
 * rectangle and then the border, the order in which writing puts them out.
 */
#include "engine/video/vesprite.h"

#include "engine/core/vedebug.h"
#include "engine/core/veutils.h"

namespace {

tInt32s FourIntegers(tINIReader& ini, const std::string& key) {
    tInt32s v = ini.ValueIntList(key);
    if (v.size() != 4) ErrorF("Sprite %s needs 4 integers, not %d", {key, static_cast<int64_t>(v.size())});
    return v;
}

// The key of an INI line ("" for a line that is no key line).
std::string KeyOfLine(const std::string& line) {
    if (line.empty() || line[0] == '[' || line[0] == '#' || line[0] == ';') return std::string();
    std::string key, value;
    if (!SplitAt(line, '=', key, value)) return std::string();
    // Trimmed and lowered, so "Border = 1,1,1,1" gives "border".
    return LowerCase(Trim(key));
}

}  // namespace

tSprite::tSprite(tPage* p) : page(p) {
    if (page != nullptr) rect = page->Rect();
}

std::unique_ptr<tSprite> tSprite::Create(tPage* p) { return std::make_unique<tSprite>(p); }

void tSprite::Trim() {
    // The limits start crossed, so maxX stays below minX when no pixel with a nonzero alpha is
    // found.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    if (page != nullptr && !page->Empty()) {
        // Only the part of the rectangle that lies on the page can hold visible pixels.
        tRect on = rect;
        RectIntersect(on, page->Rect());
        for (int32_t y = on.y; y < on.y + on.h; y++) {
            // Rows and columns count from zero, so the page origin is taken off both.
            const uint32_t* row = page->Row(y - page->originY);
            for (int32_t x = on.x; x < on.x + on.w; x++)
                if (row[x - page->originX] >> 24) {
                    if (x < minX) minX = x;
                    if (x > maxX) maxX = x;
                    if (y < minY) minY = y;
                    if (y > maxY) maxY = y;
                }
        }
    }
    // A missing or empty page ends here too; x and y keep their values.
    if (maxX < minX) {
        rect.w = 0;
        rect.h = 0;
        return;
    }
    // Both limits are inclusive: columns 3 to 5 give a width of 3.
    rect = tRect{static_cast<int32_t>(minX), static_cast<int32_t>(minY), static_cast<int32_t>(maxX - minX + 1),
                 static_cast<int32_t>(maxY - minY + 1)};
}

void tSprite::ReadIni(tINIReader& ini) {
    tag = ini.ValueQuoted("Tag");
    tInt32s r = FourIntegers(ini, "Rect");
    rect = tRect{r[0], r[1], r[2], r[3]};
    border = {0, 0, 0, 0};
    // The border is optional and must directly follow the rectangle; without it the zeros set
    // above stand.
    if (KeyOfLine(ini.PeekLine()) == "border") {
        tInt32s b = FourIntegers(ini, "Border");
        for (size_t i = 0; i < 4; i++) border[i] = b[i];
    }
}

void tSprite::WriteIni(tINIWriter& ini) const {
    ini.WriteQuoted("Tag", tag);
    ini.WriteIntList("Rect", tInt32s{rect.x, rect.y, rect.w, rect.h});
    ini.WriteIntList("Border", tInt32s(border.begin(), border.end()));
}
