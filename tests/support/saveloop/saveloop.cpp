// Saves the settings, the profile and a score table through the save-file set, over and over,
// until it is killed; the kill test starts it again and again in one folder and kills it at
// random moments. At its start it first loads each file as the game's next start would and
// prints what it found, then whether the cut left anything behind:
//   found LABEL STATUS GENERATION whole|broken     (generation -1 without a body)
//   clean yes|no
//   ready
// and then, around each save, "begin LABEL N" and "done LABEL N" (N from its argument on).
// Every line is written straight to stdout, so that a kill loses none that was written.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/vefilesystem.h"
#include "engine/core/vesavefile.h"
#include "engine/core/veutils.h"
#include "game/shell/qvsaves.h"
#include "platform/host/hostmain.h"
#include "platform/pc/dos.h"

namespace {

void Say(const std::string& line) {
    std::string text = line + "\n";
    ssize_t n = ::write(1, text.data(), text.size());
    (void)n;
}

// The body of one generation: large enough that a kill often falls inside its write.
std::string Body(const std::string& label, int64_t generation) {
    std::string text = "generation = " + std::to_string(generation) + "\r\n";
    uint32_t x = static_cast<uint32_t>(generation) * 2654435761u + static_cast<uint32_t>(label.size());
    for (int32_t i = 0; i < 400; i++) {
        x = x * 1664525u + 1013904223u;
        text += label + "." + std::to_string(i) + " = " + std::to_string(x) + "\r\n";
    }
    return text + "end = " + std::to_string(generation) + "\r\n";
}

int64_t Number(const std::string& text) {
    int64_t n = -1;
    return TryStrToInt64(text, n) ? n : -1;
}

int64_t GenerationOf(const std::string& body) {
    const std::string head = "generation = ";
    if (body.compare(0, head.size(), head) != 0) return -1;
    size_t end = body.find('\r');
    if (end == std::string::npos) return -1;
    return Number(body.substr(head.size(), end - head.size()));
}

int Loop() {
    InitSaveFile();
    RegisterSaves();
    SaveFiles().reportHook = nullptr;
    const tGameSaves& g = GameSaves();
    std::vector<tSaveFile*> files = {g.config, g.profile, g.hiScores};
    for (tSaveFile* f : files) {
        std::string body;
        uint8_t status = SaveFiles().LoadText(*f, body);
        int64_t generation = status == slLoaded ? GenerationOf(body) : -1;
        bool whole = status != slLoaded || (generation >= 0 && body == Body(f->label, generation));
        Say("found " + f->label + " " + std::to_string(status) + " " + std::to_string(generation) + " " +
            (whole ? "whole" : "broken"));
    }
    bool clean = true;
    for (tSaveFile* f : files)
        for (const char* ext : {"new", "old", "bad"})
            if (FileExists(SiblingName(f->path, ext))) clean = false;
    Say(std::string("clean ") + (clean ? "yes" : "no"));
    EnsureFolder("scores");
    Say("ready");
    int64_t first = std::max<int64_t>(Number(pc::ParamStr(1)), 0);
    for (int64_t n = first;; n++) {
        for (tSaveFile* f : files) {
            Say("begin " + f->label + " " + std::to_string(n));
            if (!SaveFiles().Save(*f, Body(f->label, n))) {
                Say("failed " + f->label + " " + std::to_string(n));
                return 1;
            }
            Say("done " + f->label + " " + std::to_string(n));
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return host::RunProgram(argc, argv, Loop); }
