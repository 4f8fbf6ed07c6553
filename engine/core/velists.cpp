/*
 * Implements lists as ranges from start up to but not including end over a shared array, so slices
 * and copied list values see each other's changes. Appending is allowed only to a list that covers
 * its whole array; Clear and Copy give a list an array of its own. The string map is built from
 * these lists: keys and values lie in two parallel lists in order of insertion, and 256 buckets
 * hold indexes into them.
 */
#include "engine/core/velists.h"

#include <algorithm>

#include "engine/core/vedebug.h"

// ---- tIntList ----

void tIntList::Clear() {
    // A new array instead of emptying the old one, so other views of the old items keep them.
    items = std::make_shared<tInt32s>();
    start = 0;
    end = 0;
}

int32_t tIntList::Get(int32_t index) const {
    // With start 2 and end 5, index 0 maps to 2 and index -1 to 4; index -4 maps to 1 and raises.
    int32_t at = index >= 0 ? start + index : end + index;
    if (at < start || at >= end) RaiseRunError(201);
    return (*items)[static_cast<size_t>(at)];
}

void tIntList::Append(int32_t value) {
    int32_t length = static_cast<int32_t>(items->size());
    // Also catches a list whose array has grown through another view, since its end then falls
    // short of the length.
    if (start != 0 || end != length)
        ErrorF("Tried to append to a non-trival slice. (%d, %d) length:%d ", {start, end, length});
    items->push_back(value);
    end = length + 1;
}

// Collects the digits of one number at a time and appends it at "," or "]". When the text is
// malformed, the items read before the error stay in the list.
void tIntList::Parse(const std::string& text) {
    Clear();
    std::string number;
    bool blankAfterNumber = false;  // a blank has ended the digits of the pending number
    auto take = [&]() {
        Append(StrToInt(number));
        number.clear();
        blankAfterNumber = false;
    };
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // "[" is skipped like a blank, which is why "1,2]" reads the same as "[1,2]".
        if (c == ' ' || c == '[') {
            if (!number.empty()) blankAfterNumber = true;
        } else if (c >= '0' && c <= '9') {
            // Without this "1 2" would read as 12.
            if (blankAfterNumber) Error("Invalid tIntList string: " + text);
            number += c;
        } else if (c == '-') {
            if (!number.empty()) Error("Invalid tIntList string: " + text);
            number += c;
        } else if (c == ',') {
            if (number.empty()) Error("Invalid tIntList string: " + text);
            take();
        } else if (c == ']') {
            if (i + 1 != text.size()) Error("Found characters after ]: " + text);
            // With no pending number nothing is added: "[]" gives an empty list and "[1,]" the
            // single value 1.
            if (!number.empty()) take();
            return;
        } else {
            Error("Invalid character \"" + std::string(1, c) + "\" in tIntList string: " + text);
        }
    }
    Error("String missing ]: " + text);
}

// ---- tStringList ----

size_t tStringList::Slot(int32_t index) const {
    int32_t at = index >= 0 ? start + index : end + index;
    if (at < start || at >= end) RaiseRunError(201);
    return static_cast<size_t>(at);
}

const std::string& tStringList::Get(int32_t index) const { return (*items)[Slot(index)]; }

// Writes into the shared array, so other views of the same items see the new text.
void tStringList::SetItem(int32_t index, const std::string& text) { (*items)[Slot(index)] = text; }

void tStringList::Slice(int32_t low, int32_t high, tStringList& view) const {
    int32_t length = static_cast<int32_t>(items->size());
    // In a list of five, Slice(1, -1) gives the range 1 to 4. The range is checked against the
    // shared array's length, not against this view's own end.
    int32_t lo = low >= 0 ? start + low : end + low;
    int32_t hi = high >= 0 ? start + high : end + high;
    // An empty range is an empty view wherever it lies.
    if (lo == hi && lo >= 0 && lo <= length) {
        view.items = items;
        view.start = lo;
        view.end = hi;
        return;
    }
    if (lo < 0 || lo >= length || hi < 0 || hi > length || hi < lo) RaiseRunError(201);
    view.items = items;
    view.start = lo;
    view.end = hi;
}

void tStringList::Copy(tStringList& out) const {
    auto copy = std::make_shared<tStrings>(items->begin() + start, items->begin() + end);
    out.items = copy;
    out.start = 0;
    out.end = static_cast<int32_t>(copy->size());
}

void tStringList::Clear() {
    items = std::make_shared<tStrings>();
    start = 0;
    end = 0;
}

void tStringList::AddArray(const tStrings& texts) {
    // The fresh array also meets SliceAppend's condition that the list covers all of its items.
    Clear();
    for (const std::string& t : texts) SliceAppend(*this, t);
}

void tStringList::Reverse() { std::reverse(items->begin() + start, items->begin() + end); }

namespace {

// Orders by unsigned byte value, with a prefix before the longer text: "ab" comes before "abc".
bool ByteLess(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Sorts copies of the two halves and merges them back into v. Of equal texts the right one goes
// first, which makes no difference because they are identical.
void MergeSort(std::string* v, size_t count) {
    if (count <= 1) return;
    size_t half = count / 2;
    tStrings left(v, v + half), right(v + half, v + count);
    MergeSort(left.data(), left.size());
    MergeSort(right.data(), right.size());
    size_t i = 0, j = 0;
    for (size_t k = 0; k < count; k++) {
        // The tests for a used-up half come first, so neither half is read past its end.
        if (j >= right.size()) v[k] = std::move(left[i++]);
        else if (i >= left.size()) v[k] = std::move(right[j++]);
        else if (ByteLess(left[i], right[j])) v[k] = std::move(left[i++]);
        else v[k] = std::move(right[j++]);
    }
}

}  // namespace

void tStringList::Sort() { MergeSort(items->data() + start, static_cast<size_t>(end - start)); }

tEnumerator tStringList::GetEnumerator() const {
    tEnumerator e;
    // One before the first item, because MoveNext steps before Current is read. The enumerator
    // shares the array, so the items stay alive if the list is cleared meanwhile.
    e.index = start - 1;
    e.end = end;
    e.items = items;
    return e;
}

int32_t SliceCount(const tStringList& list) { return list.end - list.start; }

void SliceAppend(tStringList& list, const std::string& text) {
    int32_t length = static_cast<int32_t>(list.items->size());
    if (list.start != 0 || list.end != length)
        ErrorF("Tried to append to a non-trival slice. (%d, %d) length:%d ", {list.start, list.end, length});
    list.items->push_back(text);
    list.end = length + 1;
}

std::string IntListToStr(const tInt32s& values, int32_t limit) {
    std::string s = "[";
    for (size_t i = 0; i < values.size(); i++) {
        // The limit is the last index written, so limit 2 writes three values: "[1,2,3,...]".
        if (static_cast<int64_t>(i) > limit) {
            s += "...,";
            break;
        }
        s += std::to_string(values[i]) + ",";
    }
    // Drops the trailing comma; the size test protects the "[" of an empty list.
    if (s.size() > 1) s.pop_back();
    return s + "]";
}

void StringsAppend(tStrings& texts, const std::string& text) { texts.push_back(text); }
void IntsAppend(tInt32s& values, int32_t value) { values.push_back(value); }

// ---- tStringToStringMap ----

uint32_t HashString(const std::string& key) {
    uint32_t h = 0;
    for (char c : key) {
        // Rotates right by 3 before each byte is mixed in: "ab" goes from 0x61 to 0x2000000C and
        // then to 0x2000006E.
        h = (h >> 3) | (h << 29);
        h ^= static_cast<uint8_t>(c);
    }
    return h;
}

// Rotates the low byte, the low word and the whole value in turn, each within its own width, then
// combines the two halves: 1 becomes 0x20.
uint16_t HashFold16(uint32_t h) {
    uint32_t b = h & 0xFF;
    h = (h & ~0xFFu) | (((b << 3) | (b >> 5)) & 0xFF);
    uint32_t w = h & 0xFFFF;
    h = (h & ~0xFFFFu) | (((w << 5) | (w >> 11)) & 0xFFFF);
    h = (h << 13) | (h >> 19);
    w = h & 0xFFFF;
    h = (h & ~0xFFFFu) | (((w << 2) | (w >> 14)) & 0xFFFF);
    b = h & 0xFF;
    h = (h & ~0xFFu) | (((b << 5) | (b >> 3)) & 0xFF);
    return static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFF));
}

uint8_t HashFold8(uint16_t h) {
    uint8_t low = static_cast<uint8_t>(h);
    // Swaps the two halves of the low byte before the high byte is mixed in: 0x0020 gives 0x02.
    uint8_t swapped = static_cast<uint8_t>((low << 4) | (low >> 4));
    return static_cast<uint8_t>(swapped ^ (h >> 8));
}

namespace {
// The 8-bit result indexes the 256 buckets without a range check.
inline uint8_t Bucket(const std::string& key) { return HashFold8(HashFold16(HashString(key))); }
}  // namespace

int32_t tStringToStringMap::Find(const std::string& key) const {
    const tIntList& bucket = buckets_[Bucket(key)];
    for (int32_t i = bucket.start; i < bucket.end; i++) {
        int32_t index = (*bucket.items)[static_cast<size_t>(i)];
        // Different keys can share a bucket, so the full text decides.
        if ((*keys_.items)[static_cast<size_t>(index)] == key) return index;
    }
    return -1;
}

void tStringToStringMap::Put(const std::string& key, const std::string& value) {
    int32_t index = Find(key);
    if (index >= 0) {
        (*values_.items)[static_cast<size_t>(index)] = value;
        return;
    }
    SliceAppend(keys_, key);
    SliceAppend(values_, value);
    // Comes after both lists have grown, so that end - 1 is the new entry's index in each. Entries
    // are not removed, so stored indexes stay valid.
    buckets_[Bucket(key)].Append(keys_.end - 1);
}

bool tStringToStringMap::Has(const std::string& key) const { return Find(key) >= 0; }

const std::string& tStringToStringMap::Get(const std::string& key) const {
    int32_t index = Find(key);
    if (index < 0) ErrorF("No such key %s", {key});
    // The reference can go stale when a later Put adds a key and the array moves.
    return (*values_.items)[static_cast<size_t>(index)];
}

std::string tStringToStringMap::GetDefault(const std::string& key, const std::string& def) const {
    int32_t index = Find(key);
    return index >= 0 ? (*values_.items)[static_cast<size_t>(index)] : def;
}

int32_t tStringToStringMap::GetInt(const std::string& key, int32_t def) const {
    // The default takes the same path through text as a stored value.
    return StrToInt(GetDefault(key, std::to_string(def)));
}
