// The S3 driver and the driver choice. On S3 cards the VESA driver gains the card's 2D engine
// (ves3engine.h, made after every mode set), a 320 x 240 mode built from the BIOS's 320 x 200
// mode with 480-line timings, and on ViRGE cards true-colour streams surfaces: when the BIOS has
// no 16- or 32-bit mode of the size, an 8-bit mode of twice the size is set and the streams
// processor (ves3strm.h) shows the surface over it at twice its size. The S3 register access
// here (the unlock, CRTC reads and writes) serves the engine and the streams processor too.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/video/ves3engine.h"
#include "engine/video/vevesadriver.h"

struct tEngineShift;
struct tShiftFinished;

class tS3Driver : public tVesaDriver {
public:
    ~tS3Driver() override;
    // The surface's selector while a streams surface is shown.
    uint16_t SurfaceSelector() override;
    // The VESA description, ", engine " and the engine's class, ", streams surface x2".
    std::string Description() override;
    // The VESA mode, else the 240-line mode, else (made-up modes allowed) a streams surface.
    bool SetMode(int width, int height, int bpp) override;
    void SetLogicalSize(int width, int height) override;
    bool FitsVideoMemory(int width, int height) override;
    void SetDisplayStart(int x, int y, bool duringRetrace) override;
    // Streams off, engine freed, then the VGA text mode.
    void SetTextMode() override;

    bool StreamsSurfaceShown() const { return surfaceSelector != 0; }
    // The page callbacks of the 2D engine for the screen's page mode; false (and nothing set)
    // when there is no engine ready or a streams surface is shown.
    bool PageCallbacks(tEngineShift& shift, tShiftFinished& finished);

    std::unique_ptr<tS3Engine> engine;
    uint16_t savedVideoSelector = 0;
    uint16_t surfaceSelector = 0;
    uint32_t surfaceOffset0 = 0, surfaceOffset1 = 0;
    uint32_t surfaceBytesPerPixel = 0;

private:
    void CreateEngine();
    bool Set240LineMode(int width, int bpp);
    bool SetStreamsSurface(int width, int height, int bpp);
    void SwitchOffSurface();
};

// CRTC registers (index at 3D4h, data at 3D5h).
uint8_t ReadCrtc(uint8_t index);
void WriteCrtc(uint8_t index, uint8_t value);
// The S3 locks (CRTC 38h and 39h) as they were before UnlockS3 opened them.
struct tS3Locks {
    uint8_t lock1, lock2;
};
tS3Locks UnlockS3();
void RestoreS3(const tS3Locks& saved);

// 0 no S3, 1 Trio, 2 ViRGE; chipId gets CRTC 2Dh x 256 + 2Eh when there is one (an unknown id
// warns and counts as a Trio).
int DetectS3ChipId(uint16_t& chipId);
// The engine of the card's kind, after its ModeChanged; none (with a warning) without an S3.
std::unique_ptr<tS3Engine> CreateS3Engine(tVesaDriver& driver, bool newWindow);
// Only the ViRGE has a streams processor.
bool S3StreamsUsable(int kind);
// Opens the S3 linear window at address for the card's memory size.
void OpenS3LinearWindow(uint32_t address, uint32_t memoryBytes);
// FNV-1a of the video BIOS at C000:0000 (its size byte x 512 bytes), 0 without one.
uint32_t VideoBiosDigest();

// The page callbacks of the current driver when it is an S3 driver with an engine ready (the
// race loop's fast renderer takes them); false otherwise.
bool AcceleratedPageCallbacks(tEngineShift& shift, tShiftFinished& finished);

// Sets the VESA driver's S3 window hook to OpenS3LinearWindow, then builds the driver.
std::unique_ptr<tVideoDriver> CreateVideoDriver();
// Creates the best driver for the machine, installs it and logs its description.
void InstallVideoDriver();
