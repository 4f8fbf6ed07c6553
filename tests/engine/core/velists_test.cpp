/*
 * Checks the engine's integer list parser and printer, its shared-item string lists and its string
 * map, by comparing results and exact error texts. A list is a window, start to end, onto an items
 * array that several lists can share, so the string list test follows one array through slicing,
 * copying, sorting and reversing. The order of those steps matters, since each expectation builds
 * on the changes made before it.
 */
#include "engine/core/velists.h"

#include <gtest/gtest.h>

#include "engine/core/vedebug.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

TEST(IntList, ParseTable) {
    TestMachine tm;
    struct Case {
        std::string text;
        std::vector<int32_t> want;
        std::string error;
    };
    // Numbers finished before a fault stay in the list: "[1,,2]" raises yet leaves {1}, while
    // "[1-2]" and "[1 2]" leave nothing. The opening bracket is optional, as "7]" shows, and
    // blanks are accepted but tabs are not.
    const std::vector<Case> cases = {
        {"[1, -2,3]", {1, -2, 3}, ""},
        {"[]", {}, ""},
        {"[ ]", {}, ""},
        {"7]", {7}, ""},
        {"[ 4 , 5 ]", {4, 5}, ""},
        {"[1,,2]", {1}, "Invalid tIntList string: [1,,2]"},
        {"[1-2]", {}, "Invalid tIntList string: [1-2]"},
        {"[1 2]", {}, "Invalid tIntList string: [1 2]"},
        {"[1]x", {}, "Found characters after ]: [1]x"},
        {"[1", {}, "String missing ]: [1"},
        {"", {}, "String missing ]: "},
        {"[a]", {}, "Invalid character \"a\" in tIntList string: [a]"},
        {"[1,\t2]", {1}, "Invalid character \"\t\" in tIntList string: [1,\t2]"},
    };
    for (const auto& c : cases) {
        tIntList l;
        std::string err;
        try {
            l.Parse(c.text);
        } catch (const tGeneralError& e) {
            err = e.what();
        }
        EXPECT_EQ(err, c.error) << c.text;
        // The list is a window onto items, so the comparison copies start to end and not the whole
        // array.
        EXPECT_EQ(std::vector<int32_t>(l.items->begin() + l.start, l.items->begin() + l.end), c.want) << c.text;
    }
}

TEST(IntList, TextForm) {
    EXPECT_EQ(IntListToStr({}, 16), "[]");
    EXPECT_EQ(IntListToStr({1, 2, 3}, 16), "[1,2,3]");
    tInt32s many;
    for (int i = 0; i < 18; i++) IntsAppend(many, i);
    // The limit is the last index printed, not a count: with 16, the values at 0 to 16 appear, 17
    // in all, before the dots.
    EXPECT_EQ(IntListToStr(many, 16), "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,...]");
}

TEST(StringList, ViewsSortAndAppend) {
    TestMachine tm;
    tStringList l;
    l.AddArray({"b", "B", "abc", "ab", "a"});
    EXPECT_EQ(l.Get(-1), "a");
    EXPECT_EQ(l.Get(0), "b");
    tStringList view;
    // A negative end counts back from the length, so -1 becomes 4 and the view holds items 1 to 3.
    l.Slice(1, -1, view);
    EXPECT_EQ(SliceCount(view), 3);
    EXPECT_EQ(view.Get(0), "B");
    view.SetItem(0, "C");
    EXPECT_EQ(l.Get(1), "C");  // a view shares its items
    try {
        SliceAppend(view, "x");
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "Tried to append to a non-trival slice. (1, 4) length:5 ");
    }
    tStringList empty;
    l.Slice(2, 2, empty);
    EXPECT_EQ(SliceCount(empty), 0);
    // Copy gives the new list items of its own, so the append below succeeds and the source keeps
    // its five.
    tStringList copy;
    view.Copy(copy);
    SliceAppend(copy, "z");
    EXPECT_EQ(SliceCount(copy), 4);
    EXPECT_EQ(SliceCount(l), 5);

    l.Sort();
    std::vector<std::string> sorted;
    for (auto e = l.GetEnumerator(); e.MoveNext();) sorted.push_back(e.Current());
    EXPECT_EQ(sorted, (std::vector<std::string>{"C", "a", "ab", "abc", "b"}));
    l.Reverse();
    EXPECT_EQ(l.Get(0), "b");
    view.Sort();  // sorts only the view's items
    EXPECT_EQ(l.Get(0), "b");
}

TEST(StringToStringMap, ExactKeys) {
    TestMachine tm;
    tStringToStringMap m;
    m.Put("Key", "v1");
    EXPECT_TRUE(m.Has("Key"));
    EXPECT_FALSE(m.Has("key"));
    m.Put("Key", "v2");
    EXPECT_EQ(m.Count(), 1);
    EXPECT_EQ(m.Get("Key"), "v2");
    EXPECT_EQ(m.GetDefault("other", "d"), "d");
    EXPECT_EQ(m.GetInt("other", 42), 42);
    m.Put("n", "17");
    EXPECT_EQ(m.GetInt("n", 0), 17);
    // The default covers a missing key only; a value that is there but is no number raises.
    EXPECT_THROW(m.GetInt("Key", 0), tGeneralError);
    try {
        m.Get("nothing");
        FAIL();
    } catch (const tGeneralError& e) {
        EXPECT_STREQ(e.what(), "No such key nothing");
    }
    // Many keys share 256 buckets; all stay reachable in insertion order.
    for (int i = 0; i < 2000; i++) m.Put("k" + std::to_string(i), std::to_string(i));
    for (int i = 0; i < 2000; i += 97) EXPECT_EQ(m.Get("k" + std::to_string(i)), std::to_string(i));
    // The second Put of "Key" kept its place, so "Key" and "n" come first and "k0" is at index 2.
    EXPECT_EQ(m.Keys().Get(2), "k0");
    EXPECT_EQ(HashString(""), 0u);
    EXPECT_EQ(HashString("a"), 0x61u);
}

}  // namespace
