/*
 * Loads an X37 song from a stream in small pieces, so that a caller can spread the work over time,
 * and then readies its samples for the player. Step picks the next piece from the loader's state:
 * the header first, then an unfinished LA37 sample, the samples still owed to the current
 * instrument, the next instrument, and last the song's Prepare. This order follows the layout of
 * the stream. Order, row and envelope indices are checked while reading, so the player can use
 * them as they are. TakeSong hands the finished song over.
 */
#include "engine/sound/vex37.h"

#include <algorithm>
#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/velz4.h"
#include "engine/core/veutils.h"
#include "engine/sound/vea37.h"

namespace {

constexpr uint32_t kHeaderBytes = 64;

// With skipZeros the zero bytes are dropped and the text goes on behind them; without it the text
// ends at the first zero.
std::string FieldText(const uint8_t* p, size_t n, bool skipZeros) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        if (p[i] == 0) {
            if (skipZeros) continue;
            break;
        }
        s += static_cast<char>(p[i]);
    }
    return s;
}

std::string ReadName(tStream& s) {
    uint8_t b[22];
    s.Read(b, 22);
    return FieldText(b, 22, false);
}

// Raises the stream's own error unless n bytes follow the position.
void NeedBytes(tStream& s, uint64_t n) {
    // Guards the unsigned subtraction: a position at or past the end counts as 0 bytes left. With
    // 40 left and 64 needed the error says 24 short.
    uint64_t left = s.Size() > s.Position() ? s.Size() - s.Position() : 0;
    if (n > left) RaiseValueErrorF("X37: the file ends %d bytes short", {int64_t(n - left)});
}

}  // namespace

// ---- the song ----

void tX37Song::Prepare() {
    // The loader and the player's constructor both call this; the flag makes the second call do
    // nothing.
    if (prepared) return;
    for (auto& inst : instruments) {
        for (auto& sp : inst->samples) {
            tX37Sample& s = *sp;
            // An empty loop would make the guard fill below divide by zero.
            if (s.loopType != ltNone && s.loopLength == 0) s.loopType = ltNone;
            if (s.loopType == ltPingPong) {
                // Appends the loop reversed, so playing forward sounds like going back and forth.
                // With loopStart 10 and loopLength 4, samples 10 to 13 are followed by 13 to 10,
                // and the loop becomes 8 long, ending at 18.
                std::vector<int16_t> d(size_t(s.loopStart) + 2 * size_t(s.loopLength) + kX37GuardSamples, 0);
                std::copy(s.data.begin(), s.data.begin() + s.loopStart + s.loopLength, d.begin());
                for (uint32_t i = 0; i < s.loopLength; i++)
                    d[s.loopStart + s.loopLength + i] = s.data[s.loopStart + s.loopLength - 1 - i];
                s.data = std::move(d);
                s.loopLength *= 2;
                s.loopType = ltForward;
            }
            if (s.loopType == ltForward) {
                // Samples behind the loop end are not reached, so the sample is cut there; the
                // player relies on length being the loop end. The guard samples repeat the loop's
                // start, so interpolating past the last sample meets the value played next.
                s.length = s.loopStart + s.loopLength;
                s.data.resize(size_t(s.length) + kX37GuardSamples);
                for (int k = 0; k < kX37GuardSamples; k++) s.data[s.length + k] = s.data[s.loopStart + (k % s.loopLength)];
            } else {
                s.loopType = ltNone;
                s.loopStart = s.loopLength = 0;
                s.data.resize(size_t(s.length) + kX37GuardSamples);
                // Without a loop the guards are silence, which the last sample blends into.
                for (int k = 0; k < kX37GuardSamples; k++) s.data[s.length + k] = 0;
            }
        }
    }
    prepared = true;
}

// ---- the loader ----

tX37Loader::tX37Loader(tStream& s) : s_(s), song_(std::make_unique<tX37Song>()) {}
tX37Loader::~tX37Loader() = default;

tX37Song& tX37Loader::Song() {
    if (!done_ || !song_) Error("X37: the song is not loaded yet");
    return *song_;
}

std::unique_ptr<tX37Song> tX37Loader::TakeSong() {
    Song();
    return std::move(song_);
}

bool tX37Loader::Step(double budgetSeconds) {
    if (done_) return true;
    double start = GetSec();
    // Runs one piece before looking at the clock, so even a budget of 0 makes progress. A piece is
    // not interrupted, so a large sample can overrun the budget.
    do {
        if (!headerRead_) {
            ReadHeader();
            headerRead_ = true;
        } else if (la37_) {
            if (la37_->DecodeSteps(1)) FinishLA37Sample();
        } else if (samplesLeft_ > 0) {
            samplesLeft_--;
            ReadSample();
        } else if (song_->instruments.size() < instrumentCount_) {
            ReadInstrument();
        } else {
            song_->Prepare();
            done_ = true;
        }
    } while (!done_ && GetSec() - start < budgetSeconds);
    return done_;
}

void tX37Loader::ReadHeader() {
    tX37Song& song = *song_;
    NeedBytes(s_, kHeaderBytes);
    uint8_t h[kHeaderBytes];
    s_.Read(h, kHeaderBytes);
    std::string tag(reinterpret_cast<const char*>(h), 4);
    if (tag != "LX37") RaiseValueErrorF("X37: not an X37 file, tag is \"%s\"", {tag});
    uint16_t version = LoadLE16(h + 4), flags = LoadLE16(h + 6);
    if (version != 1 && version != 2) RaiseValueErrorF("X37: version %d, this build reads %d", {version, kX37Version});
    if (version == 1 && flags != 0) RaiseValueErrorF("X37: version 1 with flags %d", {flags});
    if (flags & 0xFFF8) RaiseValueErrorF("X37: unknown flags %d", {flags});
    // Bits 0 and 1 give the mode, of which 0 and 2 are accepted; bit 2 says that a table of
    // channel pans follows.
    uint8_t mode = flags & 3;
    if (mode == 1 || mode == 3) RaiseValueErrorF("X37: playback mode %d", {mode});
    song.mode = mode;
    song.channels = h[8];
    if (song.channels < 1 || song.channels > kX37MaxChannels) RaiseValueErrorF("X37: %d channels", {h[8]});
    song.speed = h[9];
    song.bpm = LoadLE16(h + 10);
    if (song.speed == 0 || song.bpm < 32) RaiseValueErrorF("X37: speed %d, bpm %d", {song.speed, song.bpm});
    song.restartPosition = LoadLE16(h + 12);
    uint16_t orderCount = LoadLE16(h + 14), patternCount = LoadLE16(h + 16);
    instrumentCount_ = LoadLE16(h + 18);
    if (orderCount > kX37MaxOrders)
        RaiseValueErrorF("X37: %d orders, the player follows at most %d", {orderCount, int32_t(kX37MaxOrders)});
    song.name = FieldText(h + 44, 20, true);

    for (int c = 0; c < kX37MaxChannels; c++) song.pan[c] = 128;
    if (flags & 4) {
        NeedBytes(s_, song.channels);
        for (int c = 0; c < song.channels; c++) song.pan[c] = s_.ReadByte();
    }
    NeedBytes(s_, orderCount + 2ull * patternCount);
    song.orders.resize(orderCount);
    for (uint16_t i = 0; i < orderCount; i++) {
        song.orders[i] = s_.ReadByte();
        // Checked once here because CurrentPattern in the player indexes patterns with the order
        // directly.
        if (song.orders[i] >= patternCount)
            RaiseValueErrorF("X37: order %d names pattern %d of %d", {i, song.orders[i], patternCount});
    }
    song.patterns.resize(patternCount);
    uint64_t rowSum = 0;
    for (uint16_t p = 0; p < patternCount; p++) {
        uint16_t rows = s_.ReadWord();
        // The player keeps 256 bits per order for visited rows, so a pattern may not be longer.
        if (rows < 1 || rows > 256) RaiseValueErrorF("X37: pattern %d has %d rows", {p, rows});
        song.patterns[p].rows = rows;
        song.patterns[p].channels = song.channels;
        rowSum += rows;
    }
    NeedBytes(s_, 9);
    uint8_t coding = s_.ReadByte();
    uint32_t blockBytes = s_.ReadDWord(), storedBytes = s_.ReadDWord();
    // Five bytes a cell: 4 channels and a single 64-row pattern make 4 x 64 x 5 = 1280. The check
    // keeps the cell loop below in step with the block's size.
    uint64_t expected = uint64_t(song.channels) * rowSum * 5;
    if (blockBytes != expected) RaiseValueErrorF("X37: pattern block is %d bytes, the row counts say %d", {blockBytes, expected});
    if (coding == xcStored && storedBytes != blockBytes) RaiseValueError("X37: stored pattern block size");
    if (coding > xcLZ4) RaiseValueErrorF("X37: unknown pattern coding %d", {coding});
    NeedBytes(s_, storedBytes);
    tBytes stored;
    s_.ReadBytes(storedBytes, stored);
    tBytes block;
    if (coding == xcStored) {
        block = std::move(stored);
    } else {
        block.resize(blockBytes ? blockBytes : 1);
        LZ4DecodeBlock(stored.data(), storedBytes, block.data(), blockBytes, true);
    }
    size_t at = 0;
    for (uint16_t p = 0; p < patternCount; p++) {
        tX37Pattern& pat = song.patterns[p];
        pat.cells.resize(size_t(pat.rows) * song.channels);
        for (size_t i = 0; i < pat.cells.size(); i++, at += 5) {
            tX37Cell& c = pat.cells[i];
            c = {block[at], block[at + 1], block[at + 2], block[at + 3], block[at + 4]};
            // Cells come channel by channel, so i / rows is the channel and i % rows the row.
            if (c.note > kX37KeyOff)
                RaiseValueErrorF("X37: pattern %d, channel %d, row %d holds note %d",
                                 {p, int32_t(i / pat.rows), int32_t(i % pat.rows), c.note});
        }
    }
}

void tX37Loader::ReadEnvelope(tX37Envelope& e) {
    NeedBytes(s_, 5);
    uint8_t flags = s_.ReadByte();
    e.on = flags & 1;
    e.sustain = flags & 2;
    e.loop = flags & 4;
    e.count = s_.ReadByte();
    e.sustainPoint = s_.ReadByte();
    e.loopStart = s_.ReadByte();
    e.loopEnd = s_.ReadByte();
    if (e.count > kX37EnvelopePoints) RaiseValueErrorF("X37: envelope has %d points", {e.count});
    // An envelope without points skips the index checks, since the player treats a count of 0 as
    // switched off.
    if (e.count > 0 && e.sustain && e.sustainPoint >= e.count)
        RaiseValueErrorF("X37: envelope sustain point %d of %d points", {e.sustainPoint, e.count});
    if (e.count > 0 && e.loop && (e.loopStart > e.loopEnd || e.loopEnd >= e.count))
        RaiseValueErrorF("X37: envelope loop %d to %d of %d points", {e.loopStart, e.loopEnd, e.count});
    NeedBytes(s_, 3ull * e.count);
    for (int i = 0; i < e.count; i++) {
        e.tick[i] = s_.ReadWord();
        e.value[i] = s_.ReadByte();
    }
}

void tX37Loader::ReadInstrument() {
    auto inst = std::make_unique<tX37Instrument>();
    NeedBytes(s_, 22 + 7);
    inst->name = ReadName(s_);
    uint8_t samples = s_.ReadByte();
    inst->fadeOut = s_.ReadWord();
    inst->vibratoType = s_.ReadByte() & 3;
    inst->vibratoSweep = s_.ReadByte();
    inst->vibratoDepth = s_.ReadByte();
    inst->vibratoRate = s_.ReadByte();
    ReadEnvelope(inst->volumeEnvelope);
    ReadEnvelope(inst->panEnvelope);
    // With one sample or none no map is stored, and the zeroed noteMap sends each note to sample
    // 0.
    if (samples > 1) {
        NeedBytes(s_, kX37Notes);
        s_.Read(inst->noteMap, kX37Notes);
    }
    // The instrument joins the song before its samples are read, because ReadSample adds to the
    // last instrument.
    song_->instruments.push_back(std::move(inst));
    samplesLeft_ = samples;
}

void tX37Loader::ReadSample() {
    auto sp = std::make_unique<tX37Sample>();
    tX37Sample& s = *sp;
    NeedBytes(s_, 44);
    s.name = ReadName(s_);
    s.length = s_.ReadDWord();
    s.loopStart = s_.ReadDWord();
    s.loopLength = s_.ReadDWord();
    s.loopType = s_.ReadByte();
    s.volume = std::min<uint8_t>(s_.ReadByte(), 64);
    s.fineTune = static_cast<int8_t>(s_.ReadByte());
    s.pan = s_.ReadByte();
    s.relativeNote = static_cast<int8_t>(s_.ReadByte());
    uint8_t coding = s_.ReadByte();
    uint32_t stored = s_.ReadDWord();
    if (s.loopType > ltPingPong) RaiseValueErrorF("X37: loop type %d", {s.loopType});
    if (uint64_t(s.loopStart) + s.loopLength > s.length) RaiseValueErrorF("X37: loop runs past the sample \"%s\"", {s.name});
    if (s.length == 0 && stored != 0) RaiseValueError("X37: empty sample with data");
    if (coding > xcLA37) RaiseValueErrorF("X37: unknown sample coding %d", {coding});
    const uint64_t rawBytes = 2ull * s.length;
    if (coding == xcStored && stored != rawBytes) RaiseValueErrorF("X37: raw sample is %d bytes, expected %d", {stored, rawBytes});
    NeedBytes(s_, stored);
    // No LZ4 block expands more than 255 times: a larger length is a damaged header.
    if (coding == xcLZ4 && rawBytes > 255ull * stored + 16)
        RaiseValueErrorF("X37: sample \"%s\" cannot unpack to %d bytes", {s.name, rawBytes});

    // The instrument owns the sample from here; s stays valid because the vector holds pointers,
    // even when it grows.
    tX37Instrument& inst = *song_->instruments.back();
    inst.samples.push_back(std::move(sp));
    // An empty sample keeps its place in the list, so the note map's indices still fit.
    if (s.length == 0) return;
    if (coding == xcLA37) {
        // The coded bytes are copied out so that s_ already stands at the next sample while later
        // steps decode this one.
        la37Data_ = std::make_unique<tMemoryStream>(stored);
        s_.CopyTo(*la37Data_, stored);
        la37Data_->Seek(0);
        la37_ = std::make_unique<tLA37Reader>();
        la37_->OpenBorrowed(*la37Data_, s.name);
        if (la37_->SampleCount() < s.length)
            RaiseValueErrorF("X37: sample \"%s\" is %d frames, its LA37 stream %d", {s.name, s.length, la37_->SampleCount()});
        la37_->BeginSound(s.name);
        la37Sample_ = &s;
        return;
    }
    s.data.assign(size_t(s.length) + kX37GuardSamples, 0);
    tBytes bytes;
    if (coding == xcStored) {
        s_.ReadBytes(stored, bytes);
    } else {
        tBytes packed;
        s_.ReadBytes(stored, packed);
        bytes.resize(static_cast<size_t>(rawBytes));
        LZ4DecodeBlock(packed.data(), stored, bytes.data(), static_cast<uint32_t>(rawBytes), true);
    }
    uint16_t prev = 0;
    for (uint32_t i = 0; i < s.length; i++) {
        uint16_t v = LoadLE16(bytes.data() + 2 * i);
        // LZ4 samples are stored as differences, summed modulo 65536: 100 followed by 65535 gives
        // 100, then 99.
        if (coding == xcLZ4) v = prev = static_cast<uint16_t>(prev + v);
        s.data[i] = static_cast<int16_t>(v);
    }
}

void tX37Loader::FinishLA37Sample() {
    std::unique_ptr<tSound> sound = la37_->TakeSound();
    tX37Sample& s = *la37Sample_;
    s.data.assign(size_t(s.length) + kX37GuardSamples, 0);
    for (uint32_t i = 0; i < s.length; i++) {
        int16_t l, r;
        sound->GetFrame(i, l, r);
        // Folds the decoded frames to mono; for a mono sound both sides are equal and the mean is
        // the sample itself.
        s.data[i] = static_cast<int16_t>((int32_t(l) + r) / 2);
    }
    // The reader goes before the memory stream it reads from. Clearing la37_ also lets Step move
    // on to the next piece.
    la37_.reset();
    la37Data_.reset();
    la37Sample_ = nullptr;
}

std::unique_ptr<tX37Song> LoadX37File(const std::string& fileName) {
    tFileStream s(fileName, fmRead);
    tX37Loader loader(s);
    while (!loader.Step(1e9)) {
    }
    return loader.TakeSong();
}
