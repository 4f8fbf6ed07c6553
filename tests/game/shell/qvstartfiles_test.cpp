// A damaged file of each kind the game reads at start: the run names the file and either goes
// on without it or ends with its error line and exit code 2; none crashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/testmachine.h"

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

namespace {

// The built asset folder as res/ of the run's folder: folders made, files linked, so that one
// file can be replaced without touching the build's own.
void LinkResourceTree(const ScratchFolder& dir) {
    const fs::path from(QUORVEX_RES), to(dir.File("res"));
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        fs::path target = to / fs::relative(it->path(), from);
        if (it->is_directory()) {
            fs::create_directories(target);
        } else if (it->path().filename() != "outro.bin") {
            fs::create_symlink(it->path(), target);
        }
    }
}

struct Case {
    const char* file;  // under the run's folder
    bool named;        // the run names it (it is read by every start)
};

}  // namespace

TEST(StartFiles, ADamagedFileIsNamedAndNeverCrashesTheStart) {
    const std::string damage = std::string("\0\xff[broken\nname=\n%%\x01", 19);
    const std::vector<Case> cases = {
        {"config.ini", true},         {"prefs.ini", true},          {"profile.ini", false},
        {"mypaints.ini", false},      {"res/data/cars.dat", true},  {"res/data/world.dat", true},
        {"res/data/terrain.dat", true}, {"res/data/package.dat", false}, {"res/data/props.dat", false},
        {"res/font.fnt", false},      {"res/font.p37", false},      {"res/paints.ini", false},
    };
    // The runs go side by side, each in a folder of its own.
    std::vector<std::unique_ptr<ScratchFolder>> dirs;
    std::vector<int> pids;
    for (const Case& c : cases) {
        dirs.push_back(std::make_unique<ScratchFolder>());
        ScratchFolder& dir = *dirs.back();
        LinkResourceTree(dir);
        fs::remove(dir.File(c.file));
        dir.Write(c.file, damage);
        // A start that gets to the menu is left from it.
        pids.push_back(testing_support::StartProgram(QUORVEX_EXE, {}, dir.path(), testing_support::MenuQuitEnv(dir)));
    }
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        const ScratchFolder& dir = *dirs[i];
        int code = testing_support::WaitProgram(pids[i], 240);
        std::string out = dir.Read("stdout.txt"), log = dir.Exists("quorvex.log") ? dir.Read("quorvex.log") : "";
        std::string name = fs::path(c.file).filename().string();
        SCOPED_TRACE(std::string(c.file) + "\n" + out + dir.Read("stderr.txt"));
        EXPECT_TRUE(code == 0 || code == 2) << "exit code " << code;
        if (code == 0) {
            EXPECT_NE(out.find("Thanks for playing."), std::string::npos);
        }
        if (code == 2) {
            EXPECT_NE(out.find("Error: "), std::string::npos);
        }
        if (code == 2 || c.named) {
            EXPECT_NE((out + log).find(name), std::string::npos) << "the run does not name it";
        }
    }
}
