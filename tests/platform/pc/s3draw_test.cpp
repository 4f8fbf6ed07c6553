// The S3 engines' work on video memory: a host transfer takes its rows padded to double words
// and ends after the last; a copy visits its pixels in the order of its directions, so one over
// itself in the wrong direction smears; fills and copies keep to the clip rectangle.
#include "platform/pc/s3draw.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

TEST(S3Draw, TransferTakesPaddedRows) {
    struct Case {
        const char* what;
        int32_t w, h;
        uint32_t pixelBytes;
        std::vector<size_t> feeds;
        bool active;
        int32_t row;
        uint32_t at;
    } cases[] = {
        {"nothing fed", 3, 2, 2, {}, true, 0, 0},
        {"a row without its padding", 3, 2, 2, {6}, true, 0, 6},
        {"a row with its padding", 3, 2, 2, {8}, true, 1, 0},
        {"the last row ends it", 3, 2, 2, {8, 8}, false, 2, 0},
        {"bytes past the end change nothing", 3, 2, 2, {20}, false, 2, 0},
        {"rows of whole double words need no padding", 2, 3, 4, {8, 4}, true, 1, 4},
        {"one-byte pixels", 5, 1, 1, {7}, true, 0, 7},
        {"an empty rectangle takes nothing", 0, 4, 2, {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        pc::HostTransfer t = pc::StartTransfer(10, 20, c.w, c.h, c.pixelBytes);
        std::vector<uint8_t> data(64, 0xAB);
        for (size_t n : c.feeds) pc::FeedTransfer(t, nullptr, data.data(), n);
        EXPECT_EQ(t.active, c.active) << c.what;
        EXPECT_EQ(t.row, c.row) << c.what;
        EXPECT_EQ(t.at, c.at) << c.what;
    }
}

TEST(S3Draw, TransferWritesItsRowsAndDropsThePadding) {
    std::vector<uint8_t> memory(4 * 16, 0);
    pc::EngineSurface s{memory.data(), memory.size(), 0, 16, 2};
    pc::HostTransfer t = pc::StartTransfer(1, 1, 3, 2, 2);
    std::vector<uint8_t> data(16);
    std::iota(data.begin(), data.end(), uint8_t(1));
    pc::FeedTransfer(t, &s, data.data(), 5);
    pc::FeedTransfer(t, &s, data.data() + 5, 11);
    const std::vector<uint8_t> row1 = {0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
    const std::vector<uint8_t> row2 = {0, 0, 9, 10, 11, 12, 13, 14, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 16, memory.begin() + 26), row1);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 32, memory.begin() + 42), row2);
    EXPECT_FALSE(t.active);
}

TEST(S3Draw, CopiesVisitInTheirDirection) {
    struct Case {
        const char* what;
        int32_t sx, dx;
        bool leftToRight;
        std::vector<uint8_t> after;
    } cases[] = {
        {"right by one, from the right", 4, 5, false, {1, 1, 2, 3, 4, 5, 7, 8}},
        {"right by one, from the left: smears", 0, 1, true, {1, 1, 1, 1, 1, 1, 7, 8}},
        {"left by one, from the left", 1, 0, true, {2, 3, 4, 5, 6, 6, 7, 8}},
        {"left by one, from the right: smears", 5, 4, false, {6, 6, 6, 6, 6, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> memory = {1, 2, 3, 4, 5, 6, 7, 8};
        pc::EngineSurface s{memory.data(), memory.size(), 0, 8, 1};
        pc::EngineCopy(s, s, c.sx, 0, c.dx, 0, 5, 1, c.leftToRight, true);
        EXPECT_EQ(memory, c.after) << c.what;
    }
}

TEST(S3Draw, FillsKeepToTheClipAndToMemory) {
    std::vector<uint8_t> memory(6 * 4, 0);
    pc::EngineSurface s{memory.data(), memory.size(), 0, 6, 1};
    s.clipLeft = 1;
    s.clipRight = 3;
    s.clipTop = 1;
    // From the bottom right corner leftwards and up, past the clip and past the memory's end.
    pc::EngineFill(s, 4, 5, 6, 6, false, false, 9);
    const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0,  //
                                       0, 9, 9, 9, 0, 0,  //
                                       0, 9, 9, 9, 0, 0,  //
                                       0, 9, 9, 9, 0, 0};
    EXPECT_EQ(memory, want);
}

}  // namespace
