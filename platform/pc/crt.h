// The text console of the run-time library: coloured text written at the cursor into text
// memory, kept in step with the BIOS cursor, and echoed to the host console as it is written.
// Callers: the log echo, crash and exit screens, console messages. Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::crt {

uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
void TextColor(uint8_t colour);       // low 4 bits of the attribute
void TextBackground(uint8_t colour);  // bits 4..6
void ClrScr();                        // clears the window in the current attribute, cursor home
void Window(int x1, int y1, int x2, int y2);  // 1-based, inclusive
void GotoXY(int x, int y);                    // 1-based within the window
int WhereX();
int WhereY();
// Neither takes heap memory (the crash report writes through them).
void Write(std::string_view text);
void WriteLn(std::string_view text = {});
// One key for a prompt, or -1 when nothing can answer (no terminal).
int ReadKey();
// A key within the milliseconds, kNoKeyYet when none came, -1 when nothing can answer.
inline constexpr int kNoKeyYet = 256;
int ReadKeyWithin(int milliseconds);
bool Interactive();

}  // namespace pc::crt
