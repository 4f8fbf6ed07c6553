/*
 * Records short races on a test track and loads the files back, checking sample counts, logged
 * lines and error texts. Most cases start from the fixture's recording helper, then cut, alter or
 * extend the bytes it wrote and pass them to the loader. Relative paths given to the loader
 * resolve inside the test machine's folder, where the altered files are written. The remaining
 * cases check the list of kept recordings, the copy made in mid-race and the title replay rows,
 * whose picks and takes share one running position.
 */
#include "game/race/qvreplaylib.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "game/race/qvracerecord.h"
#include "game/shell/qvconfigfile.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "support/simworld.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::LogSince;
using testing_support::FollowRoute;
using testing_support::TestGround;
using testing_support::TestMachine;

namespace {

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::LoadSimTables();
        ground.MakeLap(1);
        // The configuration is a global that outlives a test, so it goes back to its defaults
        // here.
        QuorvexConfig = tQuorvexConfig{};
    }
    // A recorded race of two cars, 16 samples a chunk, its file kept in "rec".
    std::string Record(int32_t ticks, bool finish = true, int32_t step = 2) {
        tRecordingSetup setup;
        setup.track = "track11";
        setup.cars.resize(2);
        setup.cars[0].driver = "Ann";
        setup.cars[1].driver = "Bob";
        setup.sampleStep = step;
        setup.samplesPerChunk = 16;
        tRaceRoster r;
        // The 1 gives two cars in all, the player's and one more, which matches the two driver
        // names in the setup.
        r.Create(ground, 1, false, {}, false);
        auto rec = BeginRecording(r, setup);
        // Controls are set before the tick that uses them, and the sample is taken after it.
        // Sample 0 is the state at tick 0, so with a step of 2 a run of 1200 ticks gives 1 + 600 =
        // 601 samples.
        for (int32_t t = 0; t < ticks; t++) {
            for (int32_t i = 0; i < r.CarCount(); i++)
                testing_support::Scripted(r, i)->controls = FollowRoute(r.Car(i), ground.Route(), 170);
            r.Tick(false, true);
            if (RecordingDue(rec.get(), SimTick)) RecordRaceTick(*rec, r);
        }
        // The finish and the unranked mark have to be noted while the recording is still open;
        // FinishRecording closes it and returns the path.
        if (finish) NoteFinish(rec.get(), r.RaceTime());
        MarkUnranked(rec.get());
        return FinishRecording(rec, "rec", false);
    }
    TestMachine machine;
    TestGround ground{2400, 1400};
};

}  // namespace

TEST_F(ReplayTest, LoadsInStepsOfAtMost8192BytesThenAChunkAStep) {
    std::string path = Record(1200);
    int64_t size = FileSize(path);
    ASSERT_GT(size, 8192);
    tRaceReplay replay(path);
    // Starts at 1 because the call of Load that returns true ends the loop without being counted.
    int32_t steps = 1;
    while (!replay.Load()) steps++;
    // Open, the bytes, the scan, then one chunk a step.
    int32_t chunks = (1 + 1200 / 2 + 15) / 16;
    // 601 samples at 16 a chunk make 37 full chunks and one of 9, so chunks is 616 / 16 = 38. The
    // division by 8192 rounds up in the same way.
    EXPECT_EQ(steps, 2 + int32_t((size + 8191) / 8192) + chunks);
    EXPECT_EQ(replay.SampleCount(), 601);
    EXPECT_EQ(replay.LastTick(), 1200u);
    // Ticks outside the recording are held to the first or last sample. Between samples the
    // earlier one counts: tick 101.5 lies between sample 50 at tick 100 and sample 51 at tick 102.
    EXPECT_EQ(replay.SampleAtTick(-5), 0);
    EXPECT_EQ(replay.SampleAtTick(101.5), 50);
    EXPECT_EQ(replay.SampleAtTick(1e9), 600);
    std::string text = DescribeRecording(replay);
    EXPECT_TRUE(StartsWith(text, "track11, 10.0 s, 601 samples, game 0.11.2 build ")) << text;
    EXPECT_TRUE(EndsWith(text, ", cars Ann, Bob (unranked)")) << text;
}

TEST_F(ReplayTest, ARecordingCutShortLoadsWhatCameBeforeTheCut) {
    std::string path = Record(400);
    std::string bytes = ReadWholeFile(path);
    // Scanning the whole file gives the real chunk offsets, so the cuts below follow the layout
    // instead of fixed byte numbers.
    tPlyScan scan;
    ASSERT_TRUE(ScanPly(tBytes(bytes.begin(), bytes.end()), scan));
    ASSERT_GE(scan.chunks.size(), 3u);
    // Cut inside the third R chunk: the first two chunks' samples load.
    machine.folder.Write("cut.ply", bytes.substr(0, scan.chunks[2].offset + 5));
    uint32_t mark = LogLineCount();
    auto replay = LoadReplayFile("cut.ply");
    // Two whole chunks of 16 samples survive. The full count of 201 (1 + 400 / 2) is still known,
    // so it must be stored ahead of the cut.
    EXPECT_EQ(replay->SampleCount(), 32);
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("recording: \"cut.ply\" has a chunk cut short after 32 samples"), std::string::npos) << log;
    EXPECT_NE(log.find("recording: \"cut.ply\" holds 32 of its 201 samples"), std::string::npos) << log;
    // Cut before any sample.
    machine.folder.Write("none.ply", bytes.substr(0, scan.chunks[0].offset + 2));
    EXPECT_EQ(ErrorOf([] { LoadReplayFile("none.ply"); }), "\"none.ply\" holds no samples.");
    EXPECT_EQ(ErrorOf([] { LoadReplayFile("missing.ply"); }), "Could not open the recording \"missing.ply\".");
}

TEST_F(ReplayTest, EveryCutAndEveryDamagedByteIsRefusedOrKeepsWhatItCan) {
    std::string path = Record(120);
    std::string bytes = ReadWholeFile(path);
    // A damaged file may load with 1 to 61 samples (1 + 120 / 2) or throw a tValueError that has a
    // text. An exception of another type leaves this lambda and fails the test.
    auto check = [&](const std::string& file, const std::string& what) {
        machine.folder.Write("bad.ply", file);
        try {
            auto replay = LoadReplayFile("bad.ply");
            EXPECT_GT(replay->SampleCount(), 0) << what;
            EXPECT_LE(replay->SampleCount(), 61) << what;
        } catch (const tValueError& e) {
            EXPECT_NE(std::string(e.what()), "") << what;
        }
    };
    // Starts with the empty file and then keeps three more bytes each time.
    for (size_t n = 0; n < bytes.size(); n += 3) check(bytes.substr(0, n), "cut at " + std::to_string(n));
    for (size_t i = 0; i < bytes.size(); i++) {
        std::string b = bytes;
        // Odd positions have all their bits flipped, even ones just the top bit: 0x20 becomes 0xDF
        // or 0xA0.
        b[i] = char(uint8_t(b[i]) ^ (i % 2 ? 0xFF : 0x80));
        check(b, "byte " + std::to_string(i));
    }
}

TEST_F(ReplayTest, HostileCarTextsAreRefused) {
    std::string path = Record(40);
    std::string bytes = ReadWholeFile(path);
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"car.1.model=..\\..\\x\r\n", "\"c.ply\" has a header this game cannot read: the car name \"..\\..\\x\" is not a plain name"},
        {"car.1.paint=FF0000 00FF00\r\n", "a recorded car is three colours, not 2"},
        {"car.1.paint=FF0000 00FF00 GGGGGG\r\n", "\"c.ply\" has a header this game cannot read: the colour \"GGGGGG\""},
    };
    for (const Case& c : cases) {
        // The recording itself stays whole. The extra C chunk after its end carries the car text,
        // so the loader has to check car texts there as well.
        tBytes chunk = ChunkBytes('C', tBytes(c.text.begin(), c.text.end()));
        machine.folder.Write("c.ply", bytes + std::string(chunk.begin(), chunk.end()));
        EXPECT_EQ(ErrorOf([] { LoadReplayFile("c.ply"); }), c.message) << c.text;
    }
}

TEST_F(ReplayTest, TheLibraryListsKeptRecordingsNewestFirst) {
    std::string a = Record(40);
    std::string b = Record(40);
    // This file has no valid content but is still listed, because Create does not reject it; Probe
    // does, further down.
    machine.folder.Write("scores/200101/10000000.ply", "QPLY junk");
    machine.folder.Write("rec/200102/09000000.ply", ReadWholeFile(a));
    machine.folder.Write("rec/notaday/09000000.ply", "x");
    machine.folder.Write("partial/200103/09000000.ply", "x");
    tReplayList list;
    uint32_t mark = LogLineCount();
    list.Create();
    // The three day folders are today's and 200102 under rec, and 200101 under scores. A folder
    // whose name is not a day and the partial folder are left out.
    EXPECT_NE(LogSince(mark).find("replays: 4 found in 3 day folders"), std::string::npos);
    ASSERT_EQ(list.entries.size(), 4u);
    EXPECT_EQ(list.entries[0].path, b);
    EXPECT_EQ(list.entries[1].path, a);
    // Of the two recordings made in this test, the later has the higher counter and sorts first.
    EXPECT_EQ(list.entries[1].counter, 0);
    EXPECT_EQ(list.entries[0].counter, 1);
    EXPECT_EQ(list.entries[2].path, "rec\\200102\\09000000.ply");
    EXPECT_EQ(list.entries[3].path, "scores\\200101\\10000000.ply");
    // Set before Probe, which fills in the track, the car and the flags of an entry and needs this
    // to decide missingTrack.
    list.trackExists = [](const std::string& t) { return t == "track11"; };
    EXPECT_TRUE(list.Probe(list.entries[0]));
    EXPECT_EQ(list.entries[0].track, "track11");
    EXPECT_EQ(list.entries[0].car, "Ann");
    EXPECT_TRUE(list.entries[0].unranked);
    EXPECT_FALSE(list.entries[0].missingTrack);
    EXPECT_FALSE(list.Probe(list.entries[3]));
    EXPECT_TRUE(list.entries[3].unplayable);
}

TEST_F(ReplayTest, KeepForScoresWritesACopyWithItsBuild) {
    tRecordingSetup setup;
    setup.track = "track11";
    setup.sampleStep = 1;
    setup.samplesPerChunk = 64;
    tRaceRoster r;
    r.Create(ground, 0, false, {}, false);
    auto rec = BeginRecording(r, setup);
    for (int32_t t = 0; t < 100; t++) {
        // With a step of 1 each tick is sampled, so there is no check whether a sample is due.
        r.Tick(false, true);
        RecordRaceTick(*rec, r);
    }
    std::string copy = rec->KeepForScores("scores");
    EXPECT_TRUE(StartsWith(copy, "scores\\" + DayFolderName(PackedNow()) + "\\")) << copy;
    auto kept = LoadReplayFile(copy);
    // The first sample and 100 ticks make 101: one full chunk of 64 and 37 samples over. The copy
    // must therefore include the chunk that is still filling.
    EXPECT_EQ(kept->SampleCount(), 101);
    EXPECT_EQ(kept->Header().build, ProgramFingerprint());
    // The race goes on being recorded after the copy.
    for (int32_t t = 0; t < 10; t++) RecordRaceTick(*rec, r);
    std::string path = FinishRecording(rec, "rec", true);
    // Each call adds a sample even though the race was not ticked in between, so 101 + 10 = 111.
    EXPECT_EQ(LoadReplayFile(path)->SampleCount(), 111);
}

TEST_F(ReplayTest, TitleListLeavesOutRowsWithoutTheirParts) {
    machine.folder.Write("res/title/titles.ini",
                         "[title]\nreplay=a.ply\ntrack=track11\nvignette=v1\nfrom=12.5\nwatch=300,400\n"
                         "[title]\nreplay=b.ply\ntrack=canyon\n"
                         "[title]\nreplay=gone.ply\ntrack=canyon\nvignette=v1\n"
                         "[title]\nreplay=a.ply\ntrack=canyon\nvignette=nov\n"
                         "[title]\nreplay=..\\..\\a.ply\ntrack=canyon\nvignette=v1\n"
                         "[other]\nreplay=x\n"
                         "[title]\nreplay=c.ply\ntrack=canyon\nvignette=v1\n");
    machine.folder.Write("res/title/a.ply", "x");
    machine.folder.Write("res/title/c.ply", "x");
    // An empty v.ini in its folder is enough for the vignette to count as present.
    machine.folder.Write("res/title/v1/v.ini", "");
    uint32_t mark = LogLineCount();
    tTitleFinder titles;
    titles.Load();
    std::string log = LogSince(mark);
    // Just the first and last title sections have all their parts. The section named other is
    // passed over.
    ASSERT_EQ(titles.rows.size(), 2u);
    EXPECT_TRUE(titles.rows[0].fromGiven);
    EXPECT_EQ(titles.rows[0].from, 12.5);
    EXPECT_TRUE(titles.rows[0].watchGiven);
    EXPECT_EQ(titles.rows[0].watchY, 400);
    EXPECT_FALSE(titles.rows[1].fromGiven);
    for (const char* line : {"titles.ini: a title replay without its replay, track and vignette, left out",
                             "titles.ini: gone.ply is not there", "titles.ini: vignette nov is not there",
                             "titles.ini: ..\\..\\a.ply is not there", "titles.ini: 2 title replays"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Names are matched without regard to case, and -1 means that no row has that replay.
    EXPECT_EQ(titles.Find("C.PLY"), 1);
    EXPECT_EQ(titles.Find("b.ply"), -1);
    EXPECT_EQ(titles.Pick(), 0);
    EXPECT_EQ(titles.Pick(), 1);
    EXPECT_EQ(titles.Pick(), 0);
    // Taken rows leave the list in turn until it is empty; a row put back is taken again last.
    tTitleRow row;
    // The third Pick gave row 0, so the turn is at row 1 and c.ply is taken first. Put back, it
    // goes behind a.ply.
    ASSERT_TRUE(titles.Take(row));
    EXPECT_EQ(row.replay, "c.ply");
    titles.AddRow(row);
    ASSERT_TRUE(titles.Take(row));
    EXPECT_EQ(row.replay, "a.ply");
    ASSERT_TRUE(titles.Take(row));
    EXPECT_EQ(row.replay, "c.ply");
    EXPECT_FALSE(titles.Take(row));
    EXPECT_TRUE(titles.rows.empty());
}

TEST_F(ReplayTest, MoreCarsThanARaceHasAreRefused) {
    tPlyHeader h;
    h.cars = 6;
    // The length is kept in step with the six entries (80 + 96 = 176), so the car count is what
    // gets refused. The file has no samples either, which shows that the header is checked first.
    h.headLength = 80 + 16 * 6;
    h.samplesPerChunk = 16;
    h.track = "track11";
    tBytes b = WritePlyHead(h, std::vector<tPlyCarEntry>(6), "", "");
    machine.folder.Write("six.ply", std::string(b.begin(), b.end()));
    EXPECT_EQ(ErrorOf([] { LoadReplayFile("six.ply"); }),
              "\"six.ply\" has a header this game cannot read: 6 cars, more than a race has");
}
