/*
 * Serialises a song into X37 bytes, appended in order to one buffer. WriteX37 writes the header
 * with its counts, then the pan, order and row tables, then the cells of all patterns as one
 * block, and last each instrument followed by its samples. Nothing is patched afterwards, so each
 * size or count has to be known before the data it describes.
 */
#include "tools/x37writer.h"

#include <cstring>

#include "engine/core/vedebug.h"
#include "engine/core/velz4.h"
#include "engine/core/vestream.h"
#include "tools/la37encoder.h"

namespace {

void Put8(tBytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
// Fills exactly n bytes: longer text is cut and shorter text is padded with zeros, so a name as
// long as its field has no zero at its end.
void PutText(tBytes& b, const std::string& s, size_t n) {
    for (size_t i = 0; i < n; i++) Put8(b, i < s.size() ? uint8_t(s[i]) : 0);
}
void PutBytes(tBytes& b, const tBytes& data) { b.insert(b.end(), data.begin(), data.end()); }

// Only the points in use are written, three bytes each after a head of five, so two points take 11
// bytes and a reader needs the count to find what follows.
void PutEnvelope(tBytes& b, const tX37Envelope& e) {
    Put8(b, (e.on ? 1 : 0) | (e.sustain ? 2 : 0) | (e.loop ? 4 : 0));
    Put8(b, e.count);
    Put8(b, e.sustainPoint);
    Put8(b, e.loopStart);
    Put8(b, e.loopEnd);
    for (int i = 0; i < e.count; i++) {
        AppendLE16(b, e.tick[i]);
        Put8(b, e.value[i]);
    }
}

tBytes SampleData(const tX37Sample& s, uint8_t coding) {
    tBytes raw(size_t(s.length) * 2);
    for (uint32_t i = 0; i < s.length; i++) {
        uint16_t v = static_cast<uint16_t>(s.data[i]);
        // For LZ4 each value is the difference from the sample before, the first from 0. It wraps
        // at 16 bits, so adding up restores the samples: 100, 90 is written as 100, 0xFFF6.
        if (coding == xcLZ4) v = static_cast<uint16_t>(v - (i ? static_cast<uint16_t>(s.data[i - 1]) : 0));
        StoreLE16(&raw[2 * i], v);
    }
    if (coding == xcStored) return raw;
    if (coding == xcLZ4) {
        tBytes packed;
        LZ4CompressBlock(raw, LZ4DefaultConfig(), packed);
        return packed;
    }
    // This coder takes the samples themselves, not the raw bytes made above.
    return EncodeLA37(s.data.data(), s.length, 1);
}

}  // namespace

tBytes WriteX37(const tX37Song& song, const tX37WriteOptions& options) {
    const bool pans = options.panTable && options.version >= 2;
    tBytes b;
    PutText(b, "LX37", 4);
    AppendLE16(b, options.version);
    // Below version 2 this is 0. Otherwise the low two bits hold the mode and 4 marks the pan
    // table, so mode 2 with pans gives 6. The flag must agree with whether the table is written
    // below.
    AppendLE16(b, options.version >= 2 ? (song.mode & 3) | (pans ? 4 : 0) : 0);
    Put8(b, song.channels);
    Put8(b, song.speed);
    AppendLE16(b, song.bpm);
    AppendLE16(b, song.restartPosition);
    AppendLE16(b, static_cast<uint32_t>(song.orders.size()));
    AppendLE16(b, static_cast<uint32_t>(song.patterns.size()));
    AppendLE16(b, static_cast<uint32_t>(song.instruments.size()));
    PutText(b, "", 24);
    PutText(b, song.name, 20);
    if (pans)
        for (int c = 0; c < song.channels; c++) Put8(b, song.pan[c]);
    for (uint8_t o : song.orders) Put8(b, o);
    for (const tX37Pattern& p : song.patterns) AppendLE16(b, p.rows);

    tBytes block;
    for (const tX37Pattern& p : song.patterns) {
        // A pattern's size is given only by its rows and the song's channels, so a mismatch would
        // shift the cells of the patterns after it in the shared block.
        if (p.channels != song.channels || p.cells.size() != size_t(p.rows) * p.channels)
            Error("X37 writer: a pattern's cells do not match its rows and the song's channels");
        for (const tX37Cell& c : p.cells) {
            Put8(block, c.note);
            Put8(block, c.instrument);
            Put8(block, c.volume);
            Put8(block, c.effect);
            Put8(block, c.param);
        }
    }
    tBytes stored = block;
    if (options.patternCoding == xcLZ4) LZ4CompressBlock(block, LZ4DefaultConfig(), stored);
    Put8(b, options.patternCoding);
    // First the unpacked size, then the size as stored.
    AppendLE32(b, static_cast<uint32_t>(block.size()));
    AppendLE32(b, static_cast<uint32_t>(stored.size()));
    PutBytes(b, stored);

    for (const auto& ip : song.instruments) {
        const tX37Instrument& inst = *ip;
        PutText(b, inst.name, 22);
        Put8(b, static_cast<uint32_t>(inst.samples.size()));
        AppendLE16(b, inst.fadeOut);
        Put8(b, inst.vibratoType);
        Put8(b, inst.vibratoSweep);
        Put8(b, inst.vibratoDepth);
        Put8(b, inst.vibratoRate);
        PutEnvelope(b, inst.volumeEnvelope);
        PutEnvelope(b, inst.panEnvelope);
        // The map is needed only where there is a choice of samples; the sample count above tells
        // a reader whether it follows.
        if (inst.samples.size() > 1)
            for (int n = 0; n < kX37Notes; n++) Put8(b, inst.noteMap[n]);
        for (const auto& sp : inst.samples) {
            const tX37Sample& s = *sp;
            if (s.data.size() < s.length) Error("X37 writer: a sample has fewer samples than its length");
            // An empty sample is marked stored whatever the options say, so no coder runs on it
            // and its data size is 0.
            uint8_t coding = s.length ? options.sampleCoding : uint8_t(xcStored);
            tBytes data = s.length ? SampleData(s, coding) : tBytes();
            PutText(b, s.name, 22);
            AppendLE32(b, s.length);
            AppendLE32(b, s.loopStart);
            AppendLE32(b, s.loopLength);
            Put8(b, s.loopType);
            Put8(b, s.volume);
            Put8(b, static_cast<uint8_t>(s.fineTune));
            Put8(b, s.pan);
            Put8(b, static_cast<uint8_t>(s.relativeNote));
            Put8(b, coding);
            // Counts bytes after coding, while s.length counts samples: 1000 stored samples take
            // 2000 bytes.
            AppendLE32(b, static_cast<uint32_t>(data.size()));
            PutBytes(b, data);
        }
    }
    return b;
}
