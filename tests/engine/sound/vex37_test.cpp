/*
 * Takes X37 songs through writing, loading, loop preparation and playback, and compares the
 * results with values worked out by hand. MakeSong and CellOf build a small song in memory, Reload
 * sends it through the writer and the stepwise loader, and Render pulls frames from a player,
 * which takes the song over. Time in the playing tests is counted in rendered frames, so they
 * render a chosen number of rows and then read the position, the flags or the samples. The damage
 * test works on the written bytes instead: it changes a good file at computed offsets and compares
 * the loader's message.
 */
#include "engine/sound/vex37.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/vedebug.h"
#include "engine/sound/vex37play.h"
#include "support/testmachine.h"
#include "tools/x37writer.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// A song of one instrument with one sample; patterns of the given rows, all cells empty.
std::unique_ptr<tX37Song> MakeSong(uint8_t channels, std::vector<uint16_t> rows, std::vector<uint8_t> orders,
                                   uint8_t mode = pmLinear) {
    auto song = std::make_unique<tX37Song>();
    song->channels = channels;
    song->mode = mode;
    song->name = "test";
    for (int c = 0; c < kX37MaxChannels; c++) song->pan[c] = 128;
    for (uint16_t r : rows) {
        tX37Pattern p;
        p.rows = r;
        p.channels = channels;
        p.cells.resize(size_t(r) * channels);
        song->patterns.push_back(p);
    }
    song->orders = orders;
    auto inst = std::make_unique<tX37Instrument>();
    inst->name = "dc";
    auto s = std::make_unique<tX37Sample>();
    s->name = "dc";
    s->length = 1000;
    // A constant level that loops over its whole length has no seam, so a change in the rendered
    // output comes from volume, pan or a stop and not from the wave itself.
    s->data.assign(1000, 16384);
    s->loopType = ltForward;
    s->loopStart = 0;
    s->loopLength = 1000;
    s->relativeNote = 28;
    s->fineTune = 100;
    inst->samples.push_back(std::move(s));
    song->instruments.push_back(std::move(inst));
    return song;
}

// Cells lie channel by channel, not row by row: in a pattern of 4 rows, channel 1, row 2 is cell 1
// * 4 + 2 = 6. The reference points into the song's own vector, so it must not outlive the song or
// a resize of the cells.
tX37Cell& CellOf(tX37Song& song, int pattern, int channel, int row) {
    tX37Pattern& p = song.patterns[pattern];
    return p.cells[size_t(channel) * p.rows + row];
}

std::unique_ptr<tX37Song> Reload(const tX37Song& song, const tX37WriteOptions& o = {}, int* steps = nullptr) {
    tBytes file = WriteX37(song, o);
    tMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
    tX37Loader loader(s);
    // Starts at 1 because the call that returns true ends the loop uncounted, yet is a step too.
    int n = 1;
    while (!loader.Step(0)) n++;
    if (steps) *steps = n;
    return loader.TakeSong();
}

std::vector<int16_t> Render(tX37Player& p, uint32_t frames) {
    // Two values a frame, left then right: frame f is at out[2 * f] and out[2 * f + 1].
    std::vector<int16_t> out(2 * size_t(frames));
    p.Render(out.data(), frames);
    return out;
}

TEST(X37, WrittenSongsLoadBackInEveryCoding) {
    TestMachine tm;
    auto song = MakeSong(3, {4, 8}, {1, 0, 1});
    // Row 3 of channel 2 is the last of the 12 cells in this pattern, so a block cut short or laid
    // out by rows would show here.
    CellOf(*song, 0, 2, 3) = {49, 1, 0x40, fxVolSlide, 0x0F};
    CellOf(*song, 1, 0, 7) = {kX37KeyOff, 0, 0, 0, 0};
    song->pan[1] = 40;
    auto& smp = *song->instruments[0]->samples[0];
    for (uint32_t i = 0; i < smp.length; i++) smp.data[i] = static_cast<int16_t>(8000 * std::sin(i * 0.07));
    struct Case {
        uint8_t patterns, samples;
        int tolerance;
    };
    // Stored and LZ4 must give back every sample exactly; only the LA37 case may differ, by up to
    // 400 on a sine of amplitude 8000.
    for (Case c : {Case{xcStored, xcStored, 0}, Case{xcLZ4, xcLZ4, 0}, Case{xcLZ4, xcLA37, 400}}) {
        SCOPED_TRACE(int(c.samples));
        tX37WriteOptions o;
        o.patternCoding = c.patterns;
        o.sampleCoding = c.samples;
        int steps = 0;
        auto back = Reload(*song, o, &steps);
        EXPECT_GE(steps, 3);  // header, instrument, sample, ... each a step of its own
        EXPECT_EQ(back->channels, 3);
        EXPECT_EQ(back->orders, song->orders);
        EXPECT_EQ(back->pan[1], 40);
        EXPECT_EQ(back->name, "test");
        const tX37Cell& cell = CellOf(*back, 0, 2, 3);
        EXPECT_EQ(cell.note, 49);
        EXPECT_EQ(cell.effect, fxVolSlide);
        EXPECT_EQ(CellOf(*back, 1, 0, 7).note, kX37KeyOff);
        const tX37Sample& s = *back->instruments[0]->samples[0];
        ASSERT_EQ(s.length, 1000u);
        int worst = 0;
        for (uint32_t i = 0; i < s.length; i++) worst = std::max(worst, std::abs(s.data[i] - smp.data[i]));
        EXPECT_LE(worst, c.tolerance);
        EXPECT_EQ(s.data[1000], s.data[0]);  // the guard repeats the loop's start
    }
}

TEST(X37, PingPongLoopsUnrollForward) {
    TestMachine tm;
    auto song = MakeSong(1, {1}, {0});
    auto& s = *song->instruments[0]->samples[0];
    s.length = 6;
    s.data = {1, 2, 3, 4, 5, 6};
    s.loopType = ltPingPong;
    s.loopStart = 1;
    s.loopLength = 4;
    song->Prepare();
    EXPECT_EQ(s.loopType, ltForward);
    EXPECT_EQ(s.loopLength, 8u);
    EXPECT_EQ(s.length, 9u);
    // The loop covers frames 1 to 4, values 2 3 4 5. Unrolled it reads 2 3 4 5 5 4 3 2, with both
    // turning points doubled, so its length goes from 4 to 8 and the sample's to 1 + 8 = 9. The
    // old last frame, 6, lay behind the loop and is gone. The four values after frame 8 are the
    // guard, the loop's start again.
    EXPECT_EQ(std::vector<int16_t>(s.data.begin(), s.data.begin() + 13),
              (std::vector<int16_t>{1, 2, 3, 4, 5, 5, 4, 3, 2, 2, 3, 4, 5}));
}

TEST(X37, EnvelopesHoldAndInterpolate) {
    tX37Envelope one;
    one.on = true, one.count = 1, one.tick[0] = 5, one.value[0] = 40;
    tX37Envelope pair;
    pair.on = true, pair.count = 3;
    pair.tick[0] = 0, pair.value[0] = 0;
    pair.tick[1] = 10, pair.value[1] = 64;
    pair.tick[2] = 10, pair.value[2] = 20;
    tX37Envelope ramp;
    ramp.on = true, ramp.count = 2, ramp.tick[0] = 0, ramp.value[0] = 64, ramp.tick[1] = 3, ramp.value[1] = 0;
    struct Case {
        const tX37Envelope* e;
        int32_t tick, want;
    };
    // A single point holds at any tick, even before its own. Where two points share tick 10, the
    // later one wins, so the value jumps to 20 and stays there. Fractions are dropped: the ramp at
    // tick 1 is 64 * 2 / 3 = 42.67, giving 42.
    const Case cases[] = {{&one, 0, 40}, {&one, 99, 40}, {&pair, 5, 32}, {&pair, 10, 20}, {&pair, 11, 20},
                          {&ramp, 1, 42}, {&ramp, 2, 21}, {&ramp, 3, 0}};
    for (const Case& c : cases) EXPECT_EQ(X37EnvelopeValue(*c.e, c.tick, 64), c.want) << c.tick;
    // An envelope that is off returns the third argument, the caller's default.
    EXPECT_EQ(X37EnvelopeValue(tX37Envelope{}, 3, 32), 32);

    tX37Envelope sus = ramp;
    sus.sustain = true, sus.sustainPoint = 1;
    int32_t t = 3;
    X37EnvelopeAdvance(sus, t, true);
    EXPECT_EQ(t, 3);  // held while the key is down
    sus.tick[1] = 4;
    t = 4;
    X37EnvelopeAdvance(sus, t, false);
    EXPECT_EQ(t, 4);  // never past the last point
    tX37Envelope loop = ramp;
    loop.tick[1] = 6, loop.loop = true, loop.loopStart = 0, loop.loopEnd = 1;
    t = 5;
    // Tick 5 would step to 6, the loop's end point, and goes to the start point's tick 0 at once,
    // so the end tick is never left in t.
    X37EnvelopeAdvance(loop, t, true);
    EXPECT_EQ(t, 0);
}

TEST(X37, TicksRowsAndTheEndOfTheSong) {
    TestMachine tm;
    // 882 frames a tick at speed 6 and 125 BPM.
    auto one = MakeSong(1, {1}, {0});
    tX37Player p1(std::move(one), 44100);
    // One frame is enough to start the first tick and set its length: 44100 * 2.5 / 125 = 882. Six
    // such ticks make a row of 5292 frames, or 0.12 s.
    Render(p1, 1);
    EXPECT_EQ(p1.FramesOfTick(), 882u);
    EXPECT_DOUBLE_EQ(p1.RowSeconds(), 0.12);

    // Two orders of 2 rows, restart past the list: back to order 0 and the ended flag.
    auto song = MakeSong(1, {2}, {0, 0});
    song->restartPosition = 7;
    tX37Player p(std::move(song), 44100);
    Render(p, 882 * 6 * 3);  // three rows
    // The position names the row to be played next: after rows 0 and 1 of order 0 and row 0 of
    // order 1, it is row 1 of order 1.
    EXPECT_EQ(p.Order(), 1);
    EXPECT_EQ(p.Row(), 1);
    EXPECT_FALSE(p.Ended());
    Render(p, 882 * 6);
    EXPECT_EQ(p.Order(), 0);
    EXPECT_EQ(p.Row(), 0);
    EXPECT_TRUE(p.Ended());
    p.SetPosition(1, 9);
    EXPECT_FALSE(p.Ended());
    EXPECT_EQ(p.Row(), 1);  // clamped to the pattern
}

TEST(X37, BreaksLandOnRowZeroWhenOutOfRange) {
    TestMachine tm;
    for (uint8_t mode : {pmAmiga, pmLinear}) {
        SCOPED_TRACE(int(mode));
        auto song = MakeSong(1, {4, 8}, {0, 1}, mode);
        // Amiga: D with 64 (decimal) goes to 0; linear: D 9 9 is row 99 of an 8-row pattern.
        CellOf(*song, 0, 0, 0) = {0, 0, 0, fxBreak, uint8_t(mode == pmAmiga ? 0x64 : 0x99)};
        tX37Player p(std::move(song), 44100);
        // After one row the break has been taken; without it the player would stand at order 0,
        // row 1.
        Render(p, 882 * 6);
        EXPECT_EQ(p.Order(), 1);
        EXPECT_EQ(p.Row(), 0);
    }
}

TEST(X37, NotesPlayAtTheirLevelAndOffsetsPastTheEndStop) {
    TestMachine tm;
    auto song = MakeSong(1, {2}, {0});
    CellOf(*song, 0, 0, 0) = {49, 1, 0, 0, 0};
    // The parameter counts in steps of 256 frames, so 4 means 1024. The sample loops, but an
    // offset past its end still stops the note and does not wrap into the loop.
    CellOf(*song, 0, 0, 1) = {49, 1, 0, fxSampleOffset, 0x04};  // 1024 >= 1000 frames
    tX37Player p(std::move(song), 44100);
    p.masterGain = 256;
    auto out = Render(p, 882 * 6);
    // A constant sample at volume 64, centre pan: 16384 x 127/255 on the left, x 128/255 right.
    EXPECT_NEAR(out[2 * 2000], 16384 * 127 / 255, 2);
    EXPECT_NEAR(out[2 * 2000 + 1], 16384 * 128 / 255, 2);
    auto after = Render(p, 882 * 6);
    EXPECT_EQ(after[2 * 1000], 0);  // stopped by the offset (past the de-click tail)
    EXPECT_EQ(after.back(), 0);
}

TEST(X37, SectionsPlayFastForwardAndBackward) {
    TestMachine tm;
    auto song = MakeSong(1, {64, 64}, {0, 1});
    tX37Player p(std::move(song), 44100);
    p.SetSection(1);
    // A row of 5292 frames shrinks to about 20.7, so ten rows take some 207 frames; the extra 40
    // leave room for rounding.
    Render(p, 882 * 6 * 10 / 256 + 40);  // ten rows at 256 times the tempo
    EXPECT_GE(p.Row(), 10);
    p.SetPosition(1, 2);
    p.SetSection(-1);
    Render(p, 3000);  // 67 rows back at about 20 frames each
    EXPECT_EQ(p.Section(), 0);  // went back past order 0, row 0 and ended the section
    EXPECT_EQ(p.pitchPercent, 100);
}

TEST(X37, SongsWithoutOrdersAreSilent) {
    TestMachine tm;
    auto song = MakeSong(2, {}, {});
    tX37Player p(std::move(song), 44100);
    // With no order to look up and no pattern behind it, rendering must still fill the whole
    // buffer with zeros.
    auto out = Render(p, 3000);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
}

TEST(X37, DamagedFilesGiveTheirErrors) {
    TestMachine tm;
    auto song = MakeSong(2, {4}, {0});
    song->instruments[0]->volumeEnvelope.on = true;
    // The one point takes 3 bytes in the file, which the offset of the sample below counts on.
    song->instruments[0]->volumeEnvelope.count = 1;
    tX37WriteOptions o;
    // Both blocks are stored so that cells and samples sit at fixed places; with a packed block
    // the offsets after it would depend on its packed size.
    o.patternCoding = xcStored;
    o.sampleCoding = xcStored;
    const tBytes good = WriteX37(*song, o);
    // Offsets in the good file.
    const size_t pans = 64, orders = pans + 2, rows = orders + 1, block = rows + 2, cells = block + 9;
    const size_t inst = cells + 2 * 4 * 5, env = inst + 22 + 7, sample = env + 5 + 3 + 5;
    const size_t sh = sample + 22;
    auto set16 = [](tBytes& b, size_t at, uint32_t v) { StoreLE16(b.data() + at, v); };
    auto set32 = [](tBytes& b, size_t at, uint32_t v) { StoreLE32(b.data() + at, v); };
    struct Case {
        const char* want;
        std::function<void(tBytes&)> damage;
    };
    // A change may break several rules at once, so the expected text also fixes the order of the
    // checks: 257 rows would contradict the block size too, but the row count is reported first.
    // Where an earlier check would hide the wanted one, two fields change together, as with length
    // and loop length both 999.
    const Case cases[] = {
        {"X37: not an X37 file, tag is \"LX38\"", [](tBytes& b) { b[3] = '8'; }},
        {"X37: version 3, this build reads 2", [&](tBytes& b) { set16(b, 4, 3); }},
        {"X37: version 1 with flags 4", [&](tBytes& b) { set16(b, 4, 1); }},
        {"X37: unknown flags 12", [&](tBytes& b) { set16(b, 6, 12); }},
        {"X37: playback mode 1", [&](tBytes& b) { set16(b, 6, 5); }},
        {"X37: 33 channels", [](tBytes& b) { b[8] = 33; }},
        {"X37: speed 0, bpm 125", [](tBytes& b) { b[9] = 0; }},
        {"X37: speed 6, bpm 31", [&](tBytes& b) { set16(b, 10, 31); }},
        {"X37: 300 orders, the player follows at most 256", [&](tBytes& b) { set16(b, 14, 300); }},
        {"X37: order 0 names pattern 1 of 1", [](tBytes& b) { b[orders] = 1; }},
        {"X37: pattern 0 has 0 rows", [&](tBytes& b) { set16(b, rows, 0); }},
        {"X37: pattern 0 has 257 rows", [&](tBytes& b) { set16(b, rows, 257); }},
        {"X37: pattern block is 41 bytes, the row counts say 40", [&](tBytes& b) { set32(b, block + 1, 41); }},
        {"X37: stored pattern block size", [&](tBytes& b) { set32(b, block + 5, 39); }},
        {"X37: unknown pattern coding 2", [](tBytes& b) { b[block] = 2; }},
        {"X37: pattern 0, channel 1, row 2 holds note 98", [](tBytes& b) { b[cells + 5 * 6] = 98; }},
        {"X37: envelope has 13 points", [](tBytes& b) { b[env + 1] = 13; }},
        {"X37: envelope sustain point 1 of 1 points", [](tBytes& b) { b[env] |= 2, b[env + 2] = 1; }},
        {"X37: envelope loop 0 to 1 of 1 points", [](tBytes& b) { b[env] |= 4, b[env + 4] = 1; }},
        {"X37: loop type 3", [](tBytes& b) { b[sh + 12] = 3; }},
        {"X37: loop runs past the sample \"dc\"", [&](tBytes& b) { set32(b, sh + 4, 1); }},
        {"X37: empty sample with data", [&](tBytes& b) { set32(b, sh, 0), set32(b, sh + 8, 0); }},
        {"X37: unknown sample coding 3", [](tBytes& b) { b[sh + 17] = 3; }},
        {"X37: raw sample is 2000 bytes, expected 1998", [&](tBytes& b) { set32(b, sh, 999), set32(b, sh + 8, 999); }},
        {"X37: the file ends 1 bytes short", [](tBytes& b) { b.pop_back(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Every case damages a fresh copy, so no change carries over into the next.
        tBytes bad = good;
        c.damage(bad);
        tMemoryStream s(bad.data(), static_cast<uint32_t>(bad.size()));
        tX37Loader loader(s);
        EXPECT_EQ(ErrorOf([&] { while (!loader.Step(1)) {} }), c.want);
    }
    // The stream takes a writable pointer, hence the cast; good is a const object, so nothing may
    // write through this stream.
    tMemoryStream s(const_cast<uint8_t*>(good.data()), static_cast<uint32_t>(good.size()));
    tX37Loader loader(s);
    EXPECT_EQ(ErrorOf([&] { loader.Song(); }), "X37: the song is not loaded yet");
}

}  // namespace
