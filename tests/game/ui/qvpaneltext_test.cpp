// The panels' text styles: the rows and columns of a text area from its style and panel (whole
// rows only, the pads taken off, nothing from a panel smaller than its pads), the presets' own
// boards, and the scroll marks (none when everything fits, up and down when rows lie beyond).
#include "game/ui/qvpaneltext.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/video/vefont.h"
#include "support/uiscreen.h"

using testing_support::UIScreen;

namespace {

TEST(PanelText, LayoutOverStylesAndPanelSizes) {
    UIScreen ui;
    struct {
        const char* name;
        tPanelTextStyle style;
    } styles[] = {
        {"options", OptionsTextStyle()},
        {"score", ScoreTextStyle()},
        {"about", AboutTextStyle()},
        {"network", NetworkTextStyle()},
    };
    for (const auto& s : styles) {
        const tPanelTextStyle& st = s.style;
        const int32_t rh = PanelRowHeight(st);
        const int32_t fromFont = std::max(st.minRowHeight, TextExtent(st.font, "Ag").h + st.rowGap);
        EXPECT_EQ(rh, st.fixedRowHeight > 0 ? st.fixedRowHeight : fromFont) << s.name;
        const int32_t pads = st.padTop + st.padBottom;
        // Panel heights around whole rows: a pixel short of a row does not make it.
        struct {
            int32_t height, rows;
        } sizes[] = {{pads, 0}, {pads + rh - 1, 0}, {pads + rh, 1}, {pads + 10 * rh - 1, 9}, {pads + 10 * rh, 10}};
        for (const auto& z : sizes) {
            const tRect panel{7, 11, 200, z.height};
            tPanelTextLayout l = PanelTextLayout(st, panel);
            EXPECT_EQ(l.rows, z.rows) << s.name << " height " << z.height;
            EXPECT_EQ(l.rowHeight, rh) << s.name;
            EXPECT_EQ(l.area.x, 7 + st.padLeft) << s.name;
            EXPECT_EQ(l.area.y, 11 + st.padTop) << s.name;
            EXPECT_EQ(l.area.w, 200 - st.padLeft - st.padRight) << s.name;
            EXPECT_EQ(l.RowY(2), l.area.y + 2 * rh) << s.name;
            // As many of any capital or digit as the columns say fit across; a few more do not.
            ASSERT_GT(l.columns, 0) << s.name;
            for (char ch : std::string("MW0AZ9")) {
                EXPECT_LE(TextExtent(st.font, std::string(size_t(l.columns), ch)).w, l.area.w) << s.name << ch;
            }
            EXPECT_GT(TextExtent(st.font, std::string(size_t(l.columns) + 8, 'W')).w, l.area.w) << s.name;
        }
        // A panel inside its own pads has no text area.
        tPanelTextLayout none = PanelTextLayout(st, tRect{0, 0, st.padLeft, st.padTop});
        EXPECT_EQ(none.area.w, 0) << s.name;
        EXPECT_EQ(none.area.h, 0) << s.name;
        EXPECT_EQ(none.rows, 0) << s.name;
        EXPECT_EQ(none.columns, 0) << s.name;
    }
    // The score board's page holds its ten rows; the about board is as tall as its ten rows.
    EXPECT_EQ(PanelTextLayout(ScoreTextStyle(), tRect{0, 0, 320, 240}).rows, 10);
    tPanelTextStyle about = AboutTextStyle();
    int32_t aboutHeight = 10 * PanelRowHeight(about) + about.padTop + about.padBottom;
    EXPECT_EQ(PanelTextLayout(about, tRect{10, 0, 300, aboutHeight}).rows, 10);
}

TEST(PanelText, ScrollMarksShowWhatLiesAboveAndBelow) {
    const RGBA mark = MakeRGBA(250, 10, 10);
    const tPanelTextLayout layout{tRect{10, 8, 80, 40}, 10, 4, 10};
    // Where the marks may stand: the area's top and bottom six rows at its right.
    auto count = [&](const tPage& p, int32_t fromY, int32_t toY, int32_t fromX = 0) {
        int32_t n = 0;
        for (int32_t y = fromY; y < toY; y++)
            for (int32_t x = fromX; x < p.width; x++) n += RGBAEqual(p.GetPixel(x, y), mark) ? 1 : 0;
        return n;
    };
    struct {
        const char* name;
        int32_t first, count;
        bool up, down;
    } cases[] = {
        {"nothing at all", 0, 0, false, false},
        {"everything fits", 0, 4, false, false},
        {"one row more below", 0, 5, false, true},
        {"scrolled to the end", 1, 5, true, false},
        {"rows both ways", 2, 9, true, true},
    };
    for (const auto& c : cases) {
        auto page = tPage::CreateCleared(100, 60);
        DrawPanelScrollMarks(InitDrawContext(*page, dmCopy), layout, c.first, c.count, mark);
        const int32_t top = count(*page, 8, 14), bottom = count(*page, 42, 48);
        EXPECT_EQ(top > 0, c.up) << c.name;
        EXPECT_EQ(bottom > 0, c.down) << c.name;
        EXPECT_EQ(count(*page, 0, 60), top + bottom) << c.name << ": a mark outside the area's ends";
        EXPECT_EQ(count(*page, 0, 60, 82), top + bottom) << c.name << ": a mark away from the area's right";
        // The up mark points up: its top row is narrower than its bottom one.
        if (c.up) {
            EXPECT_LT(count(*page, 9, 10), count(*page, 12, 13)) << c.name;
        }
        if (c.down) {
            EXPECT_GT(count(*page, 42, 43), count(*page, 45, 46)) << c.name;
        }
    }
}

}  // namespace
