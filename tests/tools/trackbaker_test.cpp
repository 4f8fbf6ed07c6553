#include "tools/trackbaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/core/vestream.h"
#include "engine/video/vep37.h"
#include "game/sim/qvaicontroller.h"
#include "game/sim/qvcontacts.h"
#include "game/sim/qvraceroster.h"
#include "game/track/qvlevel.h"
#include "game/track/qvlevelparts.h"
#include "game/track/qvtrackroute.h"
#include "game/track/qvracetrack.h"
#include "support/simworld.h"
#include "support/testmachine.h"
#include "support/trackfiles.h"

using testing_support::TestMachine;

namespace {

std::vector<std::string> SampleLines(const std::string& name) {
    std::ifstream in(std::string(QUORVEX_SOURCE) + "/content/tracks/" + name + ".txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_FALSE(lines.empty()) << name;
    return lines;
}

std::unique_ptr<tMemoryStream> Stream(const tBytes& b) {
    auto s = std::make_unique<tMemoryStream>();
    s->Write(b.data(), uint32_t(b.size()));
    s->Seek(0);
    return s;
}

void ExpectSamePage8(const tPage8& a, const tPage8& b, const char* what) {
    ASSERT_EQ(a.width, b.width) << what;
    ASSERT_EQ(a.height, b.height) << what;
    for (int32_t y = 0; y < a.height; y++) ASSERT_EQ(0, std::memcmp(a.Row(y), b.Row(y), a.width)) << what << " row " << y;
}

TEST(TrackBaker, TheSameDescriptionBakesTheSameBytes) {
    tools::tTrackDesc d = tools::ParseTrackDesc(SampleLines("track11"), "track11.txt");
    tools::tBakedTrack a = tools::BakeTrack(d);
    tools::tBakedTrack b = tools::BakeTrack(d);
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.heights, b.heights);
    EXPECT_EQ(a.terrain, b.terrain);
    EXPECT_EQ(a.light, b.light);
    EXPECT_EQ(a.picture, b.picture);
    // And the asset builder wrote these very bytes.
    auto file = [](const std::string& name) {
        std::ifstream in(std::string(QUORVEX_RES) + "/tracks/" + name, std::ios::binary);
        return tBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(file("track11.p37"), a.picture);
    EXPECT_EQ(file("track11h.p37"), a.heights);
}

TEST(TrackBaker, EveryFileReadsBackThroughTheGamesReaders) {
    for (const char* name : {"track11", "canyon"}) {
        TestMachine tm;
        InitRaceTrack();
        tools::tTrackDesc d = tools::ParseTrackDesc(SampleLines(name), std::string(name) + ".txt");
        tools::tBakedTrack t = tools::BakeTrack(d);
        // The maps decode to the pages the baker made; the heights say what they are.
        tMeta meta;
        auto heights = DecodeP37Page8(*Stream(t.heights), -1, &meta);
        ExpectSamePage8(*heights, *t.heightsPage, "heights");
        EXPECT_EQ(meta.Get("quantity") + meta.Get("unit") + meta.Get("scale"), "heightworld6");
        EXPECT_EQ(meta.GetInt("zero", -1), d.zero);
        ExpectSamePage8(*DecodeP37Page8(*Stream(t.terrain)), *t.terrainPage, "terrain");
        ExpectSamePage8(*DecodeP37Page8(*Stream(t.light)), *t.lightPage, "light");
        auto picture = DecodeP37Page(*Stream(t.picture));
        ASSERT_EQ(picture->width, d.width);
        ASSERT_EQ(picture->height, d.height);
        EXPECT_EQ(0, std::memcmp(picture->pixels, t.picturePage->pixels, picture->PixelCount() * 4));
        EXPECT_EQ(t.lightPage->width, (d.width + 1) / 2);
        // The level parses, and its banners are the ones the picture has boards for.
        tm.folder.Write("tracks/t.lvl", t.level);
        std::unique_ptr<tLevel> level = LoadLevel("tracks\\t.lvl");
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->name, name);
        EXPECT_EQ(level->displayName, d.display);
        EXPECT_EQ(level->laps, d.laps);
        EXPECT_EQ(level->banners.size(), t.banners.size());
        EXPECT_EQ(level->spawns.size(), 5u);
        // Lines for the skills 0, 25, .. 100, each with the speeds of a driver of its skill: the
        // best line's scaled by the skills' pace, as the drivers scale a line's speeds.
        ASSERT_EQ(level->lines.size(), 5u);
        const tLevelLine& best = level->lines.back();
        ASSERT_EQ(best.skill, 100);
        for (size_t k = 0; k < level->lines.size(); k++) {
            const tLevelLine& line = level->lines[k];
            EXPECT_EQ(line.skill, int32_t(25 * k)) << name;
            ASSERT_EQ(line.speeds.size(), best.speeds.size());
            float pace = SkillCurve(float(line.skill) / 100) / SkillCurve(1);
            for (size_t n = 0; n < line.speeds.size(); n++) {
                EXPECT_TRUE(line.speeds[n] > 0 && line.speeds[n] <= 340)
                    << name << " line " << k << " node " << n;
                EXPECT_NEAR(line.speeds[n], float(best.speeds[n]) * pace, 0.5f)
                    << name << " line " << k << " node " << n;
            }
        }
        // Where the picture shows the road, its depth says how high the road stands: 64 plus
        // the height in rows over its ground point.
        for (size_t i = 0; i < level->route.size(); i += 7) {
            const V3D& p = level->route[i].position;
            V3D g = ViewProject(MakeV3D(p.x, p.y, 0));
            int32_t u = int32_t(std::lround(g.x)), v = int32_t(std::lround(g.y));
            float up = float(t.heightsPage->Row(v)[u] + d.zero) / 6;
            int32_t rows = int32_t(std::lround(v - 0.866025f * up));
            uint32_t alpha = t.picturePage->Row(rows)[u] >> 24;
            EXPECT_NEAR(double(alpha), 64 + 0.866025 * up, 1.01) << name << " node " << i;
        }
    }
}

// A car meets fences and fixed props as a circle of about 17.5 units round its centre: one
// driving along the road's edge must not run into a sign post or a fence's end.
TEST(TrackBaker, PostsAndFenceEndsStandClearOfACarAtTheRoadsEdge) {
    const float kCarCircle = 17.5f;
    for (const char* name : {"track11", "canyon"}) {
        TestMachine tm;
        InitRaceTrack();
        tools::tBakedTrack t = tools::BakeTrack(tools::ParseTrackDesc(SampleLines(name), std::string(name) + ".txt"));
        tm.folder.Write("tracks/t.lvl", t.level);
        std::unique_ptr<tLevel> level = LoadLevel("tracks\\t.lvl");
        ASSERT_NE(level, nullptr);
        tTrackRoute route(*level);
        // How far a point lies beyond the road's edge, measured from the nearest stretch.
        auto beyondEdge = [&](float x, float y) {
            tRoutePos at;
            EXPECT_TRUE(route.Locate(MakeV3D(x, y, 0), at));
            const float w0 = route.NodePos(at.segment).halfWidth, w1 = route.NodePos(at.segment + 1).halfWidth;
            return std::sqrt(at.distSq) - (w0 + (w1 - w0) * at.t);
        };
        std::unique_ptr<tFixedProps> fixed = FixedPropsFromLevel(*level);
        for (const tFixedProp& p : fixed->props) {
            if (fixed->kinds[size_t(p.kind)].name != "post") continue;
            EXPECT_GE(beyondEdge(p.cx, p.cy) - p.radius, kCarCircle) << name << " post at " << p.cx << "," << p.cy;
        }
        // A fence's free ends: the points no other piece of it meets.
        std::vector<V2D> points;
        for (const tFenceSegment& f : level->fences) {
            points.push_back(V2D{float(f.x0), float(f.y0)});
            points.push_back(V2D{float(f.x1), float(f.y1)});
        }
        int32_t ends = 0;
        for (const V2D& p : points) {
            int32_t same = 0;
            for (const V2D& q : points) same += std::fabs(p.x - q.x) < 0.5f && std::fabs(p.y - q.y) < 0.5f;
            if (same > 1) continue;
            ends++;
            EXPECT_GE(beyondEdge(p.x, p.y), kCarCircle) << name << " fence end at " << p.x << "," << p.y;
        }
        EXPECT_EQ(ends % 2, 0) << name;
    }
}

// The last rows of every sample track's picture show ground seen through the view, as the
// rows above them do, not the map's last cells drawn down to the bottom in vertical streaks.
TEST(TrackBaker, ThePicturesLastRowsShowGround) {
    TestMachine tm;
    for (const auto& e : std::filesystem::directory_iterator(std::string(QUORVEX_RES) + "/tracks")) {
        if (e.path().extension() != ".lvl") continue;
        std::string name = e.path().stem().string();
        SCOPED_TRACE(name);
        std::ifstream in(std::string(QUORVEX_RES) + "/tracks/" + name + ".p37", std::ios::binary);
        tBytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto picture = DecodeP37Page(*Stream(bytes));
        ASSERT_NE(picture, nullptr);
        // Columns whose last six rows are one colour: a streak (in the middle of the picture
        // there are none).
        constexpr int32_t kRows = 6;
        int32_t streaks = 0, empty = 0;
        for (int32_t x = 0; x < picture->width; x++) {
            bool same = true;
            for (int32_t y = picture->height - kRows; y < picture->height; y++) {
                uint32_t p = picture->Row(y)[x];
                same = same && (p & 0xFFFFFF) == (picture->Row(picture->height - 1)[x] & 0xFFFFFF);
                if ((p >> 24) == 0) empty++;
            }
            if (same) streaks++;
        }
        EXPECT_LT(streaks, picture->width / 20) << "of " << picture->width << " columns";
        EXPECT_EQ(empty, 0);
    }
}

// Every sample track's grid, as the game places a race of five cars on it: each car stands on
// the road and clear of its edges, walls and fences; no two cars touch; and each slot lies a car
// length and more behind the one before, so that the cars do not stand in a heap.
TEST(TrackBaker, TheGridSlotsStandApartOnTheRoad) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::string(QUORVEX_RES) + "/tracks"))
        if (e.path().extension() == ".lvl") names.push_back(e.path().stem().string());
    ASSERT_GE(names.size(), 2u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TestMachine machine;
        testing_support::SampleTrack s(machine, name);
        tRaceRoster r;
        r.Create(*s.ground, 4, false, {}, false);
        ASSERT_EQ(r.CarCount(), 5);
        tCar* cars[5];
        V3D placed[5];
        float along[5];
        for (int32_t i = 0; i < 5; i++) {
            cars[i] = &r.Car(i);
            placed[i] = cars[i]->position;
            tBody b = CarBody(*cars[i]);
            tRoutePos at;
            ASSERT_TRUE(s.Route().Locate(placed[i], at));
            along[i] = at.distance;
            tRoutePoint point;
            ASSERT_TRUE(s.Route().Advance(at, 0, point));
            // The body's corners on road ground, half a car's width inside the road's edge.
            for (float u : {-1.0f, 1.0f})
                for (float v : {-1.0f, 1.0f}) {
                    float lu = u * (b.halfLength + b.radius), lv = v * (b.halfWidth + b.radius);
                    V3D corner{b.cx + lu * b.ax + lv * b.bx, b.cy + lu * b.ay + lv * b.by, 0, 0};
                    EXPECT_TRUE(s.track->RoadAt(corner)) << "car " << i << " corner off the road";
                    tRoutePos c;
                    ASSERT_TRUE(s.Route().Locate(corner, c));
                    EXPECT_LT(std::fabs(c.offset), point.halfWidth - b.halfWidth) << "car " << i << " at the road's edge";
                }
            for (int32_t j = 0; j < i; j++) {
                tBody other = CarBody(*cars[j]);
                other.halfLength += 2;
                other.halfWidth += 2;
                float nx, ny, depth;
                EXPECT_FALSE(BodiesOverlap(b, other, nx, ny, depth)) << "cars " << j << " and " << i << " touch";
            }
            if (i > 0) {
                float gap = std::fmod(along[i - 1] - along[i] + s.Route().Length(), s.Route().Length());
                EXPECT_GT(gap, 2 * (b.halfLength + b.radius)) << "slot " << i << " behind slot " << i - 1;
            }
        }
        // Nothing of the level's walls, fences or fixed props pushes a car off its slot.
        CollideCarsWithSolids(cars, 5, placed);
        CollideCarsWithFencesAndFixed(cars, 5, placed);
        for (int32_t i = 0; i < 5; i++) {
            EXPECT_EQ(cars[i]->position.x, placed[i].x) << "car " << i << " against the level's solids or fences";
            EXPECT_EQ(cars[i]->position.y, placed[i].y) << "car " << i << " against the level's solids or fences";
        }
    }
}

TEST(TrackBaker, DescriptionMistakesNameTheLine) {
    struct tCase {
        std::vector<std::string> lines;
        std::string message;
    };
    std::vector<std::string> nodes = {"track t \"T\"", "node 100 100 30", "node 300 100 30", "node 300 300 30",
                                      "node 100 300 30"};
    auto with = [&](const std::string& line) {
        std::vector<std::string> l = nodes;
        l.push_back(line);
        return l;
    };
    const tCase cases[] = {
        {with("wiggle 3"), "x.txt:6: \"wiggle\" is not a directive of a track description"},
        {with("jump 0.5 60"), "x.txt:6: jump takes 3 values, not 2"},
        {with("wall 0.1 0.2 up 5 3"), "x.txt:6: \"up\" is not left or right"},
        {with("laps three"), "x.txt:6: \"three\" is not a number"},
        {with("song \"open"), "x.txt:6: a text's closing quote is missing"},
        {{"track toolongname \"T\""}, "x.txt:1: a track's base name is 1 to 7 characters"},
        {{"node 1 2 3"}, "x.txt:1: the description names no track"},
        {{"track t \"T\"", "node 1 2 3"}, "x.txt:2: a route needs at least 4 nodes"},
    };
    for (const tCase& c : cases) {
        try {
            tools::ParseTrackDesc(c.lines, "x.txt");
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // A patch of a kind the game has not.
    std::vector<std::string> lines = with("patch lava 0.5 0 10 10");
    tools::tTrackDesc d = tools::ParseTrackDesc(lines, "x.txt");
    d.width = d.height = 400;
    try {
        tools::BakeTrack(d);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "x.txt:6: \"lava\" is not a terrain kind");
    }
}

}  // namespace
