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

#include "tools/outro.h"
#include "tools/samplecars.h"
#include "tools/v3dwriter.h"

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
        for (const tools::tSampleModel& m : tools::SampleModels()) {
            std::string rel = m.file;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            WriteFile(out / rel, tools::WriteV3D(m.model));
        }
        std::string cars = tools::CarsDatText(), world = tools::WorldDatText();
        WriteFile(out / "data" / "cars.dat", std::vector<uint8_t>(cars.begin(), cars.end()));
        WriteFile(out / "data" / "world.dat", std::vector<uint8_t>(world.begin(), world.end()));
    } catch (const std::exception& e) {
        std::cerr << "makeres: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
