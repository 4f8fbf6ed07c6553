// The keyboard interrupt handler (IRQ 1): it stamps every byte from the keyboard controller with
// the time-stamp counter, keeps a held state and a press count per key, and fills a ring of 64
// stamped bytes that the main loop drains once a frame (veKeyTime). Key names for settings and
// prompts.
//
// Key codes are set-1 scan codes without the release bit (1..127, a "logical" key); the E0 twin
// of a key shares its code (right Ctrl is 0x1D like left Ctrl). Pause is the pseudo key 0x7E.
#pragma once
#include <cstdint>
#include <string>

inline constexpr uint8_t kKeyEsc = 0x01, kKeyEnter = 0x1C, kKeyCtrl = 0x1D, kKeyLShift = 0x2A;
inline constexpr uint8_t kKeyX = 0x2D, kKeyRShift = 0x36, kKeyAlt = 0x38, kKeySpace = 0x39;
inline constexpr uint8_t kKeyF1 = 0x3B, kKeyF10 = 0x44, kKeyF11 = 0x57, kKeyF12 = 0x58;
inline constexpr uint8_t kKeyPause = 0x7E;
inline constexpr int kKeyRingEntries = 64;

// Installs the handler on IRQ 1 (takeOver false: every byte also goes to the old handler).
// Waits, at most a few seconds, until no Shift, Ctrl or Alt is held.
void InitKeyboard(bool takeOver);
// Restores the old handler and empties the BIOS keyboard buffer; also an exit procedure.
void CloseKeyboard();
bool KeyboardInstalled();

// Held state for the game: false while the keyboard is taken; an error before InitKeyboard.
bool KeyDown(uint8_t key);
// Held state as the handler has it.
bool KeyHeld(uint8_t key);
// Presses counted by the handler (wrapping).
uint8_t KeyPressCount(uint8_t key);

// Set while another owner (the feedback window) has the keyboard: game-side queries then see
// no key held, no event waiting, nothing pressed.
void SetKeyboardTaken(bool taken);
bool KeyboardTaken();

// The name of a key for settings and prompts ("esc", "pgdn" is "pagedown", "a"); empty for a
// key without one.
void KeyName(uint8_t key, std::string& name);
// The code of a key name, -1 for none.
int32_t ScanFromKeyName(const std::string& name);

// The oldest stamped byte of the ring; false when it is empty.
bool KeyRingNext(uint8_t& key, uint64_t& stamp);
void KeyRingFlush();
// Bytes lost because the ring was full, counted since the start.
uint32_t KeyRingOverflow();

// The set-1 decoding that the handler and the key timing both run over the controller's bytes:
// E0 marks the grey twin of a key (its two fake shifts are passed over), E1 opens the six
// bytes of Pause, and the controller's own bytes (00h, FAh, FEh, FFh) are no keys.
struct tScanState {
    bool e0 = false;     // the last byte was E0
    uint8_t e1Skip = 0;  // bytes of the Pause sequence still to pass over
};
enum tScanKind : uint8_t { skNone, skKey, skPause };
struct tScanEvent {
    tScanKind kind = skNone;
    uint8_t physical = 0;  // the key's code, or 128 + its code for the grey twin
    bool down = false;
};
// One byte: the decoder's state after it, and in event what the byte meant.
tScanState ScanCodeStep(tScanState s, uint8_t byte, tScanEvent& event);

// Unit start of veKeyboard: CloseKeyboard becomes an exit procedure.
void InitKeyboardUnit();
