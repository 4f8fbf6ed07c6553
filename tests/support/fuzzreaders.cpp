#include "support/fuzzreaders.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/core/veargs.h"
#include "engine/core/vedebug.h"
#include "engine/core/veharness.h"
#include "engine/core/veinifile.h"
#include "engine/core/velists.h"
#include "engine/core/vemd5.h"
#include "engine/core/vesavefile.h"
#include "engine/core/vestream.h"
#include "engine/resources/vev3d.h"
#include "engine/sound/vea37.h"
#include "engine/sound/vesound.h"
#include "engine/sound/vewave.h"
#include "engine/sound/vex37.h"
#include "engine/ui/velayout.h"
#include "engine/video/vebmp.h"
#include "engine/video/vefont.h"
#include "engine/video/vej37.h"
#include "engine/video/vep37.h"
#include "game/content/qvgarage.h"
#include "game/content/qvpackage.h"
#include "game/diag/qvsimulate.h"
#include "game/net/qvnetstate.h"
#include "game/race/qvhiscores.h"
#include "game/race/qvreplaylib.h"
#include "game/race/qvworldtimes.h"
#include "game/shell/qvconfigfile.h"
#include "game/shell/qvprofile.h"
#include "game/shell/qvsaves.h"
#include "game/shell/qvstart.h"
#include "game/sim/qvevents.h"
#include "game/sim/qvliveprops.h"
#include "game/sim/qvraceroster.h"
#include "game/sim/qvsimclock.h"
#include "game/net/qvnetrace.h"
#include "game/track/qvbakedprops.h"
#include "game/track/qvlevel.h"
#include "game/track/qvscenery.h"
#include "game/track/qvsceneryprops.h"
#include "game/track/qvterraintypes.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvlayoutwindow.h"
#include "platform/host/keyscript.h"
#include "support/netrig.h"
#include "support/simworld.h"
#include "tools/p37encoder.h"

namespace testing_support {

namespace {

std::unique_ptr<tMemoryStream> StreamOf(const std::string& bytes) {
    auto s = std::make_unique<tMemoryStream>();
    s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    s->Seek(0);
    return s;
}

// The save-file set as the start procedure registers it, with no window for its reports.
struct SaveSet {
    SaveSet() {
        InitSaveFile();
        RegisterSaves();
        SaveFiles().reportHook = nullptr;
    }
    ~SaveSet() {
        DoneSaves();
        DoneSaveFile();
    }
};

// Settings records put back when the reader is done with them.
struct SettingsBack {
    ~SettingsBack() {
        QuorvexConfig = tQuorvexConfig();
        HandedSettings = tHandedSettings();
    }
};

// The parser with every switch the start procedure declares.
std::unique_ptr<tArgParser> GameParser() {
    auto parser = std::make_unique<tArgParser>("quorvex", "", "the voxel racer", "");
    DeclareGameSwitches(*parser);
    DeclareControlOptions(*parser);
    Harness().DeclareOptions(*parser);
    DeclareSimulateOptions(*parser);
    DeclareStartSwitches(*parser);
    return parser;
}

void P37(TestMachine&, const std::string& bytes) {
    auto s = StreamOf(bytes);
    try {
        DecodeP37Page(*s);
    } catch (const Exception&) {
    }
    s->Seek(0);
    DecodeP37Page8(*s, 0);
}

void J37(TestMachine&, const std::string& bytes) { DecodeJ37Parts(*StreamOf(bytes), true); }

void V3D(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("fuzz.v3d", bytes);
    tV3DModel model;
    model.LoadFromFile("fuzz.v3d");
    for (int32_t f = 0; f < std::min(model.frames, 2); f++) model.FrameToVoxel(f, {});
}

void LA37(TestMachine&, const std::string& bytes) { LoadA37(*StreamOf(bytes), "fuzz.a37"); }

void Wave(TestMachine&, const std::string& bytes) { LoadWave(*StreamOf(bytes), "fuzz.wav"); }

void X37(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("fuzz.x37", bytes);
    LoadX37File("fuzz.x37");
}

void Bmp(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("fuzz.bmp", bytes);
    LoadBMP("fuzz.bmp");
}

// The font's page is a fixed coverage page; the fuzzed file is its table, drawn in full once
// read, so that glyphs pointing off the page show.
void Font(TestMachine& tm, const std::string& bytes) {
    static const std::string page = [] {
        auto p = tPage8::Create(512, 128);
        for (int32_t y = 0; y < 128; y++) std::memset(p->Row(y), 200, 512);
        tBytes b = EncodeP37(*p, tP37EncodeOptions{});
        return std::string(b.begin(), b.end());
    }();
    tm.folder.Write("fuzz.fnt", bytes);
    tm.folder.Write("fuzz.p37", page);
    std::unique_ptr<tFont> font = LoadFont("fuzz");
    std::string all;
    for (int32_t c = 32; c < 256; c++) all += static_cast<char>(c);
    auto target = tPage::CreateSize(96, 24, false);
    DrawText(InitDrawContext(*target, dmBlend), *font, RGBAWhite(), all, 4, 4);
}

void Level(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("fuzz.lvl", bytes);
    LoadLevel("fuzz.lvl");
}

void Terrain(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("terrain.dat", bytes);
    LoadTerrains("terrain.dat");
}

void Props(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("props.dat", bytes);
    struct Back {
        ~Back() { ClearProps(); }
    } back;
    LoadPropKindsFrom("props.dat", "");
}

void Cars(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("cars.dat", bytes);
    struct Back {
        ~Back() { ClearGarage(); }
    } back;
    LoadCars("cars.dat");
}

void World(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("world.dat", bytes);
    struct Back {
        ~Back() { ClearGarage(); }
    } back;
    LoadWorld("world.dat");
}

// Any INI file, walked the way the data readers walk one.
void Ini(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("fuzz.ini", bytes);
    tINIReader reader("fuzz.ini");
    std::string key, value;
    for (int32_t guard = 0; guard < 100000; guard++) {
        while (reader.NextKeyValue(key, value)) {
            try {
                tIntList list;
                list.Parse(value);
            } catch (const Exception&) {
            }
            try {
                ParseIntListText(value);
            } catch (const Exception&) {
            }
        }
        if (reader.NextEntry().empty()) break;
    }
    reader.Rewind();
    tIniKeyMap map;
    reader.IndexKeys(map);
}

// The settings files layered in and read as at start.
void Settings(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("config.ini", bytes);
    SaveSet saves;
    SettingsBack back;
    auto parser = GameParser();
    AddSettingsSources(*parser);
    if (!parser->ParseCommandLine(tStrings{}).empty()) return;
    ApplySettings(*parser, ReadSettings);
    ApplySettings(*parser, ReadDisplaySettings);
}

// A command line, one argument a line.
void Switches(TestMachine&, const std::string& bytes) {
    SettingsBack back;
    tStrings args;
    size_t start = 0;
    while (start < bytes.size() && args.size() < 64) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        args.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    auto parser = GameParser();
    if (!parser->ParseCommandLine(args).empty()) return;
    ApplySettings(*parser, ReadSettings);
    ApplySettings(*parser, ReadDisplaySettings);
}

void Layout(TestMachine&, const std::string& bytes) {
    std::string error;
    ParseLayout("fuzz.ui", bytes, GameLayoutVocabulary(), error);
}

void Package(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("package.dat", bytes);
    ReadPackageTable("package.dat");
}

void Profile(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("profile.ini", bytes);
    SaveSet saves;
    struct Back {
        ~Back() {
            ClearProfile();
            ClearPackage();
        }
    } back;
    RegisterProfileFile();
    ClearProfile();
    tPackage p;
    p.name = "fuzz";
    p.rounds = {{"meadow", "meadow", {"track11", "brook"}}, {"desert", "desert", {"canyon"}}};
    UsePackage(p);
    ReadProfile();
    ProfileRoundIsOpen("brook");
    ProfileRoundFirstTrack();
}

// A score table's body; the digest at its end is made right, so that what follows it is read.
void Scores(TestMachine& tm, const std::string& bytes) {
    std::string body = bytes;
    if (body.size() >= 48) {
        tMD5Context ctx;
        MD5Init(ctx);
        const std::string salt = kDefaultScoreSalt;
        MD5Update(ctx, salt.data(), int64_t(salt.size()));
        MD5Update(ctx, body.data(), int64_t(body.size() - 16));
        tMD5Digest d;
        MD5Final(ctx, d);
        std::memcpy(body.data() + body.size() - 16, d.data(), 16);
    }
    tm.folder.Write("seed.dat", body);
    SaveSet saves;
    tHiScores scores("", "seed.dat", kDefaultScoreSalt);
    for (const tHsGroup& g : scores.Groups()) scores.Rows(g);
    scores.Body();
}

void WorldTimes(TestMachine&, const std::string& bytes) {
    struct Back {
        ~Back() { ClearWorldTimes(); }
    } back;
    LoadWorldTimesText(tHsKey{"brook", 1, 0, 11, 3}, bytes);
    int32_t place = 0, drivers = 0;
    for (uint32_t ms : {0u, 1000u, 60000u, 4000000000u}) {
        WorldPlace(ms, place, drivers);
        WorldText(place, drivers);
    }
}

void Recording(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("fuzz.ply", bytes);
    std::unique_ptr<tRaceReplay> replay = LoadReplayFile("fuzz.ply");
    DescribeRecording(*replay);
}

// A received packet, read as the network race reads each kind.
void Packet(TestMachine&, const std::string& bytes) {
    tNetPacket p;
    p.length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), kNetPacketBytes));
    std::memcpy(p.data, bytes.data(), p.length);
    tNetMessage m;
    tNetHeader h;
    uint8_t version = 0;
    if (NetOpenMessage(m, p, h, &version) != noGood) return;
    switch (h.kind) {
    case nkAdvert:
    case nkWelcome: {
        tNetRoom room;
        GetRoom(m, room);
        break;
    }
    case nkJoin: {
        tNetJoin join;
        GetJoin(m, join);
        break;
    }
    case nkInputs: {
        tNetInputSet set;
        GetInputSet(m, set);
        break;
    }
    case nkState: {
        tNetMessage state;
        if (!UnpackState(p, state)) break;
        auto s = std::make_unique<tNetState>();
        ReadStateHead(state, *s);
        break;
    }
    case nkStateMore: {
        auto s = std::make_unique<tNetState>();
        int32_t part = 0, first = 0, count = 0;
        ReadStateMore(m, *s, part, first, count);
        break;
    }
    default:
        break;
    }
}

// Gives a packet the room and the ids of the session, so that its body is read past the header's
// checks (the ids come from the time-stamp counter, which moves from one input to the next).
void Address(tNetPacket& p, int32_t room, uint32_t hostId, uint32_t senderId) {
    if (p.length < 6) return;
    if (IsShortKind(p.data[5])) {
        if (p.length >= 10) StoreLE32(p.data + 6, hostId);
        return;
    }
    if (p.length < 24) return;
    StoreLE32(p.data + 8, static_cast<uint32_t>(room));
    StoreLE32(p.data + 12, hostId);
    StoreLE32(p.data + 20, senderId);
}

// Packets that come to a network race in its room, to the host and to a joiner, between
// frames. Each record of the input: a byte (bit 0 the peer it comes to, bits 1-2 the node it
// comes from: the other peer or one of two strangers, bit 3 the length's ninth bit, bit 4 to
// take the session's room and ids), a byte of length, then the packet.
void NetRace(TestMachine& tm, const std::string& bytes) {
    LoadSimTables();
    // The rosters' start closed the making of stamp shapes and may have left events behind.
    struct Back {
        int32_t tick = SimTick;
        ~Back() {
            ResetRaceEvents();
            SimTick = tick;
        }
    } back;
    TestGround ground{2400, 1400};
    ground.MakeLap(1);
    MemoryNet net;
    std::unique_ptr<MemoryLink> links[2] = {std::make_unique<MemoryLink>(net, 1), std::make_unique<MemoryLink>(net, 2)};
    tRaceRoster rosters[2];
    std::unique_ptr<tNetRace> races[2];
    for (int32_t i = 0; i < 2; i++) {
        tNetRaceSetup setup;
        setup.host = i == 0;
        setup.name = i == 0 ? "Host" : "Joiner";
        setup.carCount = 1;
        rosters[i].Create(ground, 3, true, {}, false);
        // Each race takes its id from the time-stamp counter.
        tm.machine().clock().Advance(1000003);
        races[i] = std::make_unique<tNetRace>(*links[i], rosters[i], setup, net.now);
    }
    // The ids the two races use, as their own packets show them.
    uint32_t hostId = 0, joinerId = 0;
    net.tap = [&](const tNetAddress& from, const tNetAddress&, const tNetPacket& p) {
        if (p.length < 24 || IsShortKind(p.data[5])) return;
        if (from == NodeAddress(1)) hostId = LoadLE32(p.data + 12);
        if (from == NodeAddress(2)) joinerId = LoadLE32(p.data + 20);
    };
    size_t at = 0;
    for (int32_t frame = 0; frame < 64 && at + 2 <= bytes.size(); frame++) {
        uint8_t head = static_cast<uint8_t>(bytes[at]);
        size_t length = std::min<size_t>(static_cast<uint8_t>(bytes[at + 1]) + ((head >> 3) & 1) * 256, bytes.size() - at - 2);
        tNetPacket p;
        p.length = static_cast<uint16_t>(std::min<size_t>(length, kNetPacketBytes));
        std::memcpy(p.data, bytes.data() + at + 2, p.length);
        at += 2 + length;
        int32_t to = head & 1, from = (head >> 1) & 3;
        if (head & 16) Address(p, races[to]->Room(), hostId, to == 0 ? joinerId : hostId);
        links[to]->Inject(NodeAddress(from == 0 ? 2 - to : from + 2), p);
        net.now += 1.0 / 60;
        for (int32_t i = 0; i < 2; i++) {
            races[i]->Poll(net.now);
            races[i]->Tick(tNetInput{});
            races[i]->ApplyDueState(net.now);
        }
    }
    for (auto& r : races) r.reset();
}

void KeyScript(TestMachine&, const std::string& bytes) {
    host::InputScript script;
    std::string error;
    host::ParseKeyScript(bytes, script, error);
}

// A scenery's description and its live props' file, each read from the same bytes.
void Scenery(TestMachine&, const std::string& bytes) {
    try {
        ReadSceneryDescription("s.ini", bytes);
    } catch (const Exception&) {
    }
    auto props = tSceneryLiveProps::Read("sl.dat", bytes, 64, 64);
    if (props) props->SetClock(1.5);
}

// A track's baked-props description over small atlases, placed and knocked once.
void Baked(TestMachine& tm, const std::string& bytes) {
    tm.folder.Write("a.dat", bytes);
    auto props = tBakedProps::Read("a.dat", tPage::CreateCleared(64, 64), tPage8::Create(64, 64, 0, 128), 1);
    if (!props) return;
    auto picture = tPage::CreateCleared(64, 64);
    props->Place(*picture);
    props->SetClock(0.5);
    props->Knock(tRect{0, 0, 32, 32});
}

const std::vector<tFuzzTarget> kTargets = {
    {"p37", P37},
    {"j37", J37},
    {"v3d", V3D},
    {"la37", LA37},
    {"wav", Wave},
    {"x37", X37},
    {"bmp", Bmp},
    {"font", Font},
    {"level", Level},
    {"terrain", Terrain},
    {"props", Props},
    {"cars", Cars},
    {"world", World},
    {"ini", Ini},
    {"settings", Settings},
    {"switches", Switches},
    {"layout", Layout},
    {"package", Package},
    {"profile", Profile},
    {"scores", Scores},
    {"worldtimes", WorldTimes},
    {"recording", Recording},
    {"packet", Packet},
    {"netrace", NetRace},
    {"keyscript", KeyScript},
    {"scenery", Scenery},
    {"baked", Baked},
};

// Each input starts in an empty folder.
void EmptyFolder(const ScratchFolder& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

const std::vector<tFuzzTarget>& FuzzTargets() { return kTargets; }

const tFuzzTarget* FindFuzzTarget(const std::string& name) {
    for (const tFuzzTarget& t : kTargets)
        if (name == t.name) return &t;
    return nullptr;
}

void RunFuzzInput(const tFuzzTarget& target, TestMachine& tm, const std::string& bytes) {
    EmptyFolder(tm.folder);
    try {
        target.run(tm, bytes);
    } catch (const Exception&) {
        // the reader's refusal
    }
}

}  // namespace testing_support
