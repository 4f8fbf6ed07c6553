/*
 * Collects rows about remote cars during a race and writes them as two CSV files, and turns smooth
 * controls into stepped ones. StartNetGuess opens the trace, the sample and draw calls fill memory
 * only, and WriteNetGuessRace does the file work and empties the buffers for the next race. The
 * keys bot is independent of the trace: KeysBotControls passes each control through KeysBotLevel,
 * whose channel state carries over from tick to tick. InitNetGuess puts both halves in their off
 * state.
 */
#include "game/diag/qvnetguess.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/core/veutils.h"

const char* const kGuessSampleHeader =
    "tick,state,car,own,reach,kind,trans,replay,lead,rtt,pop_pos,pop_z,pop_head,guess_old,guess_new,"
    "pc_changed,pc_steer,pc_thr,pc_brk,a_latest_guess,a_latest_pos,a_latest_head,a_latest_speed,"
    "al_changed,al_steer,al_thr,al_brk,a_first_guess,a_first_pos,a_first_head,a_first_speed,"
    "af_changed,af_steer,af_thr,af_brk";
const char* const kGuessDrawHeader = "tick,car,kind,near,sync,gap,turn,ahead";

namespace {

struct tNetGuess {
    bool active = false;
    std::string folder;
    std::vector<tGuessSample> samples;
    std::vector<tGuessDraw> draws;
    // Rows turned away since the last write because a buffer was full; the earliest rows are the
    // ones kept.
    int32_t lostSamples = 0, lostDraws = 0;
};

tNetGuess gGuess;

struct tKeysBot {
    int32_t holdTicks = 0;
    tKeysBotChannel steer, accelerate, brake;
};

tKeysBot gBot;

std::string Controls(const tGuessControls& c) {
    return Format("%d,%d,%d,%d", {c.changed, c.steer, c.thr, c.brk});
}

bool WriteCsv(const std::string& path, const std::string& header, const tStrings& rows) {
    std::string text = header + "\r\n";
    for (const std::string& r : rows) text += r + "\r\n";
    return WriteFileCommitted(path, text, false);
}

}  // namespace

void StartNetGuess(const std::string& folder) {
    // Done before the folder is checked, so an empty folder also ends a running trace and discards
    // its rows.
    gGuess = tNetGuess();
    if (folder.empty()) return;
    gGuess.folder = folder;
    if (gGuess.folder.back() != '\\') gGuess.folder += '\\';
    // Room for the full row limit is taken here, so adding rows during a race does not reallocate.
    gGuess.samples.reserve(size_t(kGuessSampleRows));
    gGuess.draws.reserve(size_t(kGuessDrawRows));
    gGuess.active = true;
    InfoF("netguess: rows to %s", {gGuess.folder});
}

void StopNetGuess() { gGuess = tNetGuess(); }

bool NetGuessActive() { return gGuess.active; }

const std::string& NetGuessFolder() { return gGuess.folder; }

void NetGuessSample(const tGuessSample& row) {
    if (!gGuess.active) return;
    if (int32_t(gGuess.samples.size()) < kGuessSampleRows)
        gGuess.samples.push_back(row);
    else
        gGuess.lostSamples++;
}

void NetGuessDraw(const tGuessDraw& row) {
    if (!gGuess.active) return;
    if (int32_t(gGuess.draws.size()) < kGuessDrawRows)
        gGuess.draws.push_back(row);
    else
        gGuess.lostDraws++;
}

bool NetGuessHasRows() { return !gGuess.samples.empty() || !gGuess.draws.empty(); }

int32_t NetGuessLostSamples() { return gGuess.lostSamples; }

int32_t NetGuessLostDraws() { return gGuess.lostDraws; }

std::string NetGuessLabel(int32_t raceNumber, bool partial) {
    // The second modulo brings negative numbers into 0 to 99: 107 gives 7, and -3 gives 97.
    int32_t n = ((raceNumber % 100) + 100) % 100;
    return IntToStr(n, 2, '0') + (partial ? "P" : "");
}

std::string GuessSampleRow(const tGuessSample& r) {
    // The fields must stay in the column order of kGuessSampleHeader; each Controls call fills
    // four columns.
    return Format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%.1f,%.2f,%.2f,%.3f,%d,%d,",
                  {r.tick, r.state, r.car, r.own, r.reach, r.kind, r.trans, r.replay, r.lead, r.rtt, r.popPos,
                   r.popZ, r.popHead, r.guessOld, r.guessNew}) +
           Controls(r.pc) +
           Format(",%d,%.2f,%.3f,%.2f,", {r.latestGuess, r.latestPos, r.latestHead, r.latestSpeed}) +
           Controls(r.al) +
           Format(",%d,%.2f,%.3f,%.2f,", {r.firstGuess, r.firstPos, r.firstHead, r.firstSpeed}) +
           Controls(r.af);
}

std::string GuessDrawRow(const tGuessDraw& r) {
    return Format("%d,%d,%d,%.2f,%d,%.2f,%.3f,%.2f",
                  {r.tick, r.car, r.kind, r.nearBy, r.sync, r.gap, r.turn, r.ahead});
}

void WriteNetGuessRace(int32_t raceNumber, bool partial) {
    if (!gGuess.active) return;
    std::string label = NetGuessLabel(raceNumber, partial);
    tStrings rows;
    rows.reserve(gGuess.samples.size());
    for (const tGuessSample& s : gGuess.samples) rows.push_back(GuessSampleRow(s));
    std::string samplesPath = gGuess.folder + "NGS" + label + ".CSV";
    if (!WriteCsv(samplesPath, kGuessSampleHeader, rows)) Warn("netguess: could not write " + samplesPath);
    rows.clear();
    rows.reserve(gGuess.draws.size());
    for (const tGuessDraw& d : gGuess.draws) rows.push_back(GuessDrawRow(d));
    std::string drawsPath = gGuess.folder + "NGD" + label + ".CSV";
    if (!WriteCsv(drawsPath, kGuessDrawHeader, rows)) Warn("netguess: could not write " + drawsPath);
    InfoF("netguess: race %s samples=%d lost=%d draws=%d lost=%d",
          {label, int32_t(gGuess.samples.size()), gGuess.lostSamples, int32_t(gGuess.draws.size()),
           gGuess.lostDraws});
    // The rows go even if a file could not be written. The trace stays active, and clearing keeps
    // the reserved memory.
    gGuess.samples.clear();
    gGuess.draws.clear();
    gGuess.lostSamples = gGuess.lostDraws = 0;
}

// With n 4, lo 0, hi 1 and a steady value of 0.3 from a reset channel, the level stays 0 for three
// ticks while the error grows to 0.9. On the fourth, hi costs 1.9 against 2.1 for lo, so the level
// becomes 1 and holds for four ticks. The error then stands at -1.9, lo costs 0.7 against 4.7, and
// the level drops back to 0.
float KeysBotLevel(tKeysBotChannel& c, float value, float lo, float hi, int32_t n) {
    c.ticks += 1;
    if (c.ticks >= n) {
        float levels[3] = {lo, (lo + hi) / 2, hi};
        float best = c.level, bestCost = 0;
        bool first = true;
        for (int32_t k = 0; k < 3; k++) {
            if (k == 1 && lo == 0) continue;
            // The size the carried error would reach if this level were held for n ticks with the
            // value unchanged.
            float cost = std::fabs(float(n) * (value - levels[k]) + c.error);
            if (first || cost < bestCost) {
                best = levels[k];
                bestCost = cost;
                first = false;
            }
        }
        // Only a change restarts the hold. A channel that chose its present level again may change
        // on the very next tick.
        if (best != c.level) {
            c.level = best;
            c.ticks = 0;
        }
    }
    // Runs on held ticks too, which is how the debt of a held level is remembered. The clamp to n
    // either way limits how long an old error can steer later choices.
    c.error = std::clamp(value + c.error - c.level, -float(n), float(n));
    return c.level;
}

void SetKeysBotTicks(int32_t n) { gBot.holdTicks = std::clamp(n, 0, kKeysBotMaxTicks); }

int32_t KeysBotTicks() { return gBot.holdTicks; }

void ResetKeysBot() {
    for (tKeysBotChannel* c : {&gBot.steer, &gBot.accelerate, &gBot.brake}) {
        c->level = 0;
        c->error = 0;
        c->ticks = 1 << 20;  // the first tick chooses freely
    }
}

void KeysBotControls(tCarControls& c) {
    int32_t n = gBot.holdTicks;
    if (n <= 0) return;
    // Inputs are clamped to the span of the levels first, as a value outside it could never be
    // averaged out. Steer has a middle level of 0; the pedals have only 0 and 1.
    c.steer = KeysBotLevel(gBot.steer, std::clamp(c.steer, -1.0f, 1.0f), -1, 1, n);
    c.accelerate = KeysBotLevel(gBot.accelerate, std::clamp(c.accelerate, 0.0f, 1.0f), 0, 1, n);
    c.brake = KeysBotLevel(gBot.brake, std::clamp(c.brake, 0.0f, 1.0f), 0, 1, n);
    c.brakeHeld = c.brake;
}

void InitNetGuess() {
    StopNetGuess();
    SetKeysBotTicks(0);
    ResetKeysBot();
}
