/*
 * Reads a text script into three lists of timed events, for the keyboard, the stick and the mouse,
 * and hands them to the machine's devices. LoadKeyScript reads the whole file and passes its text
 * to ParseKeyScript, which splits each line into words, turns the seconds into nanoseconds and
 * picks the list by the second word. Parsing stops at the first bad line. PlayInputScript comes
 * last and moves the lists on to the devices.
 */
#include "platform/host/keyscript.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/pc/machine.h"

namespace host {

namespace {

// The flag keeps a grey key apart from the plain key that shares its low code.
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
        // F1 to F10 have consecutive codes from 3Bh, so "f10" gives 3Bh + 9 = 44h. F11 and F12 do
        // not follow on and were found in the table above. The test for '0' refuses "f01".
        if (*end == 0 && n >= 1 && n <= 10 && name[1] != '0') return static_cast<pc::KeyId>(0x3B + n - 1);
    }
    // A character's index in kChars is its scan code: "1" stands at index 2 and gives 02h. Zeros
    // fill the codes that have no character, so a zero name must not be looked up.
    if (name.size() == 1 && name[0] != 0)
        for (size_t code = 1; code < sizeof kChars - 1; code++)
            if (kChars[code] == name[0]) return static_cast<pc::KeyId>(code);
    return 0;
}

namespace {

// The stick's axes and buttons, and the mouse's buttons, by their script names.
int StickAxisOf(const std::string& name) {
    static const char* const kAxes[pc::kGpAxes] = {"joy1x", "joy1y", "joy2x", "joy2y"};
    for (int a = 0; a < pc::kGpAxes; a++)
        if (name == kAxes[a]) return a;
    return -1;
}

int NumberedButton(const std::string& name, const char* prefix, int count) {
    std::string p = prefix;
    // Exactly one character may follow the prefix: "joy1b1" gives 0, while "joy1b10" fails on its
    // length.
    if (name.size() != p.size() + 1 || name.compare(0, p.size(), p) != 0) return -1;
    int n = name.back() - '1';
    return n >= 0 && n < count ? n : -1;
}

bool Number(const std::string& text, double& v) {
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // An empty text also leaves end at a zero byte, hence its own test. The check for a finite
    // value refuses "inf" and "nan", which strtod accepts.
    return !text.empty() && *end == 0 && std::isfinite(v);
}

}  // namespace

// After a failure the script still holds the events of the lines before the bad one, so its
// contents count only when this returns true.
bool ParseKeyScript(const std::string& text, InputScript& script, std::string& error) {
    script = InputScript{};
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        auto fail = [&](const std::string& what) {
            error = "QUORVEX_KEYS: line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (w.size() < 3) return fail("want SECONDS KEY down|up");
        double t = 0;
        // The upper limit keeps the nanoseconds at 1e15 or less, which fits the integer and is
        // still exact to the nanosecond in a double. A time of 1.5 becomes 1500000000.
        if (!Number(w[0], t) || t < 0 || t > 1e6) return fail("\"" + w[0] + "\" is no time in seconds");
        uint64_t ns = static_cast<uint64_t>(std::llround(t * 1e9));
        const std::string& name = w[1];
        if (name == "mouse") {
            if (w.size() != 4) return fail("want SECONDS mouse X Y");
            double x = 0, y = 0;
            for (size_t i : {size_t(2), size_t(3)}) {
                double v = 0;
                if (!Number(w[i], v) || v < 0 || v > 32767 || v != std::floor(v))
                    return fail("\"" + w[i] + "\" is no place in pixels, 0 to 32767");
                (i == 2 ? x : y) = v;
            }
            script.mouse.push_back({ns, false, int32_t(x), int32_t(y), 0, false});
            continue;
        }
        if (w.size() != 3) return fail("want SECONDS KEY down|up");
        // Axis lines are taken out before the buttons and keys, because their third word is a
        // number and would fail the test for down or up.
        if (int axis = StickAxisOf(name); axis >= 0) {
            double v = 0;
            if (!Number(w[2], v) || v < -1 || v > 1)
                return fail(name + ": \"" + w[2] + "\" is no position from -1 to 1");
            script.stick.push_back({ns, false, uint8_t(axis), float(v), false});
            script.usesStick = true;
            continue;
        }
        int stickButton = NumberedButton(name, "joy1b", pc::kGpButtons);
        int mouseButton = NumberedButton(name, "mouseb", pc::kMouseButtons);
        pc::KeyId key = KeyOfGameName(name);
        // The name is checked before the edge, so a line with both wrong reports the unknown name.
        // Key 0 means no key here.
        if (stickButton < 0 && mouseButton < 0 && key == 0) return fail("no key is named \"" + name + "\"");
        const std::string& edge = w[2];
        if (edge != "down" && edge != "up") return fail("\"" + edge + "\" is neither down nor up");
        bool down = edge == "down";
        if (stickButton >= 0) {
            script.stick.push_back({ns, true, uint8_t(stickButton), 0, down});
            script.usesStick = true;
        } else if (mouseButton >= 0) {
            script.mouse.push_back({ns, true, 0, 0, uint8_t(mouseButton), down});
        } else {
            script.keys.push_back({ns, key, down});
        }
    }
    return true;
}

bool LoadKeyScript(const std::string& path, InputScript& script, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "QUORVEX_KEYS=" + path + ": cannot be read";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ParseKeyScript(ss.str(), script, error);
}

void PlayInputScript(pc::Machine& m, InputScript script) {
    m.keyboard().Schedule(std::move(script.keys));
    if (pc::GamePort* port = m.gamePort()) {
        // The stick goes in before its events are scheduled, and only if a joy line was read.
        if (script.usesStick) port->Plug(0x0F);
        port->Schedule(std::move(script.stick));
    }
    if (pc::MouseDriver* mouse = m.mouse()) mouse->Schedule(std::move(script.mouse));
}

}  // namespace host
