// What the virtual PC needs from its host. Each service is a small interface with a headless
// implementation that really runs; the hosts (platform/host) provide them. No host types here.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/crt.h"

namespace pc {

// Text console: what the program writes through the console, and the text screen at the end.
class HostConsole {
public:
    virtual ~HostConsole() = default;
    // Console text in one attribute (CP437 bytes; '\n' ends a line). It takes no heap memory,
    // so that a crash report can still be written when the heap is broken.
    virtual void Write(std::string_view text, uint8_t attr) = 0;
    // The text screen as the program leaves it (cells of character and attribute).
    virtual void ShowScreen(const uint16_t* cells, int columns, int rows) = 0;
    // One key for a prompt: its character, or -1 when no terminal can answer.
    virtual int ReadKey() = 0;
    // A key typed within the milliseconds: its character, kNoKeyYet when none came in time, or -1
    // when no terminal can answer. A host that cannot wait reads as ReadKey does, and has no key
    // ready for a wait of 0.
    virtual int ReadKeyWithin(int milliseconds) { return milliseconds > 0 ? ReadKey() : crt::kNoKeyYet; }
    virtual bool Interactive() const = 0;
};

enum class HostErr { ok, notFound, pathNotFound, accessDenied, exists, noSpace, tooMany, io };

struct HostEntry {
    std::string name;
    bool isDir = false;
    uint64_t size = 0;
    int64_t mtimeSec = 0;  // local wall-clock seconds since 1970
    bool readOnly = false;
};

// The host's file system, reached only by the DOS services.
class HostFs {
public:
    virtual ~HostFs() = default;
    // flags: read, write (create/truncate when create is set)
    virtual HostErr Open(const std::string& path, bool write, bool read, bool create, int& fd) = 0;
    virtual HostErr Read(int fd, void* dst, uint32_t n, uint32_t& got) = 0;
    virtual HostErr Write(int fd, const void* src, uint32_t n, uint32_t& written) = 0;
    virtual HostErr Seek(int fd, int64_t offset, int whence, uint64_t& position) = 0;
    virtual HostErr Close(int fd) = 0;
    // The file's data to the medium.
    virtual HostErr Sync(int fd) = 0;
    // A folder's entries to the medium (after a create, rename or remove in it).
    virtual HostErr SyncDir(const std::string& dir) = 0;
    // Modification time of an open file, local wall-clock seconds since 1970.
    virtual HostErr GetTime(int fd, int64_t& mtimeSec) = 0;
    virtual HostErr SetTime(int fd, int64_t mtimeSec) = 0;
    // Fails with exists when the target is there; never replaces it.
    virtual HostErr Rename(const std::string& from, const std::string& to) = 0;
    virtual HostErr Remove(const std::string& path) = 0;
    virtual HostErr MkDir(const std::string& path) = 0;
    virtual HostErr RmDir(const std::string& path) = 0;
    virtual HostErr Stat(const std::string& path, HostEntry& e) = 0;
    virtual HostErr List(const std::string& dir, std::vector<HostEntry>& out) = 0;
    virtual std::string CurrentDir() = 0;
};

// One picture as the video card scanned it out at the start of a vertical retrace: the visible
// part of the mode from the display start, row after row at the scan-line length.
struct Picture {
    uint64_t number = 0;              // graphics pictures scanned out before this one
    uint64_t timeNs = 0;              // machine time of the retrace
    uint16_t width = 0, height = 0;   // 0 x 0: the card is in a text mode (the terminal shows it)
    uint8_t bpp = 0;                  // 8, 15, 16, 24 or 32
    bool blank = false;               // the sequencer blanks the screen: no pixels
    std::vector<uint8_t> pixels;      // height rows of width pixels, little-endian, top row first
    std::array<uint32_t, 256> palette{};  // 8 bpp: 0xFFRRGGBB of each DAC entry
    bool IsText() const { return width == 0; }
};

// Where scanned-out pictures go (a window, or memory and files). Called on the thread that
// scans out: the host's retrace thread under the real clock, the program's own under the
// stepped and manual clocks.
class HostDisplay {
public:
    virtual ~HostDisplay() = default;
    virtual void ShowPicture(const Picture& picture) = 0;
};

// The sound card's output as the host hears it: 16-bit stereo frames (a mono card's samples on
// both sides), silence while the card does not play. Any thread.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual void Pull(int16_t* stereo, uint32_t frames) = 0;
};

// The host's audio output. The card calls Start when its DSP begins to play and Stop when it
// stops. A host that answers true pulls the source at its own pace from then on (an audio
// device, or a pacer under the real clock); otherwise the card plays at the pace of the
// machine's clock and its output goes nowhere. Both may come on any thread, the card's
// interrupt lock held, so neither waits for the host's audio thread.
class HostAudio {
public:
    virtual ~HostAudio() = default;
    virtual bool Start(uint32_t rateHz, int channels, AudioSource& source) = 0;
    virtual void Stop() = 0;
};

// Six bytes that name a machine on the host's network: its IPv4 address and its UDP port, both
// high byte first. All ones: every machine of the network (a broadcast).
using NetNode = std::array<uint8_t, 6>;
inline constexpr NetNode kBroadcastNode{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The host's datagram network under the IPX driver: UDP, or an in-process loopback for tests.
// Datagrams are whole IPX packets. Caller: the IPX driver, on the program's thread.
class HostNetwork {
public:
    virtual ~HostNetwork() = default;
    // Opens it for this machine (at the driver's first socket); false with the reason when it
    // cannot. Once open it stays open.
    virtual bool Open(std::string& why) = 0;
    // This machine's node (once open).
    virtual NetNode Node() const = 0;
    // Hands one datagram to the network; false when the host refused it.
    virtual bool Send(const NetNode& to, const uint8_t* data, size_t bytes) = 0;
    // The next datagram that has come and the node it came from, without waiting; false when
    // none has. A datagram longer than maxBytes is left out unread.
    virtual bool Receive(NetNode& from, std::vector<uint8_t>& data, size_t maxBytes) = 0;
};

// A listener to everything the sound card plays, in order, as the host would hear it: 16-bit
// stereo frames at the card's rate (a mono card's samples on both sides), silence where the
// card starves. Called on whatever thread plays the card, with no lock of the card held.
class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    virtual void Played(const int16_t* stereo, uint32_t frames, uint32_t rateHz) = 0;
};

// The process: its end.
class HostProcess {
public:
    virtual ~HostProcess() = default;
    [[noreturn]] virtual void Leave(int exitCode) = 0;
};

}  // namespace pc
