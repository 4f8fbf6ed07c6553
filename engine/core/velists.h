// Integer and string lists (views over a shared dynamic array, negative indexes counting from
// the end) with their bracketed text form, and the string-to-string hash map of 256 buckets.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/veutils.h"

struct tIntList {
    int32_t start = 0, end = 0;
    std::shared_ptr<tInt32s> items = std::make_shared<tInt32s>();

    // Fills the list from its bracketed text, "[1, -2,3]".
    void Parse(const std::string& text);
    void Clear();
    int32_t Count() const { return end - start; }
    int32_t Get(int32_t index) const;
    void Append(int32_t value);
};

struct tStringList;

struct tEnumerator {
    int32_t index = -1;
    int32_t end = 0;
    std::shared_ptr<tStrings> items;
    bool MoveNext() { return ++index < end; }
    const std::string& Current() const { return (*items)[static_cast<size_t>(index)]; }
};

struct tStringList {
    int32_t start = 0, end = 0;
    std::shared_ptr<tStrings> items = std::make_shared<tStrings>();

    const std::string& Get(int32_t index) const;
    void SetItem(int32_t index, const std::string& text);
    // A view [low, high) sharing the items; low and high map like indexes.
    void Slice(int32_t low, int32_t high, tStringList& view) const;
    // A whole list with its own copy of the items.
    void Copy(tStringList& out) const;
    void Clear();
    void AddArray(const tStrings& texts);
    void Reverse();
    void Sort();
    tEnumerator GetEnumerator() const;

private:
    size_t Slot(int32_t index) const;
};

int32_t SliceCount(const tStringList& list);
void SliceAppend(tStringList& list, const std::string& text);

std::string IntListToStr(const tInt32s& values, int32_t limit);
void StringsAppend(tStrings& texts, const std::string& text);
void IntsAppend(tInt32s& values, int32_t value);

// Bucket helpers of the hash map.
uint32_t HashString(const std::string& key);
uint16_t HashFold16(uint32_t h);
uint8_t HashFold8(uint16_t h);

// Text keys to text values; keys compare exactly (case-sensitive), entries are never removed.
class tStringToStringMap {
public:
    void Put(const std::string& key, const std::string& value);
    bool Has(const std::string& key) const;
    const std::string& Get(const std::string& key) const;
    std::string GetDefault(const std::string& key, const std::string& def) const;
    int32_t GetInt(const std::string& key, int32_t def) const;
    int32_t Count() const { return SliceCount(keys_); }
    const tStringList& Keys() const { return keys_; }
    const tStringList& Values() const { return values_; }

private:
    int32_t Find(const std::string& key) const;
    tStringList keys_;
    tStringList values_;
    tIntList buckets_[256];
};
