/*
 * Drives the memory and file streams through reads, writes, seeks and loads, checking both the
 * bytes and the exact error texts. Each test builds a TestMachine first; the file tests put their
 * input in its folder and open it by bare name. Long inputs come from Pattern, so a piece taken
 * from the wrong offset shows up in the comparison. The file stream tests also follow how much the
 * read-ahead ring holds, and one of them uses the I/O trace to see how large each file read was.
 */
#include "engine/core/vestream.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/vedebug.h"
#include "engine/core/veiotrace.h"
#include "support/testmachine.h"

using testing_support::ErrorOf;
using testing_support::TestMachine;

namespace {

// The i / 256 term keeps the 256-byte blocks from being equal: byte 0 is 0 but byte 256 is 1.
// Without it, data shifted by a whole block would still compare equal.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
    return s;
}

TEST(MemoryStream, GrowsInKilobyteStepsByAtLeastFivePercent) {
    TestMachine tm;
    tMemoryStream s;
    uint32_t last = 0;
    int growths = 0;
    for (int i = 0; i < 100000; i++) {
        s.WriteByte(static_cast<uint8_t>(i));
        if (s.Capacity() != last) {
            EXPECT_EQ(s.Capacity() % 1024, 0u);
            // Integer form of "at least 1.05 times the last capacity", widened to 64 bits so the
            // products cannot overflow. With last at 0, the first growth passes whatever its size.
            EXPECT_GE(uint64_t(s.Capacity()) * 100, uint64_t(last) * 105);
            last = s.Capacity();
            growths++;
        }
    }
    // Steps of 1 KB alone would need 98 growths for 100000 bytes, so this bound holds only if the
    // percentage takes over for larger buffers.
    EXPECT_LT(growths, 60);
    EXPECT_EQ(s.Size(), 100000u);
    s.Seek(99999);
    EXPECT_EQ(s.ReadByte(), static_cast<uint8_t>(99999));
    s.Clear();
    // Clear gives the buffer back as well as dropping the contents.
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MemoryStream, ReadsAndSeeksStayInside) {
    TestMachine tm;
    tMemoryStream s;
    s.WriteDWord(0x04030201);
    s.WriteWord(0x0605);
    s.WriteText("ab");
    // 4 + 2 + 2 bytes: WriteText adds neither a length nor a terminator.
    EXPECT_EQ(s.Size(), 8u);
    s.Seek(8);  // the size itself is allowed
    EXPECT_EQ(ErrorOf([&] { s.Seek(9); }), "Seek past end of file (seek to 9/8).");
    s.Seek(0);
    EXPECT_EQ(s.ReadDWord(), 0x04030201u);
    EXPECT_EQ(s.ReadWord(), 0x0605u);
    s.Skip(0);
    EXPECT_EQ(s.Position(), 6u);
    // The position is 6 of 8. The three reads below report the same 2 remaining bytes, which shows
    // that a refused read does not move the position.
    const std::string overEnd = "Read over end of stream, requested, 4 bytes but 2 remain.";
    EXPECT_EQ(ErrorOf([&] { s.ReadDWord(); }), overEnd);
    EXPECT_EQ(ErrorOf([&] { uint8_t b[4]; s.Read(b, 4); }), overEnd);
    EXPECT_EQ(ErrorOf([&] { tBytes b; s.ReadBytes(4, b); }), overEnd);
    s.Seek(8);
    EXPECT_EQ(ErrorOf([&] { s.ReadByte(); }), "Read over end of stream, requested, 1 bytes but 0 remain.");
    EXPECT_EQ(ErrorOf([&] { s.ReadWord(); }), "Read over end of stream, requested, 2 bytes but 0 remain.");
    tBytes none;
    // Reading nothing at the very end is valid and must not raise.
    s.ReadBytes(0, none);
    EXPECT_TRUE(none.empty());
    tBytes all;
    // The position is at the end here, yet the whole contents come back. The numbers also show
    // that words are stored low byte first.
    s.ToBytes(all);
    EXPECT_EQ(all, (tBytes{1, 2, 3, 4, 5, 6, 'a', 'b'}));
}

TEST(MemoryStream, TextFieldsAndBorrowedBlocks) {
    TestMachine tm;
    uint8_t block[8] = {'a', 'b', 0, 'c', 'd', 0, 0, 0};
    tMemoryStream b(block, sizeof block);
    EXPECT_TRUE(b.Borrowed());
    // The field is consumed at its full width of 8 while the text ends at the first zero, so "cd"
    // is skipped and the position lands on 8.
    EXPECT_EQ(b.ReadZString(8), "ab");
    EXPECT_EQ(b.Position(), 8u);
    b.Seek(0);
    b.WriteZString("xyz");
    // The terminator replaced the 'c' in the caller's own array, so the stream writes through to
    // the block.
    EXPECT_EQ(block[3], 0);
    try {
        b.SetSize(9);
        FAIL();
    } catch (const tValueError& e) {
        EXPECT_STREQ(e.what(), "9 bytes do not fit the 8 a borrowed stream has");
    }
    // Shrinking is allowed on a borrowed block: only the size changes and the capacity stays at 8.
    b.SetSize(4);
    EXPECT_EQ(b.Capacity(), 8u);
    EXPECT_EQ(b.Size(), 4u);

    tMemoryStream s;
    // The field width decides how many bytes are written: 5 for the first call, and 2 for the
    // second, which cuts the text.
    s.WriteField("name", 5);
    s.WriteField("name", 2);
    EXPECT_EQ(s.Size(), 7u);
    // The four letters and a terminator make 5 bytes; a field of 6 asks for more than that and
    // raises.
    EXPECT_EQ(ErrorOf([&] { s.WriteField("name", 6); }), "tried writing too many bytes");
    std::string longText(300, 'q');
    s.Seek(0);
    s.Reset();
    s.WriteZString(longText);
    s.Seek(0);
    // The 301-byte field holds 300 letters, but the returned text is capped at 255.
    EXPECT_EQ(s.ReadZString(301).size(), 255u);
}

TEST(MemoryStream, LoadsFiles) {
    TestMachine tm;
    std::string bytes = Pattern(10000);
    tm.folder.Write("data.bin", bytes);
    auto s = LoadFileToMemoryStream("data.bin");
    EXPECT_EQ(s->Size(), 10000u);
    EXPECT_EQ(s->Position(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->Data()), 10000), bytes);
    tMemoryStream part;
    // The second argument is the piece size and the third the number of bytes wanted: 2500 is read
    // as 1000, 1000 and 500.
    part.LoadFromFile("data.bin", 1000, 2500);
    EXPECT_EQ(part.Size(), 2500u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(part.Data()), 2500), bytes.substr(0, 2500));
    EXPECT_THROW(part.LoadFromFile("missing.bin", 4096, 100), tFileNotFoundError);
}

TEST(FileStream, RingSlidesAndReturnsEveryByte) {
    TestMachine tm;
    std::string bytes = Pattern(20000);
    tm.folder.Write("big.bin", bytes);
    tFileStream f("big.bin", fmRead);
    EXPECT_EQ(f.Size(), 20000u);
    EXPECT_EQ(f.AheadCapacity(), 16384u);
    std::string got;
    char buf[100];
    while (f.Position() < f.Size()) {
        // The last request is trimmed to what remains, because asking past the end raises. Pieces
        // of 100 do not divide the 8192-byte chunk, so some reads cross a chunk border, such as
        // 8100 to 8200.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(100, f.Size() - f.Position()));
        f.Read(buf, n);
        got.append(buf, n);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(ErrorOf([&] { f.Read(buf, 1); }), "Read over end of stream, requested, 1 bytes but 0 remain.");

    // A read above half the ring goes straight to the file and leaves the ring alone.
    tFileStream g("big.bin", fmRead);
    // 8193 is one byte more than half of the 16384-byte ring, the smallest size that bypasses it.
    std::string direct(8193, '\0');
    g.Read(direct.data(), 8193);
    EXPECT_EQ(direct, bytes.substr(0, 8193));
    EXPECT_EQ(g.BufferedAhead(), 0u);

    // Read-ahead in a budget, then reads from what is buffered.
    tFileStream h("big.bin", fmRead);
    EXPECT_EQ(h.ReadAhead(5000), 5000u);
    EXPECT_EQ(h.BufferedAhead(), 5000u);
    EXPECT_EQ(h.AheadRoom(), 16384u - 5000u);
    // The budget is larger than the room, so only the free 16384 - 5000 = 11384 bytes are read.
    EXPECT_EQ(h.ReadAhead(100000), 11384u);
    EXPECT_EQ(h.BufferedAhead(), 16384u);
    // 19000 lies beyond the buffered bytes 0 to 16383, so the seek empties the ring.
    h.Seek(19000);
    EXPECT_EQ(h.BufferedAhead(), 0u);
    // Filling starts at the chunk border below the position, 16384, not at 19000. That gives 2616
    // bytes before the position and 1000 after it, 3616 in total.
    EXPECT_EQ(h.ReadAhead(100000), 1000u + 19000u % 8192u);
    // The file's end leaves nothing more to fetch, so the room is 0 although the ring is not full.
    EXPECT_EQ(h.AheadRoom(), 0u);
    tBytes tail;
    h.ReadBytes(1000, tail);
    EXPECT_EQ(std::string(tail.begin(), tail.end()), bytes.substr(19000));
}

// Every piece read from the file is a "read" of the timeline, with the bytes it asked for:
// the ring's fills, a read straight to the file, read-ahead and a memory stream's load.
TEST(FileStream, ReadsAreNotedOnTheTimeline) {
    TestMachine tm;
    tm.folder.Write("big.bin", Pattern(20000));
    struct Case {
        const char* what;
        std::function<void()> read;
        std::vector<int32_t> sizes;
    };
    // The expected sizes follow from the 8192-byte chunk: 20000 bytes split into 8192, 8192 and
    // 3616, and a budget of 10000 into 8192 and 1808. The memory stream uses the 4096 it is given
    // instead.
    const std::vector<Case> cases = {
        {"ring fills", [] {
             tFileStream f("big.bin", fmRead);
             char buf[100];
             while (f.Position() < f.Size()) f.Read(buf, std::min<uint32_t>(100, f.Size() - f.Position()));
         }, {8192, 8192, 3616}},
        {"a direct read", [] {
             tFileStream f("big.bin", fmRead);
             std::string direct(8193, '\0');
             f.Read(direct.data(), 8193);
         }, {8193}},
        {"read-ahead", [] { tFileStream("big.bin", fmRead).ReadAhead(10000); }, {8192, 1808}},
        {"a memory stream's load", [] { tMemoryStream().LoadFromFile("big.bin", 4096, 10000); }, {4096, 4096, 1808}},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty trace, so events of the previous one are not counted.
        ResetIOTrace();
        SetIOTraceVerbose(true);
        SetIOTraceClock(40);  // every operation counts as slow: the threshold rounds to 0 cycles
        c.read();
        std::vector<int32_t> sizes;
        for (int i = 0; i < IOTraceCount(); i++) {
            const tIOEvent& e = IOTraceEvent(i);
            if (e.kind != evSlowIO || e.opKind != ioRead) continue;
            EXPECT_EQ(std::string(e.opName), "big.bin") << c.what;
            sizes.push_back(e.value1);
        }
        EXPECT_EQ(sizes, c.sizes) << c.what;
    }
    // The trace settings outlive the test, so they are put back for whatever runs next.
    SetIOTraceVerbose(false);
    SetIOTraceClock(200e6);
    ResetIOTrace();
}

TEST(FileStream, OpensWritesAndRefusesBadRings) {
    TestMachine tm;
    EXPECT_EQ(ErrorOf([] { tFileStream f("nothing.bin", fmRead); }), "Could not open \"nothing.bin\" for reading");
    EXPECT_EQ(ErrorOf([] { tFileStream f("x.bin", fmWrite, 12000); }), "The read-ahead ring must be a power of two");
    EXPECT_EQ(ErrorOf([] { tFileStream f("x.bin", fmWrite, 16384, 1000); }), "The read chunk must be a power of two");
    {
        // The inner scope destroys the stream before the folder reads the file back.
        tFileStream w("out.bin", fmWrite);
        // Stored low byte first, this number is the text "abcd".
        w.WriteDWord(0x64636261);
        w.WriteText("efgh");
        EXPECT_EQ(w.Size(), 8u);
        EXPECT_EQ(w.ChunkSize(), 8192u);
    }
    EXPECT_EQ(tm.folder.Read("out.bin"), "abcdefgh");
    {
        tFileStream rw("out.bin", fmReadWrite);
        EXPECT_EQ(rw.Size(), 8u);
        EXPECT_EQ(rw.ReadDWord(), 0x64636261u);
        rw.Seek(8);
        // Writing at the end extends the file from 8 to 10 bytes.
        rw.WriteText("ij");
        rw.Seek(7);
        // The word spans the old end of the file: 'h' at 7 was there before and 'i' at 8 was just
        // written, so a read must see fresh writes and not stale buffered data.
        EXPECT_EQ(rw.ReadWord(), 'i' << 8 | 'h');
    }
    EXPECT_EQ(tm.folder.Read("out.bin"), "abcdefghij");
    // Read-write mode creates a missing file, whereas read mode raises.
    tFileStream created("new.bin", fmReadWrite);
    EXPECT_EQ(created.Size(), 0u);
    EXPECT_TRUE(tm.folder.Exists("new.bin"));
}

}  // namespace
