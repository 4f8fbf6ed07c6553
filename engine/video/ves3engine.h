// The S3 cards' 2D engines, which move pictures inside video memory without the processor:
// the Trio's through its I/O ports (pixel data through the transfer area at A0000h), the
// ViRGE's through its memory-mapped register window. The S3 driver makes one after every mode
// set; the screen's page mode shifts its pages with CopyRect and waits with Sync.
// Every wait on the engine is bounded and ends with a warning; an operation whose wait gave up
// answers false, and the caller does the work with the processor.
#pragma once
#include <cstdint>
#include <string>

#include "engine/core/vecolour.h"

class tVesaDriver;

// Engine kinds.
enum : uint8_t { s3kNone = 0, s3kTrio = 1, s3kVirge = 2 };

class tS3Engine {
public:
    tS3Engine(tVesaDriver& driver, uint8_t kind, uint16_t chipId);
    virtual ~tS3Engine() = default;
    tS3Engine(const tS3Engine&) = delete;
    tS3Engine& operator=(const tS3Engine&) = delete;

    // The class name the driver's description shows.
    virtual std::string ClassName() const = 0;
    // Width, height and depth from the driver, the stride in bytes (the mode's scan line while
    // the logical width is the width, else the logical width's bytes), one engine pixel per
    // screen pixel; ready.
    virtual void ModeChanged();
    virtual void Refresh() { ModeChanged(); }
    // Waits until the engine is idle; false when the wait gave up.
    virtual bool Sync() = 0;
    // A solid rectangle in the engine colour.
    virtual bool FillRect(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    // w x h pixels from (sx, sy) to (dx, dy) of the logical screen; the rectangles may overlap.
    virtual bool CopyRect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) = 0;
    // w x h pixels of the mode's format from system memory (rows of w pixels one after the
    // other, a multiple of 4 bytes each) to (x, y).
    virtual bool UploadRect(const uint8_t* pixels, int32_t x, int32_t y, int32_t w, int32_t h) = 0;

    uint8_t kind;
    uint16_t chipId;
    RGBA colour{255, 255, 255, 255};
    RGBA secondColour{0, 0, 0, 255};
    uint16_t screenWidth = 0, screenHeight = 0;
    uint16_t stride = 0;  // bytes
    uint8_t bitsPerPixel = 0;
    uint8_t enginePixelsPerScreenPixel = 1;
    bool ready = false;

protected:
    uint32_t BytesPerPixel() const { return (bitsPerPixel + 7u) / 8u; }
    // The engine colour as a pixel of the mode.
    uint32_t ColourValue() const;
    // The fill that the engine cannot take, by the processor through the video selector.
    bool FillByProcessor(int32_t x, int32_t y, int32_t w, int32_t h);
    tVesaDriver& driver_;
};

class tTrioEngine : public tS3Engine {
public:
    // Logs "[init] S3 trio driver" and switches the memory-mapped transfer area on.
    tTrioEngine(tVesaDriver& driver, uint16_t chipId);
    ~tTrioEngine() override;
    std::string ClassName() const override { return "tTrioEngine"; }
    // Also the engine's layout (its pixel size and width by CRTC 50h), scissors and masks.
    void ModeChanged() override;
    bool Sync() override;
    bool FillRect(int32_t x, int32_t y, int32_t w, int32_t h) override;
    bool CopyRect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) override;
    bool UploadRect(const uint8_t* pixels, int32_t x, int32_t y, int32_t w, int32_t h) override;
    // Waits for n free queue entries; false when the wait gave up.
    bool WaitQueue(int n);

    bool engineOn = false;

private:
    uint16_t lowSelector_ = 0;  // the first megabyte, for the transfer area
};

class tVirgeEngine : public tS3Engine {
public:
    // Opens the register window (newWindow: the PCI window beside the frame buffer, else the
    // 64 KB window at A0000h, locked through the virtual DMA services when they are there);
    // a window that cannot be opened is a fatal error.
    tVirgeEngine(tVesaDriver& driver, uint16_t chipId, bool newWindow);
    // Switches the streams off, gives the window and its lock back and puts back the CRTC
    // values it changed.
    ~tVirgeEngine() override;
    std::string ClassName() const override { return "tVirgeEngine"; }
    // Layout check, engine reset and the 2D registers.
    void ModeChanged() override;
    // Layout check and the 2D registers.
    void Refresh() override;
    bool Sync() override;
    bool FillRect(int32_t x, int32_t y, int32_t w, int32_t h) override;
    bool CopyRect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) override;
    bool UploadRect(const uint8_t* pixels, int32_t x, int32_t y, int32_t w, int32_t h) override;
    // Waits for n free command slots; false when the wait gave up.
    bool WaitSlots(int n);
    // The register window's double word at offset.
    uint32_t Reg(uint32_t offset);
    void SetReg(uint32_t offset, uint32_t value);

    // The register window: a selector and the offset of the registers in it.
    uint16_t windowSelector = 0;
    uint32_t windowBase = 0;
    bool newWindow = false;
    // The CRTC values before the first change: 31h, 3Ah, 53h, 58h, 59h, 5Ah, 66h.
    uint8_t savedCrtc[7] = {};
    bool crtcSaved = false;

private:
    void CheckLayout();
    bool Reset();
    void SetUp2D();
    uint32_t CommandFormat() const;
    bool WaitIdle(const char* what);
    uint32_t mappedLinear_ = 0;  // the PCI window's linear mapping
    bool vdsLocked_ = false;
};
