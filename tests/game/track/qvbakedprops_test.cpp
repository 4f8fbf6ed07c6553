// Baked props: the description's errors, the casts that pick one kind a slot, the body blit
// that gives ties to the prop, and the shadow that falls only on the ground it was drawn for.
#include "game/track/qvbakedprops.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/video/vegraph32.h"
#include "engine/video/vegraph8.h"
#include "game/render/qvpropcanvas.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// Kinds a, b and c of one frame each, their clips an idle mood of that frame.
std::string Kinds(const std::string& fps = "10") {
    // Each kind gets a section listing its one frame and an idle mood section that plays it. Only
    // fps varies, so that a caller can pass "0" and spoil nothing else.
    std::string t = "[anim]\nfps=" + fps + "\n";
    for (const char* k : {"a", "b", "c"})
        t += std::string("[") + k + "]\nframes=f0\n[" + k + ".mood.idle]\nseq=f0,10\n";
    return t;
}

// The seed is n + 1 because a seed of 0 is refused, and instance 0 would otherwise get one. On the
// f0 line the body's rectangle and offset come first. Each instance uses the same 4x4 corner of
// the atlases, so only kind, slot and place differ.
std::string Instance(int32_t n, const char* kind, int32_t slot, int32_t x) {
    return Format("[instance.%d]\nkind=%s\nseed=%d\ncast_slot=%d\nrect=%d,0,4,4\nf0=0,0,4,4 @0,0  0,0,4,4 @0,0\n",
                  {n, kind, n + 1, slot, x});
}

// Read takes both pages by move, so each read needs a new pair. Their width of 8 is what puts a
// body 9 wide past its atlas.
struct Atlases {
    std::unique_ptr<tPage> body = tPage::CreateCleared(8, 8);
    std::unique_ptr<tPage8> shadow = tPage8::Create(8, 8, 0, 128);
};

// Writes over a.dat on each call, so one machine serves many reads. Errors from Read pass through
// to the caller.
std::unique_ptr<tBakedProps> ReadText(TestMachine& tm, const std::string& text, uint32_t seed = 1) {
    tm.folder.Write("a.dat", text);
    Atlases a;
    return tBakedProps::Read("a.dat", std::move(a.body), std::move(a.shadow), seed);
}

}  // namespace

// Each text is a good description with one thing wrong, so the message can have only that cause.
TEST(BakedProps, DescriptionErrors) {
    TestMachine tm;
    struct Row {
        std::string text, message;
    };
    // The messages are fragments, looked up inside the whole error. Those that begin with "]"
    // leave out the section's name.
    const Row rows[] = {
        {Kinds("0"), "[anim] fps wants a whole number of ticks a second"},
        {Kinds() + Instance(0, "a", 1, 0) + Instance(1, "a", 1, 4), "a cast repeats a kind in slot 1"},
        {Kinds() + Instance(0, "z", 0, 0), "] is a kind with no [section] of frames: z"},
        {Kinds() + "[instance.0]\nkind=a\nseed=0\nrect=0,0,4,4\nf0=0,0,4,4 @0,0  0,0,4,4 @0,0\n", "] wants a seed"},
        {Kinds() + "[instance.0]\nkind=a\nseed=3\nrect=0,0,4,4\nf0=0,0,9,4 @0,0  0,0,4,4 @0,0\n", "f0 body is past its atlas"},
        {Kinds() + "[instance.0]\nkind=a\nseed=3\nrect=0,0,4,4\nf0=0,0,4,4 @2,0  0,0,4,4 @0,0\n",
         "f0 body is past its instance's rect"},
        {Kinds() + "[instance.0]\nkind=a\nseed=3\nrect=0,0,4,4\nf0=0,0,4,4\n", "[instance.0] f0 wants "},
        {Kinds() + "[instance.0]\nkind=a\nseed=3\nrect=0,0,4,4\n", "[instance.0] f0 wants "},
        {Kinds() + Instance(0, "a", 1, 0) + Instance(1, "b", 2, 4), "a cast needs at least one different kind per slot"},
        {Kinds() + Instance(0, "a", 1, 0) + Instance(1, "b", 1, 4) + Instance(2, "a", 2, 8),
         "each cast slot needs the same kinds exactly once"},
    };
    // A read that succeeds gives an empty error, in which no fragment is found, so a mistake that
    // is let through fails here too.
    for (const Row& r : rows) EXPECT_NE(ErrorOf([&] { ReadText(tm, r.text); }).find(r.message), std::string::npos) << r.message;
}

TEST(BakedProps, CastsShowDifferentKindsAndChangeFromLoadToLoad) {
    TestMachine tm;
    std::string text = Kinds();
    int32_t n = 0;
    // Both slots offer a, b and c, since each slot must hold the same kinds exactly once. n runs
    // on across the slots to keep section numbers and seeds distinct.
    for (int32_t slot = 1; slot <= 2; slot++)
        for (const char* k : {"a", "b", "c"}) text += Instance(n++, k, slot, slot * 8);
    std::set<std::string> pairs;
    // Three kinds in two slots allow 3 * 2 = 6 ordered pairs. No pair is expected of a given seed,
    // only that more than one turns up in 29 reads.
    for (uint32_t seed = 1; seed < 30; seed++) {
        auto p = ReadText(tm, text, seed);
        // Six instances are described, and one for each slot is left after the cast.
        ASSERT_EQ(p->InstanceCount(), 2);
        const int32_t k0 = p->Instance(0).kind, k1 = p->Instance(1).kind;
        EXPECT_NE(k0, k1);
        EXPECT_EQ(p->Instance(0).castSlot, 1);
        pairs.insert(p->Kind(k0).name + p->Kind(k1).name);
    }
    EXPECT_GT(pairs.size(), 1u);
}

TEST(BakedProps, BodiesWinTiesAndShadowsKeepToTheirGround) {
    TestMachine tm;
    tm.folder.Write("a.dat", Kinds() + Instance(0, "a", 0, 0));
    Atlases a;
    // The top byte is the depth, 0x50 here. Columns 2 and 3 stay 0, where the body draws nothing,
    // so the shadow can be seen there alone.
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++) a.body->Row(y)[x] = x < 2 ? 0x50FF0000u : 0;
    auto p = tBakedProps::Read("a.dat", std::move(a.body), std::move(a.shadow), 1);
    std::unique_ptr<tPage> picture = tPage::CreateCleared(16, 16);
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 16; x++) picture->Row(y)[x] = 0x40808080u;
    picture->Row(0)[0] = 0x50101010u;  // as deep as the prop: the prop wins
    picture->Row(2)[3] = 0x45808080u;  // another surface: no shadow
    // Place has to come before the next two edits, which stand for things drawn after the prop was
    // put down.
    p->Place(*picture);
    picture->Row(2)[3] = 0x46808080u;
    picture->Row(1)[1] = 0x60101010u;  // something in front, drawn since: stays, unshaded
    const tPropDraw draw{picture.get(), tRect{0, 0, 16, 16}};
    // The shadow goes first and the body over it, so the pixel at 0,0 ends as the atlas's plain
    // red.
    p->DrawLayer(0, plShadow, draw);
    p->DrawLayer(0, plBody, draw);
    EXPECT_EQ(picture->Row(0)[0], 0x50FF0000u);
    EXPECT_EQ(picture->Row(1)[1], 0x60101010u);
    // Shade 128 of 255 on grey 128: (128 * 128 + 64 + 128) / 256.
    EXPECT_EQ(picture->Row(3)[3], 0x40404040u);
    EXPECT_EQ(picture->Row(2)[3], 0x46808080u);
    // Pixel 5,5 lies outside the instance's 4x4 rectangle and keeps its grey.
    EXPECT_EQ(picture->Row(5)[5], 0x40808080u);
    const tRect cast = p->FrameRect(0);
    EXPECT_EQ(cast.w, 4);
    // The 2x2 rectangle at 3,3 shares just the one pixel 3,3 with the prop, which is enough to
    // count.
    EXPECT_EQ(p->InstancesIn(tRect{3, 3, 2, 2}).size(), 1u);
    EXPECT_EQ(p->Knock(tRect{3, 3, 2, 2}).size(), 1u);
}
