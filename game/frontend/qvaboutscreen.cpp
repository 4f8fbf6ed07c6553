/*
 * Builds and draws a page of build and machine facts, and hashes the running program's own file
 * for one of its rows. The hashing keeps its progress in one shared state, so callers can advance
 * it in slices with ExeDigestStep or finish it with ExeDigest, then hand the text to
 * BuildAboutRows. DrawAboutPage lays the finished rows on a board that is made on the first draw
 * and kept until FreeAboutBoard.
 */
#include "game/frontend/qvaboutscreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/core/veharness.h"
#include "engine/core/veinfo.h"
#include "engine/core/vemachine.h"
#include "engine/core/vemd5.h"
#include "engine/core/veplatform.h"
#include "engine/core/veutils.h"
#include "engine/sound/vesbdriver.h"
#include "engine/video/vefont.h"
#include "engine/video/vevesadriver.h"
#include "game/ui/qvcontrols.h"
#include "game/ui/qvgameui.h"
#include "game/ui/qvinputs.h"
#include "game/ui/qvmenuboard.h"
#include "game/ui/qvpaneltext.h"
#include "platform/pc/dos.h"

namespace {

constexpr int32_t kDigestBlock = 16384;
constexpr int32_t kPromptY = 225;

// The handle in file means something only while open is true, and digest only once ready is true.
struct tDigestState {
    bool started = false, ready = false, open = false;
    std::string digest;
    tMD5Context md5{};
    pc::dos::Handle file = 0;
};
tDigestState gDigest;

std::unique_ptr<tMenuBoard> gAboutBoard;

// The program file's folder entry; false when it is not found.
bool ProgramEntry(pc::dos::FindData& f) {
    if (pc::dos::FindFirst(pc::ParamStr(0), 0, f) != 0) return false;
    pc::dos::FindClose(f);
    return true;
}

// Both the failed open and the last block end here. Clearing open stops ResetExeDigest from
// closing the handle a second time.
void FinishDigest(const std::string& digest) {
    if (gDigest.open) pc::dos::Close(gDigest.file);
    gDigest.open = false;
    gDigest.digest = digest;
    gDigest.ready = true;
}

}  // namespace

// ---- the digest ----

bool ExeDigestStep(double budgetSeconds) {
    if (gDigest.ready) return true;
    double until = GetSec() + budgetSeconds;
    if (!gDigest.started) {
        gDigest.started = true;
        std::string exe = pc::ParamStr(0);
        if (pc::dos::Open(exe, pc::dos::openRead, gDigest.file) != 0) {
            // The placeholder counts as a finished digest, so later calls return at once and
            // ExeDigest cannot loop forever on a file that will not open.
            FinishDigest("????????");
            return true;
        }
        gDigest.open = true;
        MD5Init(gDigest.md5);
    }
    std::vector<uint8_t> block(kDigestBlock);
    while (true) {
        uint32_t got = 0;
        // A read error becomes zero bytes, which the test below takes as the end of the file; the
        // digest then covers only what was read before it.
        if (pc::dos::Read(gDigest.file, block.data(), kDigestBlock, got) != 0) got = 0;
        MD5Update(gDigest.md5, block.data(), got);
        // A short block marks the end. A file of 40000 bytes is read as 16384, 16384 and 7232; one
        // of exactly 32768 needs a third read that returns 0.
        if (got < static_cast<uint32_t>(kDigestBlock)) {
            tMD5Digest d;
            MD5Final(gDigest.md5, d);
            FinishDigest(MD5Hex(d).substr(0, 8));
            return true;
        }
        // The clock is checked only after a full block, so even a budget of zero moves the hashing
        // on by 16384 bytes.
        if (GetSec() >= until) return false;
    }
}

bool ExeDigestReady() { return gDigest.ready; }

std::string ExeDigest() {
    while (!ExeDigestStep(1)) {
    }
    return gDigest.digest;
}

void ResetExeDigest() {
    // The handle must be closed before the state is overwritten, or it would be lost. The next
    // step then starts again from the beginning of the file.
    if (gDigest.open) pc::dos::Close(gDigest.file);
    gDigest = {};
}

// ---- the rows ----

std::string CompilerText() {
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "C++20";
#endif
}

std::string AboutCpuText(int32_t step) {
    const tCpuProbe& probe = CpuProbe();
    std::string name = probe.hasCPUID ? CpuNameText() : "no CPUID";
    step = std::max(1, step);
    // With a step of 50, a clock of 233 gives 4.66, rounds to 5 and shows as 250 MHz. The clamp
    // above keeps a step of 0 from dividing by zero.
    int32_t mhz = static_cast<int32_t>(std::lround(MachineInfo.clock / static_cast<float>(step))) * step;
    std::string text = name + Format(", %d MHz", {mhz});
    if (MachineInfo.hasMMX && name.find("MMX") == std::string::npos) text += ", MMX";
    return text;
}

void BuildAboutRows(tAboutRows& rows, const std::string& digest) {
    // The indexes into values below follow the order of these labels, so a row moved here must
    // move there as well.
    rows.labels = {"VERSION", "BUILD", "COMPILER", "PLATFORM", "CPU", "MEMORY", "VIDEO", "CARD", "RENDERER", "SOUND"};
    rows.values[0] = kAboutVersion;
    std::string build = "exe " + digest;
    pc::dos::FindData f;
    if (ProgramEntry(f)) {
        pc::DosStamp s = pc::UnpackDosStamp(f.date, f.time);
        build += ", " + Format("%d-%s-%s %s:%s", {int32_t(s.year), IntToStr(s.month, 2, '0'), IntToStr(s.day, 2, '0'),
                                                  IntToStr(s.hour, 2, '0'), IntToStr(s.minute, 2, '0')});
    }
    rows.values[1] = build;
    rows.values[2] = CompilerText();
    bool emulated = HostState.kind == hkDOSBox || HostState.kind == hkDOSBoxX || HostState.kind == hkJsDos;
    rows.values[3] = PlatformText() + (emulated ? ", emulated" : "");
    rows.values[4] = AboutCpuText(1);
    rows.values[5] = Format("%d MB", {static_cast<int32_t>(MachineInfo.memory >> 20)});
    std::string video = "-", card = "-";
    if (tVideoDriver* d = VideoDriver()) {
        video = Format("%dx%d, %d bpp", {int32_t(d->Width()), int32_t(d->Height()), int32_t(d->bpp)});
        if (auto* vesa = dynamic_cast<tVesaDriver*>(d)) {
            char version[16];
            // The high byte is the major number and the low byte the tenths: 0x0102 becomes 1 +
            // 2/10 and prints as 1.2.
            std::snprintf(version, sizeof version, "%.1f", (vesa->info.version >> 8) + (vesa->info.version & 0xFF) / 10.0);
            video += Format(", VESA %s, %d KB", {std::string(version), static_cast<int32_t>(vesa->VideoMemoryBytes() / 1024)});
            std::string oem = Trim(vesa->oemText);
            if (!oem.empty()) card = oem;
        }
    }
    rows.values[6] = video;
    rows.values[7] = card;
    rows.values[8] = ChosenRenderer().empty() ? "chosen when a race starts" : ChosenRenderer();
    rows.values[9] = Harness().noSound ? "off"
                                       : Format("Sound Blaster, %d Hz", {int32_t(OutputRate())}) +
                                             (MonoOutput() ? " mono" : " stereo");
}

tRect AboutBoardRect(const tFont& font, int32_t screenHeight) {
    tPanelTextStyle style = AboutTextStyle();
    style.font = &font;
    // The board holds the ten rows exactly, centred on the screen's height.
    const int32_t height = kAboutRows * PanelRowHeight(style) + style.padTop + style.padBottom;
    return tRect{10, (screenHeight - height) / 2, 300, height};
}

void DrawAboutPage(const tDrawContext& target, const tFont& font, const tAboutRows& rows, int32_t screenWidth) {
    tPanelTextStyle style = AboutTextStyle();
    style.font = &font;
    const tRect board = AboutBoardRect(font, target.clip.y + target.clip.h);
    const tPanelTextLayout layout = PanelTextLayout(style, board);
    if (!gAboutBoard) gAboutBoard = std::make_unique<tMenuBoard>(style.boardLook);
    gAboutBoard->SetRect(board);
    gAboutBoard->SetInner(style.plank, style.seam, style.first);
    gAboutBoard->Draw(target);
    tDrawContext c = CopyDrawContext(target, dmBlend);
    // Values share one column, two spaces past the label RENDERER, and are cut to the width left
    // beside it. A wider label would run into its value.
    const int32_t valueX = layout.area.x + TextExtent(&font, "RENDERER  ").w;
    const int32_t room = layout.area.x + layout.area.w - valueX;
    for (int32_t i = 0; i < kAboutRows; i++) {
        const int32_t y = layout.RowY(i);
        size_t r = static_cast<size_t>(i);
        DrawTextShadowed(c, font, style.dim, rows.labels[r], layout.area.x, y);
        std::string value = TruncateToWidth(font, UntaggedText(UpperCase(rows.values[r])), room);
        DrawTextShadowed(c, font, style.text, value, valueX, y);
    }
    DrawHintTextAcross(c, font, "[back] BACK", 0, screenWidth, kPromptY, style.text, true);
}

bool AboutPageInput() {
    // Back ends the reading at once and leaves later events in the queue; other input is consumed
    // without effect.
    while (PollInput())
        if (ActionPressed(gaBack)) return false;
    return true;
}

void FreeAboutBoard() { gAboutBoard.reset(); }
