// The network menu: the player names themselves and chooses to make a room, join one by its
// code, or find one on the network. The front end shows it as an overlay over its menu (Update
// and Draw each frame, then Result and RoomCode); RunNetworkLobby plays it as a screen of its
// own and then the network race loop with the request it made, again after each room, until
// the player backs out of it. Main loop only.
#pragma once
#include <cstdint>
#include <string>

#include "engine/ui/veeditbox.h"
#include "game/net/qvnetloop.h"

class tScreen;

// The network menu's items and results.
enum tLobbyItem : int32_t { liMake = 1, liJoin = 2, liFind = 3 };
enum tLobbyResult : int32_t { lrNone = 0, lrBack = 1, lrMake = 2, lrJoin = 3, lrFind = 4 };

class tLobbySetup {
public:
    tLobbySetup();
    ~tLobbySetup();
    tLobbySetup(const tLobbySetup&) = delete;
    tLobbySetup& operator=(const tLobbySetup&) = delete;

    // The frame's key events (PollInput), while no result is given.
    void Update(double now);
    // One key event, the frame's.
    void Input(double now);
    // The network menu onto the screen's surface (and the name entry over it while open).
    void Draw(tScreen& screen, double now);

    int32_t Result() const { return result_; }
    int32_t RoomCode() const { return room_; }
    int32_t Item() const { return item_; }
    const std::string& Message() const { return message_; }
    const std::string& Name() const { return name_; }
    const std::string& CodeText() const { return code_.text; }
    bool Naming() const { return naming_; }
    // The text of everything drawn: the menu is drawn again only when it changes.
    std::string ChangeKey(double now) const;
    // The loop's request for the result (go false for none or back).
    tLobbyRequest Request() const;

private:
    void OpenNameEntry();
    void CloseNameEntry();

    tEditBox nameBox_{16, false};
    tEditBox code_{6, true};
    int32_t item_ = liMake, result_ = lrNone, room_ = 0;
    std::string name_, message_;
    bool naming_ = false;
};

// The front end's way into network play: whether an IPX network is there (else a warning,
// and the banner text it gives is put in banner).
bool StartMultiplayer(std::string& banner);
// Plays a network race loop for the request (menu mode), with the "net" setting "menu" for it.
void RunNetworkRace(tLobbyRequest& request);
// The network menu as a screen of its own, then the loop, until the player backs out of the
// menu or a race asks the program to end.
void RunNetworkLobby();
