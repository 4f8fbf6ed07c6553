// 16-bit pages: pictures of 16-bit values in memory (the P37 16-bit profile decodes into them).
#pragma once
#include <cstdint>
#include <memory>

#include "engine/core/veresource.h"

class tPage16 : public tResource {
public:
    tPage16() = default;
    tPage16(const tPage16&) = delete;
    tPage16& operator=(const tPage16&) = delete;

    // width x height values, cleared to 0.
    static std::unique_ptr<tPage16> Create(int32_t width, int32_t height);
    // A page over width x height values of memory it does not own.
    static std::unique_ptr<tPage16> CreateBorrow(int32_t width, int32_t height, uint16_t* memory);

    uint16_t* Row(int32_t y) { return pixels + static_cast<size_t>(y) * pitch; }
    const uint16_t* Row(int32_t y) const { return pixels + static_cast<size_t>(y) * pitch; }
    bool Empty() const { return pixels == nullptr; }

    std::unique_ptr<uint16_t[]> block;
    uint32_t sizePixels = 0;
    bool borrowed = false;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t pitch = 0;
    uint16_t* pixels = nullptr;
};
