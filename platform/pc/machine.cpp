// The machine object, the processor and the first megabyte.
#include "platform/pc/machine.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/bios.h"
#include "platform/pc/byteorder.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dma8237.h"
#include "platform/pc/dos_internal.h"
#include "platform/pc/dpmi_internal.h"
#include "platform/pc/gameport.h"
#include "platform/pc/integration.h"
#include "platform/pc/ipx.h"
#include "platform/pc/kbc.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"
#include "platform/pc/mousedrv.h"
#include "platform/pc/pci.h"
#include "platform/pc/pic.h"
#include "platform/pc/pollrest.h"
#include "platform/pc/portbus.h"
#include "platform/pc/runtime.h"
#include "platform/pc/s3trio.h"
#include "platform/pc/s3virge.h"
#include "platform/pc/sb16dsp.h"
#include "platform/pc/sb16mixer.h"
#include "platform/pc/vds.h"
#include "platform/pc/vga.h"

namespace pc {

namespace {
std::unique_ptr<Machine> gMachine;

// BIOS ticks: 1193182 Hz / 65536 = 18.2065 Hz; 1573040 ticks make a day.
constexpr uint64_t kTicksPerDay = 0x1800B0;
}  // namespace

Machine::Machine(const Profile& profile, ClockMode clockMode)
    : profile_(profile), clock_(clockMode, profile.cpu.steppedPollNs), low_(kLowBytes, 0) {
    // ROM image: the BIOS text and nothing else unless a test puts it there.
    std::memcpy(&low_[kRomBase + 0xE000], profile_.romText.data(),
                std::min<size_t>(profile_.romText.size(), 0x1000));
    SetTextGeometry(static_cast<uint8_t>(profile_.textMode < 0x100 ? profile_.textMode : 3),
                    profile_.textColumns, profile_.textRows);
    if (profile_.textMode >= 0x100) low_[kBdaVideoMode] = 0x7F;  // a VESA text mode
    for (uint32_t i = 0; i < 80u * 25u; i++) {
        low_[kTextMemory + i * 2] = ' ';
        low_[kTextMemory + i * 2 + 1] = 7;
    }
    dos_ = std::make_unique<Dos>(*this);
    ports_ = std::make_unique<PortBus>();
    dpmi_ = std::make_unique<Dpmi>();
    pic_ = std::make_unique<PicPair>(*ports_);
    kbc_ = std::make_unique<Kbc>(*ports_, *pic_);
    keyboard_ = std::make_unique<Keyboard>(clock_, *kbc_);
    kbc_->AttachKeyboard(keyboard_.get());
    BiosPowerOn(*this);
    vga_ = std::make_unique<VgaCard>(*this, profile_.video);
    pci_ = std::make_unique<PciBus>(*ports_, profile_.video, profile_.isaBridge);
    if (profile_.video.s3.chip == S3Kind::trio) s3_ = std::make_unique<S3Trio>(*this);
    if (profile_.video.s3.chip == S3Kind::virge) s3_ = std::make_unique<S3Virge>(*this);
    vds_ = std::make_unique<Vds>(*this);
    dma2_ = std::make_unique<DmaController2>(*this);
    if (profile_.sound.present) {
        sbMixer_ = std::make_unique<Sb16Mixer>(*ports_, profile_.sound);
        dsp_ = std::make_unique<Sb16Dsp>(*this, profile_.sound, *dma2_, *sbMixer_);
        // What the machine's start-up files set for the card.
        SetEnv("BLASTER", profile_.sound.BlasterText());
    }
    if (profile_.ipx) ipx_ = std::make_unique<Ipx>(*this);
    if (profile_.gamePort) gamePort_ = std::make_unique<GamePort>(*this);
    if (profile_.mouseDriver) mouse_ = std::make_unique<MouseDriver>(*this);
    if (profile_.emulator.integrationDevice)
        integration_ = std::make_unique<IntegrationDevice>(*ports_, profile_.emulator);
}

Machine::~Machine() {
    // Devices go first: they unhook themselves from the bus and the address space.
    integration_.reset();
    ipx_.reset();
    mouse_.reset();
    gamePort_.reset();
    dsp_.reset();
    sbMixer_.reset();
    dma2_.reset();
    vds_.reset();
    s3_.reset();
    pci_.reset();
    vga_.reset();
    keyboard_.reset();
    kbc_.reset();
    pic_.reset();
}

void Machine::SetProgram(const std::string& hostPath, const std::vector<std::string>& args) {
    programHostPath_ = hostPath;
    args_ = args;
}

void Machine::SetEnv(const std::string& name, const std::string& value) {
    for (auto& kv : env_)
        if (kv.first == name) {
            kv.second = value;
            return;
        }
    env_.emplace_back(name, value);
}

void Machine::ClearEnv() { env_.clear(); }

void Machine::SetTextGeometry(uint8_t mode, uint16_t columns, uint16_t rows) {
    low_[kBdaVideoMode] = mode;
    StoreLE(&low_[kBdaColumns], columns, 2);
    low_[kBdaLastRow] = static_cast<uint8_t>(rows - 1);
}

void Machine::SyncBiosTicks() {
    // Ticks since midnight of the DOS clock, from the one clock.
    uint64_t ns = clock_.PeekNs();
    int64_t wall = clock_.WallStartSec();
    uint64_t secOfDay = static_cast<uint64_t>(((wall % 86400) + 86400) % 86400);
    // Whole ticks at switch-on, then ticks of machine time: the tick edges fall at the same
    // machine times whatever second the machine was switched on at, so stepped runs repeat.
    uint64_t atStart = secOfDay * 1193182u / 65536u;
    auto ticksAt = [](uint64_t at) {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(at) * 1193182u / 65536u / 1000000000u);
    };
    uint64_t ticks = atStart + ticksAt(ns);
    // A program that polls the count for the next tick sleeps until it comes (pollrest.h).
    uint64_t next = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(ticks - atStart + 1) * 65536u * 1000000000u + 1193181u) / 1193182u);
    uint32_t seen = static_cast<uint32_t>(ticks);
    ticks += static_cast<uint32_t>(tickPoll_.Answer(*this, seen, ns, next, seen + 1) - seen);
    uint32_t t = static_cast<uint32_t>(ticks % kTicksPerDay);
    std::memcpy(&low_[kBdaTickCount], &t, 4);
    low_[kBdaMidnight] = ticks >= kTicksPerDay ? 1 : 0;
}

void InstallMachine(std::unique_ptr<Machine> m) { gMachine = std::move(m); }
Machine& M() { return *gMachine; }
bool HaveMachine() { return gMachine != nullptr; }

// ---- processor ----

bool CpuidSupported() { return EflagsBitToggles(kEflagsId); }

bool EflagsBitToggles(uint32_t mask) {
    const CpuProfile& c = M().profile().cpu;
    // The ID bit exists with CPUID, the alignment-check bit from the 486 on.
    if (mask == kEflagsId) return c.hasCpuid;
    if (mask == kEflagsAc) return c.hasCpuid || c.family >= 4;
    return false;
}

uint16_t FpuStatusAfterInit(uint16_t preset) { return M().profile().cpu.hasFpu ? 0 : preset; }

CpuidRegs Cpuid(uint32_t leaf) {
    const CpuProfile& c = M().profile().cpu;
    CpuidRegs r;
    if (!c.hasCpuid) return r;
    if (leaf == 0) {
        r.eax = 1;
        char v[12] = {};
        std::memcpy(v, c.vendor.data(), std::min<size_t>(12, c.vendor.size()));
        std::memcpy(&r.ebx, v, 4);
        std::memcpy(&r.edx, v + 4, 4);
        std::memcpy(&r.ecx, v + 8, 4);
    } else if (leaf == 1) {
        r.eax = (c.family << 8) | (c.model << 4) | c.stepping;
        r.edx = c.hasFpu ? 1u : 0u;  // x87 on chip
        if (c.hasTsc) r.edx |= kCpuidEdxTsc;
        if (c.hasMmx) r.edx |= kCpuidEdxMmx;
    }
    return r;
}

uint64_t ReadTSC() {
    TakeHaltRequest();  // a halt the host asked for happens at the program's next look at the time
    Machine& m = M();
    RestOnCounterPoll(m);
    if (!m.profile().cpu.hasTsc) return 0;
    unsigned __int128 ns = m.clock().NowNs();
    return static_cast<uint64_t>(ns * m.profile().cpu.clockHz / 1000000000u);
}

// ---- the first megabyte ----

namespace {
inline bool TouchesTicks(uint32_t a, size_t n) { return a < kBdaMidnight + 1 && a + n > kBdaTickCount; }
inline bool TouchesText(uint32_t a, size_t n) {
    return a < kTextMemory + kTextMemoryBytes && a + n > kTextMemory;
}
inline bool TouchesVgaWindow(uint32_t a, size_t n) { return a < kVgaWindow + kVgaWindowBytes && a + n > kVgaWindow; }

// The part of [a, a + n) that the window device claims, as [first, end); false when none.
bool DeviceClaims(const Machine& m, uint32_t a, size_t n, uint32_t& first, uint32_t& end) {
    if (!m.lowWindow() || !TouchesVgaWindow(a, n)) return false;
    uint32_t from = 0, to = 0;
    m.lowWindow()->Claimed(from, to);
    first = std::max<uint32_t>(a, from);
    end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(a) + n, to));
    return first < end;
}
}  // namespace

uint8_t PeekB(uint32_t a) {
    uint8_t v = 0;
    ReadLow(a, &v, 1);
    return v;
}
uint16_t PeekW(uint32_t a) {
    uint8_t b[2] = {};
    ReadLow(a, b, 2);
    return static_cast<uint16_t>(LoadLE(b, 2));
}
uint32_t PeekD(uint32_t a) {
    uint8_t b[4] = {};
    ReadLow(a, b, 4);
    return LoadLE(b, 4);
}
void PokeB(uint32_t a, uint8_t v) { WriteLow(a, &v, 1); }
void PokeW(uint32_t a, uint16_t v) {
    uint8_t b[2];
    StoreLE(b, v, 2);
    WriteLow(a, b, 2);
}
void PokeD(uint32_t a, uint32_t v) {
    uint8_t b[4];
    StoreLE(b, v, 4);
    WriteLow(a, b, 4);
}

void ReadLow(uint32_t a, void* dst, size_t n) {
    Machine& m = M();
    if (TouchesTicks(a, n)) m.SyncBiosTicks();
    auto* d = static_cast<uint8_t*>(dst);
    uint32_t first = 0, end = 0;
    if (DeviceClaims(m, a, n, first, end)) {
        // The device's bytes; the rest from memory.
        ReadLow(a, d, first - a);
        m.lowWindow()->LowRead(first, d + (first - a), end - first);
        ReadLow(end, d + (end - a), n - (end - a));
        return;
    }
    for (size_t i = 0; i < n; i++) d[i] = (a + i < Machine::kLowBytes) ? m.low()[a + i] : 0;
}

void WriteLow(uint32_t a, const void* src, size_t n) {
    Machine& m = M();
    const auto* s = static_cast<const uint8_t*>(src);
    uint32_t first = 0, end = 0;
    if (DeviceClaims(m, a, n, first, end)) {
        WriteLow(a, s, first - a);
        m.lowWindow()->LowWrite(first, s + (first - a), end - first);
        WriteLow(end, s + (end - a), n - (end - a));
        return;
    }
    std::unique_lock<std::mutex> scanOut(m.vga().lock(), std::defer_lock);
    if (TouchesVgaWindow(a, n)) scanOut.lock();  // the card may be scanning the window out
    for (size_t i = 0; i < n; i++)
        if (a + i < Machine::kLowBytes) m.low()[a + i] = s[i];
    if (TouchesText(a, n)) m.textScreenDirty = true;
}

}  // namespace pc
