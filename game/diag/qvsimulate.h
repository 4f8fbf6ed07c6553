// The headless simulation: the computer drivers race alone, nothing drawn or heard, writing
// every lap to a CSV file. Its switches ("Simulate" section).
#pragma once

class tArgParser;

void DeclareSimulateOptions(tArgParser& parser);
