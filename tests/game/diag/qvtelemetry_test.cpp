// Usage data: whether the consent question is asked, what each answer does to the settings and
// the outbox, the packets as files and their notices, the frame statistics of a race, the
// replay beside a race's packet, and delete requests that name only what they should.
#include "game/diag/qvtelemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/vefilesystem.h"
#include "game/net/qvnetlink.h"
#include "engine/core/vesavefile.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvsaves.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// A link that keeps what is sent.
struct tCaughtLink : tNetLink {
    explicit tCaughtLink(std::vector<std::string>* out) : out_(out) {}
    bool Send(const tNetAddress&, const tNetPacket& p) override {
        out_->emplace_back(reinterpret_cast<const char*>(p.data), p.length);
        return true;
    }
    bool Receive(tNetAddress&, tNetPacket&) override { return false; }
    std::vector<std::string>* out_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : Lines(text))
        if (l == line) return true;
    return false;
}

struct Telemetry : ::testing::Test {
    void SetUp() override {
        QuorvexConfig = tQuorvexConfig();
        ResetTelemetry();
        tm.machine().SetEnv("QUORVEX_SAVE", "SAVE");
        ForceFolder("SAVE");
        InitSaveFile();
        DoneSaves();
    }
    void TearDown() override {
        DoneSaves();
        DoneSaveFile();
        ResetTelemetry();
        QuorvexConfig = tQuorvexConfig();
    }
    void WebIni(const std::string& text) { ASSERT_TRUE(WriteFileCommitted("web.ini", text, false)); }
    void CatchNotices() { SetTelemetryNoticeLink(std::make_unique<tCaughtLink>(&notices)); }
    static tTelemetryRows Machine() { return {{"VERSION", "0.11.2"}, {"CPU", "P5, 200 MHz"}, {"RENDERER", "x"}}; }

    TestMachine tm;
    std::vector<std::string> notices;
};

TEST_F(Telemetry, WhetherTheQuestionIsAsked) {
    EXPECT_FALSE(ConsentAnswer());  // no web.ini: never, even for an empty answer
    EXPECT_EQ(QuorvexConfig.consent, "");
    const struct {
        const char* ini;
        int32_t percent;
        const char* consent;
    } cases[] = {
        {"ask_percent=0\r\n", 0, "default-no"},
        {"ask_percent=100\r\n", 100, "ask"},
        {"ask_percent=101\r\n", 10, nullptr},
        {"ask_percent=-5\r\n", 10, nullptr},
        {"dev=1\r\n", 10, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        WebIni(c.ini);
        EXPECT_EQ(ReadWebIni().askPercent, c.percent);
        if (!c.consent) continue;
        QuorvexConfig.consent.clear();
        EXPECT_EQ(ConsentAnswer(), std::string(c.consent) == "ask");
        EXPECT_EQ(QuorvexConfig.consent, c.consent);
        EXPECT_EQ(QuorvexConfig.consentVersion, 1);
        // The decision is saved, and kept on the next start.
        EXPECT_NE(ReadWholeFile("SAVE\\config.ini").find(std::string("consent=") + c.consent), std::string::npos);
    }
    QuorvexConfig.consent = "user-yes";
    QuorvexConfig.consentVersion = 0;
    EXPECT_TRUE(ConsentAnswer());  // a yes to an older question is asked again
    QuorvexConfig.consentVersion = 1;
    EXPECT_FALSE(ConsentAnswer());
    QuorvexConfig.askConsent = true;
    EXPECT_TRUE(ConsentAnswer());
}

TEST_F(Telemetry, YesStartsTheOutboxAndNoEmptiesItAndAsksForTheDeletion) {
    WebIni("ask_percent=100\r\n");
    CatchNotices();
    TelemetryStartSession(Machine());  // telemetry off: nothing
    EXPECT_FALSE(TelemetryRecording());
    SetTelemetryConsent(true);
    EXPECT_TRUE(QuorvexConfig.telemetryOn);
    const std::string id = QuorvexConfig.install;
    ASSERT_TRUE(IsTelemetryId(id)) << id;
    TelemetryStartSession(Machine());
    ASSERT_TRUE(TelemetryRecording());
    TelemetryStartSession(Machine());  // once per run

    const std::string session = ReadWholeFile("SAVE\\TELEM\\00000001.TXT");
    const auto lines = Lines(session);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "format=quorvex-telemetry/1");
    EXPECT_EQ(lines[1], "kind=session");
    EXPECT_EQ(lines[2], "install=" + id);
    EXPECT_TRUE(IsTelemetryId(lines[3].substr(8))) << lines[3];
    EXPECT_EQ(lines[4], "packet=1");
    EXPECT_EQ(lines[5], "version=0.11.2");
    EXPECT_EQ(lines[6], "secs_since_start=0");
    EXPECT_EQ(lines[7], "stage=alpha");
    EXPECT_TRUE(HasLine(session, "cpu=P5, 200 MHz"));
    EXPECT_FALSE(HasLine(session, "renderer=x"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "version=0.11.2"), 1);
    EXPECT_NE(session.find("\r\n"), std::string::npos);
    // The notice names the file inside the save folder, never the folder on this machine.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::string("VRELTL1\0", 8) + char(18) + "TELEM\\00000001.TXT");

    TelemetryBenchmark(812, 4321.4);
    EXPECT_TRUE(HasLine(ReadWholeFile("SAVE\\TELEM\\00000002.TXT"), "cars_per_sec=4321"));

    SetTelemetryConsent(false);
    EXPECT_FALSE(QuorvexConfig.telemetryOn);
    EXPECT_FALSE(FileExists("SAVE\\TELEM\\00000001.TXT"));
    EXPECT_FALSE(FileExists("SAVE\\TELEM\\00000002.TXT"));
    EXPECT_EQ(QuorvexConfig.deleteRequests, id);
    EXPECT_EQ(QuorvexConfig.install, "");
    const std::string request = ReadWholeFile("SAVE\\TELDEL\\" + id + ".TXT");
    EXPECT_TRUE(HasLine(request, "kind=delete_request"));
    EXPECT_TRUE(HasLine(request, "install=" + id));
    EXPECT_TRUE(HasLine(request, "packet=1"));
    const std::string config = ReadWholeFile("SAVE\\config.ini");
    EXPECT_NE(config.find("consent=user-no"), std::string::npos);
    EXPECT_NE(config.find("delete-requests=" + id), std::string::npos);

    // The collector's confirmation removes both files and the id on the next poll.
    ASSERT_TRUE(CreateEmptyFile("SAVE\\TELDEL\\" + id + ".OK"));
    PollTelemetryDeletes(100);
    EXPECT_FALSE(FileExists("SAVE\\TELDEL\\" + id + ".OK"));
    EXPECT_FALSE(FileExists("SAVE\\TELDEL\\" + id + ".TXT"));
    EXPECT_EQ(QuorvexConfig.deleteRequests, "");
}

TEST_F(Telemetry, DeferredWithdrawalKeepsTheIdentityUntilApplied) {
    WebIni("");
    SetTelemetryConsent(true);
    TelemetryStartSession(Machine());
    const std::string id = QuorvexConfig.install;
    SetTelemetryConsent(false, true);
    EXPECT_EQ(QuorvexConfig.install, id);
    ProcessDeleteRequests();
    EXPECT_FALSE(FileExists("SAVE\\TELDEL\\" + id + ".TXT"));
    SetTelemetryConsent(true);  // changed back before leaving: the same id, no longer pending
    EXPECT_EQ(QuorvexConfig.install, id);
    EXPECT_EQ(QuorvexConfig.deleteRequests, "");
    SetTelemetryConsent(false, true);
    ApplyPendingWithdrawal();
    EXPECT_EQ(QuorvexConfig.install, "");
    EXPECT_TRUE(FileExists("SAVE\\TELDEL\\" + id + ".TXT"));
}

TEST_F(Telemetry, DeleteRequestsNameOnlyWellFormedIds) {
    ASSERT_TRUE(WriteFileCommitted("SAVE\\keep.OK", "x", false));
    QuorvexConfig.deleteRequests = "..\\keep,abcdefgh,ABCDEFG1,ABCDEFGH,ABCDEFGHJ";
    ProcessDeleteRequests();
    EXPECT_EQ(QuorvexConfig.deleteRequests, "ABCDEFGH");
    EXPECT_TRUE(FileExists("SAVE\\TELDEL\\ABCDEFGH.TXT"));
    EXPECT_TRUE(FileExists("SAVE\\keep.OK"));
    EXPECT_EQ(ListFiles("SAVE\\TELDEL\\*.*").size(), 1u);
    const struct {
        const char* id;
        bool ok;
    } ids[] = {{"ABCDEFGH", true}, {"23456789", true}, {"ABCDEFGI", false}, {"ABCDEFG0", false},
               {"ABCDEFG", false}, {"..\\..\\AB", false}, {"", false}};
    for (const auto& c : ids) EXPECT_EQ(IsTelemetryId(c.id), c.ok) << c.id;
    for (int i = 0; i < 20; i++) EXPECT_TRUE(IsTelemetryId(NewTelemetryId()));
}

TEST_F(Telemetry, FrameStatisticsSkipTheFirstFramesAndHoldOneBack) {
    const struct {
        const char* name;
        int32_t frames;
        int32_t pauseAt;  // -1 none
        int32_t counted;
    } cases[] = {
        {"thirty", 30, -1, 0},
        {"thirty-one", 31, -1, 1},
        {"forty", 40, -1, 10},
        // A pause drops the held frame, and the frame after it is neither counted nor held.
        {"paused", 40, 35, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetTelemetry();
        TelemetryOwnRaceStart({});
        for (int32_t i = 0; i < c.frames; i++) TelemetryNoteFrame(16.0, false, i == c.pauseAt);
        EXPECT_EQ(TelemetryFrameSummary().frames, c.counted);
    }
    ResetTelemetry();
    TelemetryOwnRaceStart({});
    for (int32_t i = 0; i < 30; i++) TelemetryNoteFrame(999, false, false);
    const double times[] = {10, 10, 10, 10, 10, 10, 10, 10, 60.04, 300};
    for (double t : times) TelemetryNoteFrame(t, t == 10, false);
    const tFrameSummary s = TelemetryFrameSummary();
    EXPECT_EQ(s.frames, 10);
    EXPECT_EQ(s.atCap, 8);
    EXPECT_DOUBLE_EQ(s.p50, 10.0);
    EXPECT_DOUBLE_EQ(s.p95, 250.0);  // 300 ms lies in the last bucket
    EXPECT_DOUBLE_EQ(s.longest, 300.0);
    EXPECT_EQ(s.hitches[0], 2);
    EXPECT_EQ(s.hitches[1], 1);
    EXPECT_EQ(s.hitches[2], 1);
}

TEST_F(Telemetry, RacePacketsAndTheReplayBesideThem) {
    WebIni("");
    SetTelemetryConsent(true);
    SetTelemetryLevel(true);
    TelemetryStartSession(Machine());
    ASSERT_TRUE(WriteFileCommitted("SAVE\\race.ply", std::string(1000, 'r'), false));
    tTelemetryRace race;
    race.mode = "practice";
    race.track = "canyon";
    race.trackMajor = 1;
    race.trackMinor = 2;
    race.car = "ford";
    race.laps = 3;
    race.tryNumber = 1;
    TelemetryOwnRaceStart(race);
    const std::string start = ReadWholeFile("SAVE\\TELEM\\00000002.TXT");
    EXPECT_TRUE(HasLine(start, "kind=race_start"));
    EXPECT_TRUE(HasLine(start, "race=1"));
    EXPECT_TRUE(HasLine(start, "track_version=1.2"));
    EXPECT_TRUE(HasLine(start, "input=keyboard"));
    EXPECT_FALSE(HasLine(start, "ai_level=-1"));
    tTelemetryRaceEnd end;
    end.finished = true;
    end.time = 61.2345;
    end.place = 1;
    end.fpsCap = 60;
    end.racers = {{"ANNA", 1, true, 61.2345, "finished"}, {"BO", 2, false, 0, "dnf"}};
    end.replayFile = "SAVE\\race.ply";
    TelemetryOwnRaceEnd(end);
    const std::string text = ReadWholeFile("SAVE\\TELEM\\00000003.TXT");
    EXPECT_TRUE(HasLine(text, "kind=race_end"));
    EXPECT_TRUE(HasLine(text, "time=61.234") || HasLine(text, "time=61.235"));
    EXPECT_TRUE(HasLine(text, "frames=0"));
    EXPECT_TRUE(HasLine(text, "at_cap=0.00"));
    EXPECT_TRUE(HasLine(text, "racer1=BO place=2 ended=dnf"));
    EXPECT_EQ(FileSize("SAVE\\TELEM\\00000003.PLY"), 1000);
    // Replays turned off leave the packets and take the replays away.
    SetTelemetryLevel(false);
    EXPECT_FALSE(FileExists("SAVE\\TELEM\\00000003.PLY"));
    EXPECT_TRUE(FileExists("SAVE\\TELEM\\00000003.TXT"));
}

TEST_F(Telemetry, AChampionshipRaceEndWaitsForTheRoundsVerdict) {
    WebIni("");
    SetTelemetryConsent(true);
    TelemetryStartSession(Machine());
    struct Case {
        const char* verdict;
        const char* line;  // "" when the packet names none
    } cases[] = {{"again", "verdict=again"}, {"won", "verdict=won"}, {"", ""}};
    int32_t packet = 1;
    for (const Case& c : cases) {
        tTelemetryRace race;
        race.mode = "championship";
        race.track = "canyon";
        TelemetryOwnRaceStart(race);
        packet++;
        TelemetryChampRaceEnd(tTelemetryRaceEnd());
        const std::string name = "SAVE\\" + TelemetryPacketName(packet + 1);
        EXPECT_FALSE(FileExists(name)) << "the packet waits for the verdict";
        TelemetryChampRaceWrite(c.verdict);
        TelemetryChampRaceWrite("out");  // a second word finds nothing held
        packet++;
        const std::string text = ReadWholeFile(name);
        EXPECT_TRUE(HasLine(text, "kind=race_end")) << c.verdict;
        if (*c.line) {
            EXPECT_TRUE(HasLine(text, c.line));
        }
        EXPECT_EQ(text.find("verdict="), *c.line ? text.find(c.line) : std::string::npos) << c.verdict;
        EXPECT_FALSE(FileExists("SAVE\\" + TelemetryPacketName(packet + 1)));
    }
}

}  // namespace
