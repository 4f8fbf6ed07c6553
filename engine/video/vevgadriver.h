// The current video driver and the plain VGA driver: BIOS text modes and mode 13h. The crash
// report, the log echo and the exit path return to text mode through it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

// One value for video memory: 32 bits in 32-bit modes, the low 16 bits otherwise.
struct tVideoPoke {
    uint32_t offset;
    uint32_t value;
};

class tVideoDriver {
public:
    tVideoDriver();
    virtual ~tVideoDriver() = default;

    virtual uint16_t SurfaceSelector() { return videoSelector; }
    virtual uint32_t VideoMemoryBytes() { return 262144; }
    virtual std::string Description() { return "VGA"; }
    virtual void WaitRetrace();
    virtual bool SetMode(int width, int height, int bpp);
    virtual bool HasMode(int width, int height, int bpp);
    virtual void SetLogicalSize(int width, int height);
    virtual bool FitsVideoMemory(int width, int height);
    virtual void SetDisplayStart(int x, int y, bool duringRetrace);
    virtual void SetTextMode() {}

    uint16_t Width() const { return width; }
    uint16_t Height() const { return height; }
    uint16_t LogicalWidth() const { return logicalWidth; }
    uint16_t LogicalHeight() const { return logicalHeight; }
    uint16_t VideoSelector() const { return videoSelector; }
    bool IsTextMode() const { return static_cast<uint32_t>(width) * height < 32000; }
    // The VGA sequencer blanks and shows the display.
    void ScreenOff();
    void ScreenOn();
    // Input status 1 reports a vertical retrace under way.
    bool InRetrace();
    // The first of 24, 32, 16 and 15 bpp (none above maxBpp) that SetMode accepts.
    void SetTrueColourMode(int width, int height, int maxBpp);
    void PokeVideo(const tVideoPoke* list, int count);

    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bpp = 0;
    uint16_t videoSelector = 0;
    bool screenOff = false;
    uint16_t logicalWidth = 0;
    uint16_t logicalHeight = 0;
    bool allowMadeUpModes = true;
    bool blankOnModeSet = false;
};

class tVGADriver : public tVideoDriver {
public:
    bool SetMode(int width, int height, int bpp) override;
    void SetTextMode() override;
};

// The BIOS video state read at unit start.
struct tBiosVideoState {
    uint8_t mode = 3;
    uint16_t columns = 80;
    uint16_t rows = 25;
};

tVideoDriver* VideoDriver();
// Frees the current driver and installs the given one; the log reaches the display through it.
void SetVideoDriver(std::unique_ptr<tVideoDriver> driver);
const tBiosVideoState& BiosVideoAtStart();
// The exit path clears this so that DOS gets 25 lines back.
extern bool Text50Lines;
// Retrace waits that gave up.
extern uint32_t RetraceTimeouts;
using tBeforeTextModeHook = void (*)();
void SetBeforeTextModeHook(tBeforeTextModeHook hook);

// Unit start of veVgaDriver.
void InitVgaDriver();
