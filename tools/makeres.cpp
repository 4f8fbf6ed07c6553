// The asset builder: makes the whole sample asset folder from generators and the small text
// sources in content/, the same bytes on every run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/la37encoder.h"
#include "tools/outro.h"
#include "tools/soundsynth.h"
#include "tools/x37text.h"
#include "tools/x37writer.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ReadLines(const fs::path& p) {
    std::ifstream in(p);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& data) {
    fs::create_directories(p.parent_path());
    fs::path tmp = p;
    tmp += ".new";
    {
        std::ofstream out(tmp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
}

// The sound effects, engine loops and UI clicks as LA37 (predictive, one-slot mono).
void WriteSounds(const fs::path& out) {
    for (const tools::tSynthSound& s : tools::SynthesiseEffects())
        WriteFile(out / "sfx" / (s.name + ".a37"), EncodeLA37(s.samples.data(), static_cast<uint32_t>(s.samples.size()), 1));
}

// Every tune of content/music as its X37 song.
void WriteMusic(const fs::path& content, const fs::path& out) {
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(content / "music"))
        if (e.path().extension() == ".txt") sources.push_back(e.path());
    std::sort(sources.begin(), sources.end());
    for (const fs::path& p : sources) {
        tools::tTune tune = tools::BuildTune(ReadLines(p), p.filename().string());
        WriteFile(out / "music" / tune.file, WriteX37(*tune.song, tune.options));
    }
}

int Usage() {
    std::cerr << "usage: makeres --out DIR --content DIR\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path out, content;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--content" && i + 1 < argc) content = argv[++i];
        else return Usage();
    }
    if (out.empty() || content.empty()) return Usage();
    try {
        WriteFile(out / "outro.bin", tools::BuildOutro(ReadLines(content / "outro.txt")));
        WriteSounds(out);
        WriteMusic(content, out);
    } catch (const std::exception& e) {
        std::cerr << "makeres: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
