/*
 * Finds a run of free UDP ports by binding each one in turn, and builds an asset folder whose
 * entries are links to the sample files, with only the one-lap level written as a real file.
 */
#include "support/netprocess.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace testing_support {

uint16_t FreePorts(int count) {
    std::random_device seed;
    std::mt19937 random(seed() ^ static_cast<unsigned>(getpid()));
    for (int tries = 0; tries < 500; tries++) {
        // Bases run from 20000 to 59999, so base + i stays within 16 bits for up to 5537 ports.
        auto base = static_cast<uint16_t>(20000 + random() % 40000);
        bool free = true;
        for (int i = 0; i < count && free; i++) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(base + i));
            free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
        }
        if (free) return base;
    }
    return 0;
}

void OneLapAssets(const std::string& to) {
    fs::path res(QUORVEX_RES), dest(to);
    fs::create_directories(dest / "tracks");
    for (const auto& e : fs::directory_iterator(res))
        if (e.path().filename() != "tracks") fs::create_symlink(e.path(), dest / e.path().filename());
    for (const auto& e : fs::directory_iterator(res / "tracks")) {
        // Only this level is copied, since writing through a link would change the sample itself.
        if (e.path().filename() != "track11.lvl") {
            fs::create_symlink(e.path(), dest / "tracks" / e.path().filename());
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The file is read in binary to keep its carriage returns, which the pattern needs:
        // "\nlaps=5\r" becomes "\nlaps=1\r".
        std::string level = std::regex_replace(text.str(), std::regex("\nlaps=[0-9]+\r"), "\nlaps=1\r");
        std::ofstream(dest / "tracks" / "track11.lvl", std::ios::binary) << level;
    }
}

}  // namespace testing_support
