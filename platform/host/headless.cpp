/*
 * Reads the picture-writing setting into a ShotPlan and implements a display without a window.
 * ShowPicture stores the newest graphics picture and the count under the lock that the query
 * methods also take, then writes the PNG file if the plan selects that picture. A text picture
 * only sets the text flag, so the last graphics picture and the count stay as they were.
 */
#include "platform/host/headless.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/host/pngfile.h"
#include "platform/pc/scanout.h"

namespace host {

bool ParseShots(const std::string& value, ShotPlan& plan, std::string& error) {
    plan = ShotPlan{};
    std::string folder = value;
    size_t colon = value.rfind(':');
    // Only a colon followed by nothing but digits splits off a count: "shots:5" gives folder
    // "shots" and 5, while "shots:" keeps its colon and is refused below.
    if (colon != std::string::npos && colon + 1 < value.size() &&
        value.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        folder = value.substr(0, colon);
        unsigned long n = std::strtoul(value.c_str() + colon + 1, nullptr, 10);
        // Zero is refused because ShowPicture divides by the count.
        if (n == 0 || n > 0xFFFFFFFFul || value.size() - colon - 1 > 10) {
            error = "QUORVEX_SHOTS=" + value + ": N must be a whole number from 1";
            return false;
        }
        plan.every = static_cast<uint32_t>(n);
    }
    // A colon left in the folder is a mistyped count ("DIR:abc"), not a folder to fill.
    if (folder.empty() || folder.find(':') != std::string::npos) {
        error = "QUORVEX_SHOTS=" + value + ": want DIR or DIR:N";
        return false;
    }
    plan.folder = folder;
    return true;
}

void HeadlessDisplay::ShowPicture(const pc::Picture& p) {
    {
        std::lock_guard<std::mutex> g(lock_);
        text_ = p.IsText();
        if (text_) return;
        last_ = p;
        count_++;
    }
    // Done after the lock is released, so queries do not wait for the disk. The picture's own
    // number decides, not count_: with N of 3, numbers 0, 3 and 6 are written.
    if (!plan_.folder.empty() && p.number % plan_.every == 0) WriteShot(p);
}

uint64_t HeadlessDisplay::PictureCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
}

bool HeadlessDisplay::LastPicture(pc::Picture& out) const {
    std::lock_guard<std::mutex> g(lock_);
    if (count_ == 0) return false;
    out = last_;
    return true;
}

bool HeadlessDisplay::ShowingText() const {
    std::lock_guard<std::mutex> g(lock_);
    return text_;
}

void HeadlessDisplay::WriteShot(const pc::Picture& p) {
    if (shotFailed_) return;
    std::vector<uint32_t> rgb(size_t(p.width) * p.height);
    pc::PictureToXrgb(p, rgb.data(), p.width);
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(p.number));
    std::error_code ec;
    // The error code keeps this call from throwing; a folder that could not be made shows up as a
    // failed write below.
    std::filesystem::create_directories(plan_.folder, ec);
    std::string error;
    if (!WritePng(plan_.folder + "/" + name, rgb.data(), p.width, p.height, error)) {
        // One complaint, then the run goes on without pictures.
        shotFailed_ = true;
        std::fprintf(stderr, "QUORVEX_SHOTS: %s; no more pictures are written\n", error.c_str());
    }
}

}  // namespace host
