#include "platform/host/keyscript.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

namespace {

constexpr pc::KeyId E0(uint8_t code) { return static_cast<pc::KeyId>(pc::kKeyExtended | code); }

struct NamedKey {
    const char* name;
    pc::KeyId key;
};

// The game's key names; the arrows and the block above them are the grey keys.
const NamedKey kNamed[] = {
    {"esc", 0x01},        {"backspace", 0x0E},  {"tab", 0x0F},       {"enter", 0x1C},
    {"control", 0x1D},    {"ctrl", 0x1D},       {"shift", 0x2A},     {"lshift", 0x2A},
    {"rshift", 0x36},     {"alt", 0x38},        {"space", 0x39},     {"home", E0(0x47)},
    {"up", E0(0x48)},     {"pageup", E0(0x49)}, {"pgup", E0(0x49)},  {"left", E0(0x4B)},
    {"right", E0(0x4D)},  {"end", E0(0x4F)},    {"down", E0(0x50)},  {"pagedown", E0(0x51)},
    {"pgdn", E0(0x51)},   {"insert", E0(0x52)}, {"delete", E0(0x53)}, {"f11", 0x57},
    {"f12", 0x58},        {"pause", pc::kKeyPause},
};

// The one-character names: the unshifted characters of codes 02h-35h and the keypad's 37h.
const char kChars[] = "\0\0" "1234567890-=\0\0qwertyuiop[]\0\0asdfghjkl;'~\0\\zxcvbnm,./\0*";

}  // namespace

pc::KeyId KeyOfGameName(const std::string& name) {
    for (const NamedKey& k : kNamed)
        if (name == k.name) return k.key;
    if (name.size() >= 2 && name[0] == 'f') {
        char* end = nullptr;
        long n = std::strtol(name.c_str() + 1, &end, 10);
        if (*end == 0 && n >= 1 && n <= 10 && name[1] != '0') return static_cast<pc::KeyId>(0x3B + n - 1);
    }
    if (name.size() == 1 && name[0] != 0)
        for (size_t code = 1; code < sizeof kChars - 1; code++)
            if (kChars[code] == name[0]) return static_cast<pc::KeyId>(code);
    return 0;
}

bool ParseKeyScript(const std::string& text, std::vector<pc::TimedKeyEdge>& edges, std::string& error) {
    edges.clear();
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string seconds, key, edge, extra;
        if (!(words >> seconds)) continue;
        auto fail = [&](const std::string& what) {
            error = "QUORVEX_KEYS: line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (!(words >> key >> edge) || (words >> extra)) return fail("want SECONDS KEY down|up");
        char* end = nullptr;
        double t = std::strtod(seconds.c_str(), &end);
        if (*end != 0 || !std::isfinite(t) || t < 0 || t > 1e6) return fail("\"" + seconds + "\" is no time in seconds");
        pc::KeyId k = KeyOfGameName(key);
        if (k == 0) return fail("no key is named \"" + key + "\"");
        if (edge != "down" && edge != "up") return fail("\"" + edge + "\" is neither down nor up");
        edges.push_back({static_cast<uint64_t>(std::llround(t * 1e9)), k, edge == "down"});
    }
    return true;
}

bool LoadKeyScript(const std::string& path, std::vector<pc::TimedKeyEdge>& edges, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "QUORVEX_KEYS=" + path + ": cannot be read";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ParseKeyScript(ss.str(), edges, error);
}

}  // namespace host
