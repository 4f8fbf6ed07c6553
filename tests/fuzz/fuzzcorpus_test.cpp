// Every input kept in the fuzz corpora (the seeds and each case that once broke a reader) fed
// again to its reader under the sanitizers of this build: none may crash, leak, hang or raise
// anything but the engine's own exceptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fuzzreaders.h"
#include "support/simworld.h"

namespace fs = std::filesystem;
using testing_support::TestMachine;

namespace {

const fs::path kCorpus = fs::path(QUORVEX_SOURCE) / "tests" / "fuzz" / "corpus";

std::vector<fs::path> Inputs(const std::string& target) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kCorpus / target, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Each reader has a corpus of its own, and every folder there belongs to a reader.
TEST(FuzzCorpus, EveryReaderHasSeedsAndEveryFolderAReader) {
    for (const auto& t : testing_support::FuzzTargets()) EXPECT_FALSE(Inputs(t.name).empty()) << t.name;
    for (const auto& e : fs::directory_iterator(kCorpus))
        EXPECT_NE(testing_support::FindFuzzTarget(e.path().filename().string()), nullptr) << e.path();
}

TEST(FuzzCorpus, EveryInputIsReadOrRefusedCleanly) {
    TestMachine tm;
    for (const auto& t : testing_support::FuzzTargets()) {
        for (const fs::path& p : Inputs(t.name)) {
            SCOPED_TRACE(p.string());
            EXPECT_NO_THROW(testing_support::RunFuzzInput(t, tm, Bytes(p)));
        }
    }
    // The terrain table is one global; the tests after this one find the usual table.
    testing_support::LoadSimTables();
}
