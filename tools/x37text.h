// Tunes written as text patterns into X37 songs, with instruments from the sound synthesiser.
//
//   # a comment (a line of its own)  file NAME.x37        title TEXT (at most 20 characters)
//   mode 0|2   channels N   speed N   bpm N   restart N   coding lz4|la37|stored
//   pan P0 P1 ...                    (each channel's pan, 0..255)
//   instrument N KIND [volume=V] [pan=P] [env=T:V,T:V,...] [sustain=I] [loop=A-B] [fadeout=F]
//              [length=SECONDS] [vibrato=TYPE,SWEEP,DEPTH,RATE] [transpose=SEMITONES] [name=TEXT]
//   pattern NAME ROWS [from OTHER]   then its channel lines:  ch C [@I]: CELL CELL ...
//                                    (from: OTHER's cells first; a channel line replaces one)
//   order NAME NAME ...              (the song's order list, in turn)
//
// A cell is "." (empty), "^" (key off), a note ("C-4", "F#2"), or "-" (no note), followed by
// "@I" (instrument; a channel line's @I is the default of its notes), "vNN" (volume 0..64),
// "~HH" (a raw volume-column byte) and ":EPP" (effect letter or digit, two hex digits). "|" is
// a bar line and ignored; "[ ... ]*N" repeats what it holds.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/sound/vex37.h"
#include "tools/x37writer.h"

namespace tools {

struct tTune {
    std::string file;
    std::unique_ptr<tX37Song> song;
    tX37WriteOptions options;
};

// Raises std::runtime_error("SOURCE:LINE: what is wrong") on a mistake.
tTune BuildTune(const std::vector<std::string>& lines, const std::string& sourceName);

}  // namespace tools
