// The video cards that tests and the default machine are built with.
#include "platform/pc/profile.h"

#include <cstdio>

namespace pc {

// This list is the default of every VideoProfile, so a card with fewer modes has to replace or
// clear it. A number does not fix the depth: 10Fh is 24 bpp here but 32 bpp on the S3Trio card.
std::vector<VideoMode> VideoProfile::StandardModes() {
    return {
        {0x108, 80, 60, 4},     {0x109, 132, 25, 4},    {0x10A, 132, 43, 4},    {0x10B, 132, 50, 4},
        {0x10C, 132, 60, 4},    {0x10D, 320, 200, 15},  {0x10E, 320, 200, 16},  {0x10F, 320, 200, 24},
        {0x110, 640, 480, 15},  {0x111, 640, 480, 16},  {0x112, 640, 480, 24},  {0x140, 320, 240, 15},
        {0x141, 320, 240, 16},  {0x142, 320, 240, 24},  {0x143, 320, 240, 32},  {0x144, 320, 200, 32},
        {0x145, 640, 480, 32},
    };
}

VideoProfile VideoProfile::PlainVga() {
    VideoProfile v;
    v.vbeVersion = 0;
    v.memoryBytes = 256u << 10;
    // The default member values have already filled the list and the text, so both are emptied to
    // match version 0.
    v.modes.clear();
    v.oemText.clear();
    return v;
}

VideoProfile VideoProfile::Vbe12() {
    VideoProfile v;
    v.vbeVersion = 0x0102;
    v.modeInfoHasPhysBase = false;
    v.oemText = "Quorvex Virtual VGA 1.2";
    return v;
}

VideoProfile VideoProfile::Only15Bit240() {
    VideoProfile v;
    // Replaces the whole list: 16 and 32 bpp remain only at 320x200, so a program wanting 240
    // lines has to accept 15 bpp.
    v.modes = {{0x108, 80, 60, 4}, {0x10E, 320, 200, 16}, {0x144, 320, 200, 32}, {0x140, 320, 240, 15}};
    return v;
}

VideoProfile VideoProfile::RefusesLfbBit() {
    VideoProfile v;
    v.refusesLfb = true;
    return v;
}

VideoProfile VideoProfile::RoundsScanLines() {
    VideoProfile v;
    // A line of 320 pixels at 16 bpp needs 640 bytes and becomes 768, so width times pixel size no
    // longer gives the pitch.
    v.scanLineAlignBytes = 256;
    return v;
}

// Only the text and PCI ids change. The s3 member keeps chip none, and the memory stays at 4 MB
// with the standard modes, unlike S3Trio.
VideoProfile VideoProfile::S3Vbe12() {
    VideoProfile v = Vbe12();
    v.oemText = "S3 Incorporated. Trio64";
    v.pciVendor = 0x5333;
    v.pciDevice = 0x8811;
    return v;
}

VideoProfile VideoProfile::S3Trio() {
    VideoProfile v = Vbe12();
    v.memoryBytes = 2u << 20;
    v.oemText = "S3 Incorporated. Trio64";
    v.pciVendor = 0x5333;
    v.pciDevice = 0x8811;
    v.modes = {{0x108, 80, 60, 4},   {0x109, 132, 25, 4},  {0x10A, 132, 43, 4},  {0x10B, 132, 50, 4},
               {0x10C, 132, 60, 4},  {0x10D, 320, 200, 15}, {0x10E, 320, 200, 16}, {0x10F, 320, 200, 32},
               {0x101, 640, 480, 8}, {0x110, 640, 480, 15}, {0x111, 640, 480, 16}, {0x112, 640, 480, 32}};
    // The chip id repeats the PCI device id set above; change the two together.
    v.s3 = S3Profile{S3Kind::trio, 0x8811, 0x00, false};
    return v;
}

// Starts from the defaults rather than Vbe12, which is where its VBE 2.0 version and 4 MB come
// from.
VideoProfile VideoProfile::S3Virge() {
    VideoProfile v;
    v.oemText = "S3 Incorporated. ViRGE";
    v.pciVendor = 0x5333;
    v.pciDevice = 0x5631;
    v.modes = {{0x108, 80, 60, 4},   {0x109, 132, 25, 4},  {0x10A, 132, 43, 4},  {0x10B, 132, 50, 4},
               {0x10C, 132, 60, 4},  {0x101, 640, 480, 8}, {0x110, 640, 480, 15}, {0x111, 640, 480, 16},
               {0x112, 640, 480, 32}, {0x103, 800, 600, 8}};
    v.s3 = S3Profile{S3Kind::virge, 0x5631, 0x00, false};
    return v;
}

const char* const Profile::kNames = "default, s3trio, s3virge";

// Names match exactly, case included, and out is left untouched on false. A new name also has to
// be added to kNames, which is a separate string.
bool Profile::Named(const std::string& name, Profile& out) {
    if (name == "default") out = Default();
    else if (name == "s3trio") out = WithVideo(VideoProfile::S3Trio());
    else if (name == "s3virge") out = WithVideo(VideoProfile::S3Virge());
    else return false;
    return true;
}

std::string SoundProfile::BlasterText() const {
    if (!present) return "";
    char text[64];
    // The T number follows the DSP's major version: 4 and up give 6, 3 gives 4, anything older
    // gives 1. Irq10Dma6 thus reads "A240 I10 D1 H6 T6", and OldDsp, which has no 16-bit channel
    // and so no H part, "A220 I5 D1 T4".
    int type = dspMajor >= 4 ? 6 : (dspMajor == 3 ? 4 : 1);
    if (dma16)
        std::snprintf(text, sizeof text, "A%X I%u D%u H%u T%d", base, irq, dma8, dma16, type);
    else
        std::snprintf(text, sizeof text, "A%X I%u D%u T%d", base, irq, dma8, type);
    return text;
}

SoundProfile SoundProfile::None() {
    SoundProfile s;
    s.present = false;
    return s;
}

SoundProfile SoundProfile::OldDsp() {
    SoundProfile s;
    s.dspMajor = 3;
    s.dspMinor = 2;
    s.dma16 = 0;
    return s;
}

// The DSP version stays at 4.05, so the text still says T6 but lacks the H part: "A220 I5 D1 T6".
SoundProfile SoundProfile::NoHighDma() {
    SoundProfile s;
    s.dma16 = 0;
    return s;
}

SoundProfile SoundProfile::Irq10Dma6() {
    SoundProfile s;
    s.base = 0x240;
    s.irq = 10;
    s.dma16 = 6;
    return s;
}

SoundProfile SoundProfile::Irq2Dma7() {
    SoundProfile s;
    s.irq = 2;
    s.dma16 = 7;
    return s;
}

}  // namespace pc
