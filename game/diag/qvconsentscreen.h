// The consent page: asks the player once whether usage data may be kept for collection, and
// records the answer (only when "web.ini" is there, where the answer means something).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct tDrawContext;

// The page's lines, title first, then the question, the promise and the prompt (expanded).
std::vector<std::string> ConsentLines();
// Draws the page into a 320 x 240 context.
void ConsentScreenDraw(const tDrawContext& c);
// Answers a key's action: 1 yes, 2 no, 0 not yet (the select and back actions, Y and N).
uint8_t ConsentDraw();
// Shows the page until it is answered, records the answer and clears --askconsent; true for yes.
bool RunConsentScreen();
