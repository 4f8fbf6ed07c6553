// Layout files: a whole file read into its window and parts, and the first mistake of a bad one
// stopping the parse with the file, the line and the rule.
#include "engine/ui/velayout.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "support/testmachine.h"

namespace {

// The parser turns a board, font or ink name into its index in these lists, so "steel", "menu" and
// "gold" each come out as 1 below. The last two numbers are the largest window a file may ask for,
// as the size errors quote them.
const tLayoutVocabulary kWords{{"open", "steel"}, {"pixel", "menu"}, {"ink", "gold"}, 320, 240};

// Parses a text under the name t.ui and hands back the error, which is empty when the parse
// succeeds.
std::string ErrorIn(const std::string& text) {
    std::string error;
    std::unique_ptr<tLayout> l = ParseLayout("t.ui", text, kWords, error);
    // Holds for every text tried: a null layout comes with a message and a real layout with none,
    // so a caller may test either.
    EXPECT_EQ(l == nullptr, !error.empty()) << text;
    return error;
}

const std::string kWindow = "[window]\nsize = 200 80\n";

TEST(Layout, AWholeFileGivesItsWindowAndPartsInOrder) {
    // The text mixes CR LF, a lone CR and LF as line ends, and has a tab before a key, a comment
    // after a value and capitals in a section and a board name. All of them have to be accepted.
    std::string text =
        "; a comment line\r\n[window]\r\nsize = 200 80 ; the size\r\nboard = STEEL\rplank = 12\n\tseam = 2\n"
        "first = 20\nnails = on\n\n[Text Title]\nbox = 4 5 190 12\ntext = HELLO = WORLD\nfont = menu\nink = gold\n"
        "[edit code]\nbox = 10 30 100 14\nletters = 6\ntext = abc\n"
        "[list picks]\nbox = 10 50 100 28\nrow = 7\nitems = one | two|  three  \n"
        "[button yes]\nbox = -5 60 40 15\ntext = YES\ndoes = cancel answer\n";
    std::string error;
    std::unique_ptr<tLayout> l = ParseLayout("t.ui", text, kWords, error);
    ASSERT_TRUE(l) << error;
    EXPECT_EQ(l->width, 200);
    EXPECT_EQ(l->height, 80);
    // STEEL matched "steel", so case does not count in a vocabulary word.
    EXPECT_EQ(l->board, 1);
    EXPECT_EQ(l->plank, 12);
    EXPECT_EQ(l->seam, 2);
    EXPECT_EQ(l->first, 20);
    EXPECT_TRUE(l->nails);
    ASSERT_EQ(l->parts.size(), 4u);
    const tLayoutPart& title = l->parts[0];
    EXPECT_EQ(title.name, "title");
    EXPECT_EQ(title.kind, lkText);
    // Only the first = parts key from value; later ones belong to the text, which also keeps its
    // capitals.
    EXPECT_EQ(title.text, "HELLO = WORLD");
    EXPECT_EQ(title.font, 1);
    EXPECT_EQ(title.ink, 1);
    EXPECT_EQ(title.box.x, 4);
    EXPECT_EQ(l->parts[1].letters, 6);
    EXPECT_EQ(l->parts[2].row, 7);
    // Items are split at each | and lose the spaces around them.
    EXPECT_EQ(l->parts[2].items, (tStrings{"one", "two", "three"}));
    // A key left out keeps its default, even one that this kind of part may not set: [list]
    // refuses letters.
    EXPECT_EQ(l->parts[2].letters, kLayoutDefaultLetters);
    EXPECT_EQ(l->parts[1].row, kLayoutDefaultRow);
    EXPECT_TRUE(l->parts[3].answer);
    EXPECT_TRUE(l->parts[3].cancel);
    // A box may start left of zero; the position is kept as written, and only width and height
    // must be at least 1.
    EXPECT_EQ(l->parts[3].box.x, -5);
    // Lookups ignore case and give the index in file order, or -1 for an unknown name.
    EXPECT_EQ(l->FindPart("YES"), 3);
    EXPECT_EQ(l->FindPart("no"), -1);
    EXPECT_TRUE(l->PartIs("Code", lkEdit));
    // The name alone is not enough: code exists, but as an edit.
    EXPECT_FALSE(l->PartIs("code", lkList));
    EXPECT_EQ(l->PartText("code"), "abc");
    // The new items replace the old ones and are not added to them.
    l->SetListItems("picks", {"x"});
    EXPECT_EQ(l->parts[2].items, tStrings{"x"});
}

TEST(Layout, TheFirstMistakeStopsTheParseWithItsLine) {
    const std::string b = "[button b]\nbox = 1 1 10 10\n";
    struct {
        std::string text, error;
    } cases[] = {
        {"[window\n", "t.ui line 1: a section's line ends in ]"},
        {"[ ]\n", "t.ui line 1: a section with no name"},
        {"[window main]\n", "t.ui line 1: [window] takes no name"},
        {kWindow + "[window]\n", "t.ui line 3: a second [window]"},
        {kWindow + "[picture p]\n", "t.ui line 3: [picture] is not window, text, button, edit or list"},
        {kWindow + "[text a b]\n", "t.ui line 3: [text] takes one name"},
        {kWindow + "[text Big-One]\n", "t.ui line 3: \"big-one\" is not a name: lower case letters, digits and _"},
        {kWindow + b + b, "t.ui line 5: a second part called b"},
        {"size = 1 1\n", "t.ui line 1: a key before any section"},
        {kWindow + "= 3\n", "t.ui line 3: a line with no key before its ="},
        {kWindow + "size = 10 10\n", "t.ui line 3: size a second time"},
        {kWindow + "nails\n", "t.ui line 3: \"nails\" is not key = value"},
        {"[window]\nsize = 10\n", "t.ui line 2: wants 2 numbers, not \"10\""},
        {"[window]\nsize = 10 1o\n", "t.ui line 2: \"1o\" is not a number"},
        {"[window]\nsize = 10 100001\n", "t.ui line 2: \"100001\" is not a number"},
        {"[window]\nboard = oak\n", "t.ui line 2: \"oak\" is not one of open, steel"},
        {"[window]\nsize = 321 10\n", "t.ui line 2: a window from 1x1 to 320x240, not 321x10"},
        {"[window]\nsize = 0 10\n", "t.ui line 2: a window from 1x1 to 320x240, not 0x10"},
        {"[window]\nplank = 2\n", "t.ui line 2: a plank is 0, the board's own, or 3 rows or more"},
        {"[window]\nseam = -1\n", "t.ui line 2: the first seam is below the window's top, not above it"},
        {"[window]\nfirst = 1\n", "t.ui line 2: the first board is 0, none of its own, or 3 rows or more"},
        {"[window]\nnails = yes\n", "t.ui line 2: \"yes\" is not one of off, on"},
        {"[window]\ncolour = 1\n", "t.ui line 2: [window] has no key colour"},
        {kWindow + "[text t]\nbox = 1 1 0 4\n", "t.ui line 4: a box is a pixel or more each way"},
        {kWindow + "[list l]\ntext = x\n", "t.ui line 4: a list has items, not text"},
        {kWindow + "[list l]\nrow = 5\n", "t.ui line 4: row is 6 to 64 pixels"},
        {kWindow + "[edit e]\nletters = 65\n", "t.ui line 4: letters is 1 to 64"},
        {kWindow + "[button b]\ndoes = answer answer\n", "t.ui line 4: does is answer, cancel or both, not \"answer answer\""},
        {kWindow + "[button b]\ndoes = close\n", "t.ui line 4: does is answer, cancel or both, not \"close\""},
        {kWindow + b + "does = cancel\n[button c]\ndoes = cancel\n", "t.ui line 7: b is already the button back presses"},
        {kWindow + "[text t]\nletters = 3\n", "t.ui line 4: [text] has no key letters"},
        {kWindow + "[edit e]\nitems = a\n", "t.ui line 4: [edit] has no key items"},
        {kWindow + "[list l]\ndoes = answer\n", "t.ui line 4: [list] has no key does"},
        {kWindow + "[button b]\nfont = menu\n", "t.ui line 4: [button] has no key font"},
        {"; nothing\n", "t.ui: no [window]"},
        {"[window]\nboard = open\n", "t.ui: [window] has no size"},
        {kWindow + "[text t]\ntext = x\n", "t.ui: t has no box"},
        {kWindow + "[edit e]\nbox = 1 1 9 9\nletters = 4\ntext = sixsix\n", "t.ui: e holds 4 letters, and its text is 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorIn(c.text), c.error) << c.text;
}

TEST(Layout, AMissingOrBadFileWarnsAndGivesNoLayout) {
    // Supplies the folder that the layout files below are written to and loaded from.
    testing_support::TestMachine tm;
    testing_support::tLogMark mark;
    EXPECT_EQ(LoadLayout("absent.ui", kWords), nullptr);
    EXPECT_TRUE(mark.Has("layout absent.ui: no such file")) << mark.Text();
    tm.folder.Write("bad.ui", "[window]\n[window]\n");
    EXPECT_EQ(LoadLayout("bad.ui", kWords), nullptr);
    EXPECT_TRUE(mark.Has("layout bad.ui line 2: a second [window]")) << mark.Text();
    // A window with a size and no parts is already a valid layout.
    tm.folder.Write("good.ui", kWindow);
    EXPECT_NE(LoadLayout("good.ui", kWords), nullptr);
}

}  // namespace
