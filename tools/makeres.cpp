// The asset builder: makes the whole sample asset folder from generators and the small text
// sources in content/, the same bytes on every run.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/video/vegraph32.h"
#include "game/frontend/qvquips.h"
#include "game/track/qvlevel.h"
#include "game/track/qvtracksigns.h"
#include "game/ui/qvlayoutwindow.h"
#include "platform/host/pngfile.h"
#include "platform/pc/machine.h"
#include "tools/fontbaker.h"
#include "tools/outro.h"
#include "tools/samplebaked.h"
#include "tools/samplecars.h"
#include "tools/samplecontrols.h"
#include "tools/samplemedals.h"
#include "tools/sampleroster.h"
#include "tools/sampleprops.h"
#include "tools/scenerybaked.h"
#include "tools/samplevignettes.h"
#include "tools/v3dwriter.h"
#include "tools/trackbaker.h"
#include "tools/trackdesc.h"
#include "tools/trackpreviews.h"
#include "tools/la37encoder.h"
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

void WriteText(const fs::path& p, const std::string& text) { WriteFile(p, std::vector<uint8_t>(text.begin(), text.end())); }

std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The picture as the game shows it once loaded: the banners carry the track's name.
std::unique_ptr<tPage> ShownPicture(const tools::tBakedTrack& t, const tools::tTrackDesc& d) {
    std::unique_ptr<tPage> shown = t.picturePage->Clone();
    tLevel level;
    level.banners = t.banners;
    tSignTables signs;
    signs.Build(level);
    signs.SaveUnder(*shown);
    std::string text;
    for (char c : d.display) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int32_t i = 0; i < signs.Count(); i++) signs.Paint(*shown, i, text, nullptr);
    return shown;
}

// A part of the picture (x, y, w, h), each pixel drawn zoom x zoom.
void WritePreview(const fs::path& dir, const std::string& name, const tPage& picture, int32_t x, int32_t y, int32_t w,
                  int32_t h, int32_t zoom = 1) {
    fs::create_directories(dir);
    w *= zoom;
    h *= zoom;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (int32_t r = 0; r < h; r++)
        for (int32_t c = 0; c < w; c++) {
            int32_t px = std::clamp(x + c / zoom, 0, picture.width - 1), py = std::clamp(y + r / zoom, 0, picture.height - 1);
            uint32_t v = picture.Row(py)[px];
            pixels[size_t(r) * size_t(w) + size_t(c)] = (v >> 24) ? (v | 0xFF000000u) : 0xFF000000u;
        }
    std::string error;
    if (!host::WritePng((dir / name).string(), pixels.data(), w, h, error))
        throw std::runtime_error("cannot write " + (dir / name).string() + ": " + error);
}

// Every content/tracks/*.txt, in name order, baked into DIR/tracks.
void BakeTracks(const fs::path& content, const fs::path& out, const fs::path& preview) {
    std::vector<fs::path> sources;
    if (fs::exists(content / "tracks"))
        for (const auto& e : fs::directory_iterator(content / "tracks"))
            if (e.path().extension() == ".txt") sources.push_back(e.path());
    std::sort(sources.begin(), sources.end());
    // Each track bakes on a thread of its own; the files are written in name order.
    std::vector<tools::tTrackDesc> descs;
    for (const fs::path& src : sources) descs.push_back(tools::ParseTrackDesc(ReadLines(src), src.filename().string()));
    std::vector<std::future<tools::tBakedTrack>> baking;
    for (const tools::tTrackDesc& d : descs)
        baking.push_back(std::async(std::launch::async, [&d] { return tools::BakeTrack(d); }));
    for (size_t i = 0; i < descs.size(); i++) {
        const tools::tTrackDesc& d = descs[i];
        tools::tBakedTrack t = baking[i].get();
        fs::path dir = out / "tracks";
        WriteText(dir / (t.name + ".lvl"), t.level);
        WriteFile(dir / (t.name + "h.p37"), t.heights);
        WriteFile(dir / (t.name + "t.p37"), t.terrain);
        WriteFile(dir / (t.name + "l.p37"), t.light);
        WriteFile(dir / (t.name + ".p37"), t.picture);
        // The game reads the J37 form when it is there; the title's vignette is cut from it.
        WriteFile(dir / (t.name + ".j37"), tools::TrackPictureJ37(t));
        // The two sample tracks have baked props; every other track an empty shadow atlas, the
        // same "<name>s.p37" that the championship's file check asks for.
        if (tools::HasSampleBakedProps(t.name)) {
            for (const tools::tContentFile& f : tools::BuildBakedProps(t)) WriteFile(out / f.path, f.bytes);
        } else {
            WriteFile(dir / (t.name + "s.p37"), tools::EmptyShadowAtlas());
        }
        for (const tools::tVignetteFile& f : tools::CutVignette(t, d)) WriteFile(out / f.path, f.bytes);
        std::unique_ptr<tPage> shown = ShownPicture(t, d);
        // The menus' picture of the track: its track cards, the picker and the changes page.
        WriteFile(out / "previews" / (t.name + ".p37"), tools::TrackPreviewP37(*shown));
        if (!preview.empty()) {
            // The whole picture, and one screen at the start line shown twice the size.
            WritePreview(preview, t.name + ".png", *shown, 0, 0, shown->width, shown->height);
            int32_t x = std::clamp(t.startU - 160, 0, shown->width - 320);
            int32_t y = std::clamp(t.startV - 150, 0, shown->height - 240);
            WritePreview(preview, t.name + "-start.png", *shown, x, y, 320, 240, 2);
        }
    }
}

// The championship's content: the paints, the drivers with their generated faces, the package
// table and the sceneries of its rounds.
void WriteChampionship(const fs::path& content, const fs::path& out) {
    WriteFile(out / "paints.ini", ReadBytes(content / "paints.ini"));
    WriteFile(out / "drivers" / "drivers.ini", ReadBytes(content / "drivers" / "drivers.ini"));
    WriteFile(out / "data" / "package.dat", ReadBytes(content / "data" / "package.dat"));
    std::vector<tools::tContentFile> files = tools::BuildFaceSheets(
        ReadLines(content / "drivers" / "drivers.ini"), ReadLines(content / "paints.ini"), ReadLines(content / "drivers" / "faces.txt"));
    for (tools::tContentFile& f : tools::BuildSceneries()) files.push_back(std::move(f));
    for (tools::tContentFile& f : tools::BuildChampionshipPictures()) files.push_back(std::move(f));
    for (const char* scenery : {"meadow", "desert", "pits"})
        for (tools::tContentFile& f : tools::BuildSceneryLiveProps(scenery)) files.push_back(std::move(f));
    // Every scenery stands baked props on its picture; their shadow atlas takes the empty one's place.
    for (const char* scenery : {"meadow", "desert", "pits"}) {
        const std::string picture = std::string("scenery/") + scenery + "/s.j37";
        auto at = std::find_if(files.begin(), files.end(), [&](const tools::tContentFile& f) { return f.path == picture; });
        if (at == files.end()) throw std::runtime_error("makeres: no picture " + picture);
        for (tools::tContentFile& f : tools::BuildSceneryBakedProps(scenery, at->bytes)) {
            std::erase_if(files, [&](const tools::tContentFile& g) { return g.path == f.path; });
            files.push_back(std::move(f));
        }
    }
    for (const tools::tContentFile& f : files) WriteFile(out / f.path, f.bytes);
}

// The sound effects, engine loops, UI clicks and the other sounds as LA37 (predictive, one-slot mono).
void WriteSounds(const fs::path& out) {
    for (const auto& sounds : {tools::SynthesiseEffects(), tools::SynthesiseOtherSounds()})
        for (const tools::tSynthSound& s : sounds)
            WriteFile(out / "sfx" / (s.name + ".a37"), EncodeLA37(s.samples.data(), static_cast<uint32_t>(s.samples.size()), 1));
}

// Every layout of content/ui, checked against the game's vocabulary before it is written: a
// layout the game would refuse stops the build with its file, line and rule.
void WriteLayouts(const fs::path& content, const fs::path& out) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(content / "ui"))
        if (e.path().extension() == ".ui") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::vector<uint8_t> bytes = ReadBytes(f);
        std::string error;
        if (!ParseLayout(f.filename().string(), std::string(bytes.begin(), bytes.end()), GameLayoutVocabulary(), error))
            throw std::runtime_error("layout " + error);
        WriteFile(out / "ui" / f.filename(), bytes);
    }
}

// The front end's texts: the title banner's quips, the list of changes and the notices page.
// A quip the game would leave out stops the build with its line and reason.
void WriteFrontEndTexts(const fs::path& content, const fs::path& out) {
    for (const std::string& line : ReadLines(content / "data" / "quips.dat")) {
        std::string trimmed = line.substr(0, line.find_last_not_of(" \t") + 1);
        trimmed.erase(0, trimmed.find_first_not_of(" \t"));
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
        tQuip quip;
        std::string reason;
        if (!ParseQuipLine(trimmed, quip, reason)) throw std::runtime_error("quips.dat: \"" + trimmed + "\": " + reason);
    }
    WriteFile(out / "data" / "quips.dat", ReadBytes(content / "data" / "quips.dat"));
    WriteFile(out / "changes.txt", ReadBytes(content / "changes.txt"));
    for (const char* name : {"notices.txt", "russo1.txt", "silk8.txt", "alegsc.txt", "cwsdpmi.txt"})
        WriteFile(out / "legal" / name, ReadBytes(content / "legal" / name));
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

// The game's fonts under fonts\, and the default font once more at the top, where the engine
// looks for it before the start procedure has set one.
void WriteFonts(const fs::path& out, const std::string& fontFolder) {
    for (const tools::tFontStyle& style : tools::SampleFontStyles()) {
        tools::tBakedFont font = tools::BakeFont(style, fontFolder);
        WriteFile(out / "fonts" / (font.name + ".fnt"), font.fnt);
        WriteFile(out / "fonts" / (font.name + ".p37"), font.page);
        if (font.name == "font") {
            WriteFile(out / "font.fnt", font.fnt);
            WriteFile(out / "font.p37", font.page);
        }
    }
}

int Usage() {
    std::cerr << "usage: makeres --out DIR --content DIR [--preview DIR] [--fonts DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path out, content, preview;
    std::string fonts = tools::kDejaVuFolder;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--content" && i + 1 < argc) content = argv[++i];
        else if (a == "--preview" && i + 1 < argc) preview = argv[++i];
        else if (a == "--fonts" && i + 1 < argc) fonts = argv[++i];
        else return Usage();
    }
    if (out.empty() || content.empty()) return Usage();
    // The picture encoders check their files with the game's decoders, which keep time on a
    // virtual PC: a quiet one with a clock of its own.
    pc::InstallMachine(std::make_unique<pc::Machine>(pc::Profile::Default(), pc::ClockMode::manual));
    try {
        WriteFile(out / "outro.bin", tools::BuildOutro(ReadLines(content / "outro.txt")));
        for (const tools::tSampleModel& m : tools::SampleModels()) {
            std::string rel = m.file;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            WriteFile(out / rel, tools::WriteV3D(m.model));
        }
        for (const tools::tSampleModel& m : tools::SamplePropModels()) {
            std::string rel = m.file;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            WriteFile(out / rel, tools::WriteV3D(m.model));
        }
        std::string props = tools::PropsDatText();
        WriteFile(out / "data" / "props.dat", std::vector<uint8_t>(props.begin(), props.end()));
        std::string cars = tools::CarsDatText(), world = tools::WorldDatText();
        WriteFile(out / "data" / "cars.dat", std::vector<uint8_t>(cars.begin(), cars.end()));
        WriteFile(out / "data" / "world.dat", std::vector<uint8_t>(world.begin(), world.end()));
        WriteFile(out / "data" / "terrain.dat", ReadBytes(content / "data" / "terrain.dat"));
        BakeTracks(content, out, preview);
        WriteChampionship(content, out);
        WriteSounds(out);
        WriteMusic(content, out);
        WriteLayouts(content, out);
        WriteFrontEndTexts(content, out);
        WriteFonts(out, fonts);
        for (const tools::tContentFile& f : tools::BuildCommandSprites(ReadLines(content / "ui" / "controls.txt"), fonts))
            WriteFile(out / f.path, f.bytes);
    } catch (const std::exception& e) {
        std::cerr << "makeres: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
