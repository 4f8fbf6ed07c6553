// The Sound Blaster 16 driver: 16-bit signed samples at 44100 Hz, stereo or mono, played by the
// card's auto-initialised 16-bit DMA from a 16 KB double buffer in DOS memory. The card
// interrupts after each half has played; the handler asks the mixer for the next 8192 bytes
// and copies them into the half that has just finished. Also the mixer chip's start-up levels
// and a soft master ramp, a tweak of one ISA bridge's DMA timing, the fade-out at exit,
// writing straight into the queued halves, a capture of the played stream as a WAV file and
// the end-of-run report.
#pragma once
#include <cstdint>
#include <string>

inline constexpr uint32_t kDmaBufferBytes = 16384;
inline constexpr uint32_t kHalfBytes = 8192;
inline constexpr uint16_t kSoundRate = 44100;

enum : uint8_t { ssNotStarted = 0, ssRunning = 1, ssRefused = 2 };

void SetMonoOutput(bool mono);
bool MonoOutput();
uint16_t OutputRate();
uint32_t MixFramesPerHalf();

void InitSound();
void DoneSound();
uint8_t SoundState();

bool DmaActive();
// Mixer frames already in the DMA buffer ahead of the play position; 0 without DMA.
uint32_t FramesQueued();
// Bytes into the half filled last (lastFilled) or the half now playing, at a byte offset.
void WriteIntoHalf(bool lastFilled, uint32_t byteOffset, const void* source, uint32_t bytes);

void StartDmaDump(uint32_t bytes);
void WriteDmaDump(const std::string& fileName);

// Figures of the handler: entries, the last and the worst run.
uint32_t SoundInterruptCount();
double LastHandlerSeconds();
double WorstHandlerSeconds();
uint32_t SilentHalves();
uint32_t MissedHalves();
// Whether the handler last filled the second half.
bool LastFilledSecondHalf();

// Unit start of veSBDriver: the driver's state at rest.
void InitSBDriver();
