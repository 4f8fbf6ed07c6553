// The score board's cells.
#include "game/frontend/qvscorescreen.h"

#include <gtest/gtest.h>

namespace {

TEST(ScoreBoard, RowCells) {
    tHsRecord cell;
    cell.raceMs = 125340;
    cell.bestLap = 2;
    cell.bestLapMs = 40567;
    cell.driver = "Ada Ferro";
    cell.car = "hatch";
    cell.version = "0.11";
    cell.stamp = ((17u << 9 | 3u << 5 | 1u) << 16) | 0x6000u;  // 1 March 1997
    tScoreRowTexts t = ScoreRowTexts(4, cell);
    EXPECT_EQ(t.number, "4");
    EXPECT_EQ(t.time, "2:05.34");
    EXPECT_EQ(t.driver, "ADA FERRO");
    EXPECT_EQ(t.car, "HATCH");
    EXPECT_EQ(t.bestLap, "40.56");
    EXPECT_EQ(t.when, "1 MAR");
    EXPECT_EQ(t.version, "0.11");
    // No lap was best, and a month out of range: those cells stay empty.
    cell.bestLap = 0;
    cell.stamp = (17u << 9 | 13u << 5 | 1u) << 16;
    t = ScoreRowTexts(1, cell);
    EXPECT_EQ(t.bestLap, "");
    EXPECT_EQ(t.when, "");
    EXPECT_EQ(ScoreTimeText(0), "0:00.00");
    EXPECT_EQ(ScoreTimeText(59999), "0:59.99");
}

}  // namespace
