// The headless display: the card's scanned-out pictures kept in memory (the newest one and how
// many came), and written as PNG files when asked (QUORVEX_SHOTS=DIR: every picture as
// DIR/frame-NNNNNN.png, numbered from 0; DIR:N: every N-th one).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/pc/hostif.h"

namespace host {

struct ShotPlan {
    std::string folder;  // empty: no files
    uint32_t every = 1;
};

// "DIR" or "DIR:N" with N of 1 or more; false with a message for anything else.
bool ParseShots(const std::string& value, ShotPlan& plan, std::string& error);

class HeadlessDisplay : public pc::HostDisplay {
public:
    explicit HeadlessDisplay(ShotPlan plan = ShotPlan{}) : plan_(std::move(plan)) {}
    void ShowPicture(const pc::Picture& picture) override;
    // Graphics pictures seen so far.
    uint64_t PictureCount() const;
    // The newest graphics picture; false before the first.
    bool LastPicture(pc::Picture& out) const;
    // The card is in a text mode (its last word was a text picture).
    bool ShowingText() const;

private:
    void WriteShot(const pc::Picture& p);
    ShotPlan plan_;
    mutable std::mutex lock_;
    pc::Picture last_;
    uint64_t count_ = 0;
    bool text_ = true;
    std::atomic<bool> shotFailed_{false};
};

}  // namespace host
