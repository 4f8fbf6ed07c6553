// Key timing: once a frame the keyboard ring's stamped bytes become timed key edges, which feed
// the menu key queue and two microsecond timelines of key state: the frame record, which follows
// the frames, and the tick record, which follows the simulation's fixed ticks, so that a race
// can ask how much of each 1/120 s tick a key was held and in what order keys went down in it.
// Times of both records are microseconds since the last reset (the start of a race).
#pragma once
#include <cstdint>

inline constexpr int kFrameEdges = 192;   // edges one key frame holds
inline constexpr int kPeriodLog = 448;    // edges a record logs in one period
inline constexpr int kEdgeHistory = 256;  // edges the frame record saw that the tick record did not take yet

// Once a frame, before the frame's input: drains the ring, posts the edges to the menu key queue.
void KeyTimeBeginFrame();
// Once a race frame, with the frame's seconds: moves the frame record on.
void KeyTimeTick(double seconds);
// Once a simulation tick, with 1/120 s: moves the tick record on.
void KeyTimeStepTick(double seconds);
// A synthetic edge for this frame (joystick buttons and half-axes, keys 0x60..0x6B).
void KeyTimeInjectEdge(uint8_t key, bool down);
// Drains the ring and restarts both records from the keys held now (start of a race).
void KeyTimeResync();
void KeyTimeReset(uint64_t stamp);
// The frame record over the tick record (start of a network race).
void KeyTimeSnapshot();

// Of the current tick: the share of it the key was held, and its presses (0 while the keyboard
// is taken).
float KeyTickHeldFraction(uint8_t key);
uint8_t KeyTickPresses(uint8_t key);

// Run at the end of every key frame (the game polls its joystick there).
using tKeyFrameHook = void (*)();
void SetKeyFrameEndHook(tKeyFrameHook hook);

// Counts resets; a stick of an older generation starts again.
uint32_t KeyTimeGeneration();

// Two keys as one stick from -1 to +1 that travels toward the side held (the later pressed when
// both are) in pressTime seconds per unit and back to the centre in releaseTime.
class tKeyStick {
public:
    tKeyStick(float pressTime = 0.1f, float releaseTime = 0.05f) : pressTime_(pressTime), releaseTime_(releaseTime) {}
    // The stick's mean value over the current tick.
    float Axis(uint8_t negativeKey, uint8_t positiveKey);

private:
    void Reset(uint64_t at);
    void Step(uint64_t cursor, uint64_t t, int direction, double& area);
    double Move(double target, float secondsPerUnit, double& budget);

    double position_ = 0;
    uint64_t lastStep_ = 0;
    bool cached_ = false;
    uint64_t cachedStart_ = 0, cachedEnd_ = 0;
    float cachedValue_ = 0;
    uint32_t generation_ = 0;
    float pressTime_, releaseTime_;
};
