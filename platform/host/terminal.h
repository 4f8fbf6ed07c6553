// The terminal host: console text on stdout in the attributes' colours (CP437 shown as UTF-8,
// control bytes replaced), the text screen printed when the program leaves, key reads for
// prompts. Colours and key reads only when stdin and stdout are terminals.
#pragma once
#include <cstdint>
#include <string>

#include "platform/pc/hostif.h"

namespace host {

class Terminal : public pc::HostConsole {
public:
    Terminal();
    void Write(std::string_view text, uint8_t attr) override;
    void ShowScreen(const uint16_t* cells, int columns, int rows) override;
    int ReadKey() override;
    int ReadKeyWithin(int milliseconds) override;
    bool Interactive() const override { return interactive_; }
    void Flush();

    // One CP437 byte as UTF-8 (exposed for tests).
    static std::string Utf8Of(uint8_t cp437);
    // The same into out (room for 3 bytes); its length.
    static int Utf8Into(uint8_t cp437, char* out);

private:
    void SetColour(uint8_t attr);
    void ResetColour();
    bool colour_ = false;
    bool interactive_ = false;
    int shownAttr_ = -1;
};

}  // namespace host
