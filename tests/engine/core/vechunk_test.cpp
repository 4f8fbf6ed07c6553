/*
 * Writes chunk containers with tChunkWriter, into a file or a memory stream, and walks them again
 * with tChunkReader, checking ids, lengths, padding and exact error texts. The damage test
 * bypasses the writer: Image loads bytes laid out by hand and rewinds the stream for the reader.
 * Metadata travels through the same two classes, since tMeta stores its key=value text in an 'M'
 * chunk. A chunk is written whole by WriteChunk, or streamed between BeginChunk and EndChunk, with
 * nothing else opened in between.
 */
#include "engine/core/vechunk.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

TEST(ChunkFile, RoundTripWithMetaText) {
    TestMachine tm;
    {
        // Stream and writer live in a scope of their own, so both are gone before the file is
        // opened again for reading.
        tFileStream out("track.q37", fmWrite);
        tChunkWriter w(out, "QTRK");
        tMeta meta;
        meta.Set("track", "hills");
        meta.Set("laps", "3");
        meta.WriteToChunk(w);
        w.WriteChunk('D', "12345", 5);
        // Null data is accepted with length 0: the chunk is then its 4-byte word alone.
        w.WriteChunk('E', nullptr, 0);
        // The length of a streamed chunk is known at EndChunk: 8 characters and 1 byte make the 9
        // read back below.
        w.BeginChunk('B');
        out.WriteText("streamed");
        out.WriteByte(9);
        w.EndChunk();
        w.WriteChunk('Z', "z", 1);
    }
    tFileStream in("track.q37", fmRead);
    EXPECT_EQ(in.Size() % 4, 0u);
    tChunkReader r(in, 0, "QTRK");
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Id(), 'M');
    tMeta back;
    back.ReadFromChunk(r);
    EXPECT_EQ(back.ToText(), "track=hills\r\nlaps=3\r\n");
    EXPECT_EQ(back.GetInt("laps", 0), 3);

    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.Id(), 'D');
    EXPECT_EQ(r.Length(), 5u);
    char five[5];
    r.Read(five, 5);
    EXPECT_EQ(std::string(five, 5), "12345");
    EXPECT_EQ(r.Remaining(), 0u);
    ASSERT_TRUE(r.Next());  // 5 data bytes were padded with 3 zeros: the next word is aligned
    EXPECT_EQ(r.DataStart() % 4, 0u);
    EXPECT_EQ(r.Id(), 'E');
    EXPECT_EQ(r.Length(), 0u);
    ASSERT_TRUE(r.FindNext('B'));
    EXPECT_EQ(r.Length(), 9u);
    std::string text(8, '\0');
    r.Read(text.data(), 8);
    EXPECT_EQ(text, "streamed");
    // Eight of the nine bytes are already read, so a read of two must fail although padding
    // follows in the file.
    EXPECT_EQ(ErrorOf([&] { char two[2]; r.Read(two, 2); }), "Read of 2 bytes runs past the B chunk");
    // One byte of B is still unread here; the reader must step over it and the padding to reach Z.
    r.Find('Z');
    EXPECT_FALSE(r.Next());
    EXPECT_FALSE(r.CutShort());
}

// A memory image of a container: tag, then chunk words and data as given.
tMemoryStream& Image(tMemoryStream& s, const tBytes& bytes) {
    // Writing leaves the position at the end, so the stream is rewound. The caller's own stream is
    // returned, which lets the call stand inside a reader's constructor.
    s.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    s.Seek(0);
    return s;
}

TEST(ChunkFile, DamagedFilesRaise) {
    TestMachine tm;
    // 24 bytes: the tag at 0, the word of A at 4 (id, then a 3-byte length, low byte first), its 2
    // data bytes padded to 12, the word of B at 12, its 6 data bytes padded to 24.
    const tBytes good = {'T', 'A', 'G', '1', 'A', 2, 0, 0, 'x', 'y', 0, 0, 'B', 6, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
    {
        // Cut inside the last chunk's padded data.
        tMemoryStream s;
        // Just the final padding byte is dropped. All six data bytes of B are there, yet the chunk
        // counts as cut short.
        Image(s, tBytes(good.begin(), good.end() - 1));
        tChunkReader r(s, 0, "TAG1");
        EXPECT_TRUE(r.Next());
        EXPECT_FALSE(r.Next());
        EXPECT_TRUE(r.CutShort());
        EXPECT_EQ(ErrorOf([&] { r.Find('C'); }), "File is cut short before its C chunk");
    }
    {
        tMemoryStream s;
        tChunkReader r(Image(s, good), 0, "TAG1");
        EXPECT_EQ(ErrorOf([&] { r.Find('C'); }), "File has no C chunk");
    }
    {
        tMemoryStream s;
        // The length bytes FF FF FF give 16777215, one more than the writer's limit of 16777214.
        // The 4 in the message is the offset of the chunk's word, just after the tag.
        Image(s, {'T', 'A', 'G', '1', 'A', 0xFF, 0xFF, 0xFF});
        tChunkReader r(s, 0, "TAG1");
        EXPECT_EQ(ErrorOf([&] { r.Next(); }), "Chunk A at 4 has a reserved length");
    }
    {
        tMemoryStream s;
        Image(s, {'T', 'A', 'G', '1', 'A', 0});  // a word cut short
        tChunkReader r(s, 0, "TAG1");
        EXPECT_FALSE(r.Next());
        EXPECT_TRUE(r.CutShort());
    }
    tMemoryStream s;
    Image(s, good);
    EXPECT_EQ(ErrorOf([&] { tChunkReader r(s, 0, "NOPE"); }), "Not a NOPE file, tag is \"TAG1\"");
    // The refused reader has already read the tag, so the stream goes back to the start before the
    // next try.
    s.Seek(0);
    EXPECT_EQ(ErrorOf([&] { tChunkReader r(s, 3, "TAG1"); }), "Not a TAG1 file: too short for its tag");
    s.Seek(0);
    EXPECT_EQ(ErrorOf([&] { tChunkReader r(s, 100, "TAG1"); }), "Chunk file limit 100 is past the stream's end 24");
    s.Seek(0);
    // 12 is exactly where the padding of A ends (4 tag + 4 word + 4 data), so the reader stops
    // between chunks and reports no cut.
    tChunkReader limited(s, 12, "TAG1");  // a limit ends the container early
    EXPECT_TRUE(limited.Next());
    EXPECT_FALSE(limited.Next());
    EXPECT_FALSE(limited.CutShort());
}

TEST(ChunkFile, WriterRefusals) {
    TestMachine tm;
    tMemoryStream s;
    s.WriteText("xy");  // the container starts here: padding counts from its start
    EXPECT_EQ(ErrorOf([&] { tChunkWriter w(s, "ABC"); }), "A file tag is 4 characters, not \"ABC\"");
    tChunkWriter w(s, "");
    w.WriteChunk('A', "abc", 3);
    // The 8 are a 4-byte word, 3 data bytes and 1 of padding; the empty tag adds nothing. Padding
    // counted from the stream's start would end at 12 instead of 10.
    EXPECT_EQ(s.Size(), 2u + 8u);
    w.BeginChunk('L');
    EXPECT_EQ(ErrorOf([&] { w.BeginChunk('M'); }), "A chunk is still open");
    EXPECT_EQ(ErrorOf([&] { w.WriteChunk('M', "", 0); }), "A chunk is still open");
    // 16777215 bytes is one over the limit. They go straight to the stream, so the writer first
    // finds out at EndChunk.
    std::vector<uint8_t> big(16777215);
    s.Write(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_EQ(ErrorOf([&] { w.EndChunk(); }), "Chunk L of 16777215 bytes is over the 16777214 limit");
    // A refused EndChunk leaves the chunk open, and that is reported ahead of the excessive
    // length.
    EXPECT_EQ(ErrorOf([&] { w.WriteChunk('Q', nullptr, 16777215); }), "A chunk is still open");
    // Whether a chunk is open belongs to the writer, not the stream, so a second writer on the
    // same stream starts with none.
    tChunkWriter w2(s, "");
    EXPECT_EQ(ErrorOf([&] { w2.EndChunk(); }), "No chunk is open");
    EXPECT_EQ(ErrorOf([&] { w2.WriteChunk('Q', big.data(), 16777215); }),
              "Chunk Q of 16777215 bytes is over the 16777214 limit");
}

TEST(Meta, KeysValuesAndText) {
    TestMachine tm;
    tMeta m;
    m.Set("track", "a");
    m.Set("laps", "5");
    // Setting a key again replaces its value in place: track stays ahead of laps in the text.
    m.Set("track", "b");
    m.Set("note", "");
    EXPECT_EQ(m.ToText(), "track=b\r\nlaps=5\r\nnote=\r\n");
    EXPECT_EQ(ErrorOf([&] { m.Set("Track", "x"); }), "Metadata key \"Track\" is not a key");
    EXPECT_EQ(ErrorOf([&] { m.Set(std::string(33, 'k'), "x"); }), "Metadata key \"" + std::string(33, 'k') + "\" is not a key");
    EXPECT_EQ(ErrorOf([&] { m.Set("v", std::string(256, 'x')); }), "Metadata value for \"v\" is not one line of ASCII");
    EXPECT_EQ(ErrorOf([&] { m.Set("v", "a\tb"); }), "Metadata value for \"v\" is not one line of ASCII");
    // 255 characters is the longest value taken; the 256 above were refused.
    m.Set("v", std::string(255, 'x'));
    EXPECT_EQ(m.Get("missing", "dflt"), "dflt");
    // A value that is not a number gives the default, as a missing key would.
    EXPECT_EQ(m.GetInt("track", -1), -1);
    m.Set("big", "-9000000000");
    // The number lies outside the 32-bit range, so GetInt has to work in 64 bits.
    EXPECT_EQ(m.GetInt("big", 0), -9000000000LL);
    m.Set("hex", "$1F");
    EXPECT_EQ(m.GetInt("hex", 0), 31);

    tMeta p;
    // A line splits at its first '=', so the value of a is "b=c". CR LF, LF and CR all end a line,
    // and lines that are blank or lack '=' are passed over without an error.
    p.ParseText("a=b=c\r\n\r\nnoequals\nx.y/z=1\r");
    EXPECT_EQ(p.Get("a"), "b=c");
    EXPECT_EQ(p.Get("x.y/z"), "1");
    EXPECT_FALSE(p.Has("noequals"));
    // Blanks around '=' are not trimmed: the key is "key " with its blank, which the key rule
    // refuses.
    EXPECT_EQ(ErrorOf([&] { p.ParseText("key = value"); }), "Metadata key \"key \" is not a key");

    tMemoryStream s;
    tChunkWriter w(s, "");
    tMeta empty;
    empty.WriteToChunk(w);
    // Empty metadata still writes an M chunk, a 4-byte word of length 0, so a later Find('M')
    // succeeds.
    EXPECT_EQ(s.Size(), 4u);
    s.Seek(0);
    tChunkReader r(s);
    r.Find('M');
    EXPECT_EQ(r.Length(), 0u);
}

// A format whose keys follow a rule of its own gives it; read with SkippingBad, a text keeps its
// good lines and passes over those a rule refuses, where ParseText raises at the first.
TEST(Meta, AKeyRuleOfItsOwnAndBadLinesPassedOver) {
    TestMachine tm;
    // The unary plus turns the lambda into a plain function pointer. A lambda that captured
    // anything could not be converted this way.
    tMeta m(+[](const std::string& key) { return !key.empty() && key.size() <= 8 && key == UpperCase(key); });
    m.Set("TRACK_1", "a");
    EXPECT_EQ(ErrorOf([&] { m.Set("track", "x"); }), "Metadata key \"track\" is not a key");
    m.ParseTextSkippingBad("LAPS=3\r\nlaps=4\r\nNOTE=a\tb\r\nLONG=" + std::string(256, 'x') + "\r\n=none\r\nEND=1");
    // Parsing adds to what is there, so TRACK_1 stays. The last line counts although nothing ends
    // it.
    EXPECT_EQ(m.ToText(), "TRACK_1=a\r\nLAPS=3\r\nEND=1\r\n");
    EXPECT_EQ(ErrorOf([&] { m.ParseText("laps=4"); }), "Metadata key \"laps\" is not a key");
}

}  // namespace
