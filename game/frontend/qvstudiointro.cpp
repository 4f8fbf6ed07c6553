/*
 * Plays the opening dice throw: picks a roll and its caption, works out the whole throw in advance
 * and draws it at whatever time it is given. StartStudioIntro seeds two random streams, RollDice
 * turns them into a tRoll, and the constructor draws the throw and derives the sound cues, settle
 * time and end time from it. After that Position, Orientation and Draw depend only on the time, so
 * frames can be skipped or repeated without changing the outcome. Layout numbers are for a 320 by
 * 240 screen, which Draw scales to the real size.
 */
#include "game/frontend/qvstudiointro.h"

#include <algorithm>
#include <cmath>

#include "engine/core/vedebug.h"
#include "engine/core/vefilesystem.h"
#include "engine/sound/vesound.h"
#include "engine/core/veutils.h"
#include "engine/video/vefont.h"
#include "engine/video/vegraph32.h"
#include "engine/video/vescreen.h"
#include "game/content/qvresources.h"
#include "game/shell/qvconfigfile.h"
#include "game/ui/qvgameui.h"
#include "platform/pc/dos.h"

namespace {

const char* const kSumCaptions[11][3] = {
    {"TWO: OWCH, SNAKE EYES", "TWO: CAN'T GET WORSE THAN THIS!", "TWO: THE HOUSE ALWAYS WINS"},
    {"THREE: A LOW ROLL, BUT IT STILL BOOTS", "THREE: AH, UNLUCKY", "THREE: IT COULD BE WORSE, I GUESS"},
    {"FOUR: LOWER YOUR EXPECTATION", "FOUR: NOT A GOOD START", "FOUR: AT LEAST IT BOOTED"},
    {"FIVE: ROUGH EDGES AHEAD", "FIVE: ROOM FOR IMPROVEMENT", "FIVE: BETTER THAN FOUR"},
    {"SIX: A LITTLE UNDER PAR", "SIX: NOT BAD, BUT NOT GOOD EITHER", "SIX: HONEST WORK"},
    {"SEVEN: AS PREDICTED", "SEVEN: PERFECTLY AVERAGE", "SEVEN: THE MOST LIKELY OUTCOME"},
    {"EIGHT: A LITTLE ABOVE AVERAGE TODAY", "EIGHT: NOT BAD AT ALL", "EIGHT: THIS ONE HAS A CHANCE"},
    {"NINE: TODAY WILL BE A GOOD DAY", "NINE: NICE, THE DICE LOVE YOU", "NINE: GOOD ROLL!"},
    {"TEN: GOOD ROLL!", "TEN: DOUBLE DIGITS", "TEN: THIS WILL BE GREAT"},
    {"ELEVEN: ALMOST THERE", "ELEVEN: SO CLOSE", "ELEVEN: NOW WE'RE TALKING"},
    {"TWELVE: DOUBLE SIXES, NICE WORK!", "TWELVE: CAN'T GET HIGHER THAN THIS", "TWELVE: AMAZING! YOU'RE THE BEST"},
};

struct tSpecialReading {
    const char* reading;
    const char* caption;
};
constexpr tSpecialReading kSpecialReadings[] = {
    {"12", "12 MONKEYS TYPED THIS"},
    {"13", "THIRTEEN: HOUSTON, WE HAVE A PROBLEM"},
    {"15", "FIFTEEN MINUTES OF FAME"},
    {"16", "SIXTEEN: THE BEST POWER OF 2"},
    {"21", "TWENTY-ONE: BLACKJACK! OOPS, WRONG GAME."},
    {"22", "TWENTY-TWO: THERE'S ALWAYS A CATCH"},
    {"32", "32 BITS SHOULD BE ENOUGH FOR ANYONE"},
    {"42", "FORTY-TWO: YES, BUT WHAT IS THE QUESTION?"},
    {"51", "FIFTY-ONE: THE TRUTH IS OUT THERE"},
    {"52", "FIFTY-TWO: A FULL DECK"},
    {"56", "56.6K! WHAT WILL WE DO WITH ALL THAT SPEED?"},
    {"64", "64 BIT IS A LONG WAY OFF!"},
};

const char* const kSnakeEyesJokes[2] = {"NO SNAKE EYES. HOUSE RULES.", "SNAKE EYES? NOT TODAY"};
const char* const kGoldenLines[2] = {"THIRTY-SEVEN", "CRAZY, HOW DID THAT HAPPEN?"};

const char* SumCaption(int32_t sum, int32_t pick) {
    if (sum < 2 || sum > 12) return "";
    return kSumCaptions[sum - 2][std::clamp(pick, 0, 2)];
}

// ---- the dice as cubes ----

constexpr float kTwoPi = 6.28318530718f;
constexpr float kHalfPi = 1.57079632679f;

// The faces' normals: 1 and 6 on z, 2 and 5 on x, 3 and 4 on y (opposite faces add up to 7).
void FaceNormal(int32_t face, float n[3]) {
    n[0] = face == 2 ? 1.0f : face == 5 ? -1.0f : 0.0f;
    n[1] = face == 3 ? 1.0f : face == 4 ? -1.0f : 0.0f;
    n[2] = face == 1 ? 1.0f : face == 6 ? -1.0f : 0.0f;
}

void Multiply(const float a[9], const float b[9], float out[9]) {
    // The product is built aside first, so out may be one of the inputs, as in Multiply(a, m, m).
    // Matrices are stored row by row and vectors are columns: a * b turns by b first and then by
    // a.
    float r[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    std::copy(r, r + 9, out);
}

void Apply(const float m[9], const float v[3], float out[3]) {
    float r[3];
    for (int i = 0; i < 3; i++) r[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
    std::copy(r, r + 3, out);
}

// A turn by angle about a unit axis.
void AxisTurn(float x, float y, float z, float angle, float m[9]) {
    // Rodrigues' rotation formula. The axis must have length 1, or the matrix would distort the
    // die as well as turn it.
    float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const float r[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                        t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                        t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    std::copy(r, r + 9, m);
}

// The turn that brings a face to the viewer (+z).
void FaceToViewer(int32_t face, float m[9]) {
    // Face 1 already looks along +z and takes the default, a turn by 0. Face 2 looks along +x, and
    // a turn by -90 degrees about y carries that to +z.
    switch (face) {
    case 6: AxisTurn(1, 0, 0, 2 * kHalfPi, m); break;
    case 2: AxisTurn(0, 1, 0, -kHalfPi, m); break;
    case 5: AxisTurn(0, 1, 0, kHalfPi, m); break;
    case 3: AxisTurn(1, 0, 0, kHalfPi, m); break;
    case 4: AxisTurn(1, 0, 0, -kHalfPi, m); break;
    default: AxisTurn(0, 0, 1, 0, m); break;
    }
}

// The pips of a face on its own square, -1..1 across.
int32_t Pips(int32_t face, float u[6], float v[6]) {
    static const float kPlaces[7][6][2] = {
        {},
        {{0, 0}},
        {{-0.5f, -0.5f}, {0.5f, 0.5f}},
        {{-0.5f, -0.5f}, {0, 0}, {0.5f, 0.5f}},
        {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}},
        {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0, 0}, {-0.5f, 0.5f}, {0.5f, 0.5f}},
        {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0}, {0.5f, 0}, {-0.5f, 0.5f}, {0.5f, 0.5f}},
    };
    for (int32_t i = 0; i < face; i++) {
        u[i] = kPlaces[face][i][0];
        v[i] = kPlaces[face][i][1];
    }
    return face;
}

// Two axes across a face, in the plane the normal stands on.
void FaceAxes(const float n[3], float u[3], float v[3]) {
    // Works on a normal before any turn, where exactly one component is not zero; Draw therefore
    // finds the axes first and turns the finished points.
    if (n[0] != 0) {
        u[0] = 0, u[1] = 1, u[2] = 0;
        v[0] = 0, v[1] = 0, v[2] = 1;
    } else if (n[1] != 0) {
        u[0] = 1, u[1] = 0, u[2] = 0;
        v[0] = 0, v[1] = 0, v[2] = 1;
    } else {
        u[0] = 1, u[1] = 0, u[2] = 0;
        v[0] = 0, v[1] = 1, v[2] = 0;
    }
}

constexpr float kDieHalf = 16;  // pixels at 320 x 240
// Radians, about 20 degrees: the face towards the viewer leans upwards and the side below it comes
// into view, as if the dice were seen from above and in front.
constexpr float kViewTilt = -0.35f;

}  // namespace

int32_t IntroIntBelow(tIntroRandom& r, int32_t n) {
    // Unit() times n, rounded down: 0.5 with n = 6 gives 3. The cap holds the result at n - 1
    // should the product reach n.
    return std::min(static_cast<int32_t>(std::floor(static_cast<double>(n) * r.Unit())), n - 1);
}

uint32_t IntroDaySeed(int32_t year, int32_t month, int32_t day, uint32_t fileTime) {
    // The date becomes one decimal number of year, month and day and is mixed with the hashed file
    // time, so the same day and file time give the same seed.
    return IntroSeedHash(static_cast<uint32_t>(year * 10000 + month * 100 + day) ^ IntroSeedHash(fileTime));
}

const char* SpecialReadingCaption(const std::string& reading) {
    for (const tSpecialReading& s : kSpecialReadings)
        if (reading == s.reading) return s.caption;
    return nullptr;
}

// The day stream decides the dice, the golden roll and the caption, the time stream whether a die
// tips and which joke shows, so the roll keeps for the day while the tip can differ between
// starts. Both streams are read in sequence, so an added or moved draw shifts the ones after it.
void RollDice(tIntroRandom& day, tIntroRandom& time, int32_t rollSetting, tRoll& roll) {
    roll = {};
    roll.die1 = 1 + IntroIntBelow(day, 6);
    roll.die2 = 1 + IntroIntBelow(day, 6);
    while (roll.die1 == 1 && roll.die2 == 1) roll.die2 = 1 + IntroIntBelow(day, 6);
    if (roll.die1 == 6 && roll.die2 == 6) roll.golden = day.Unit() < 0.5f;
    std::string caption = SumCaption(roll.die1 + roll.die2, IntroIntBelow(day, 3));
    // A setting of 37 forces the golden roll; another positive one gives the dice as digits, so 42
    // means 4 and 2. Zero or less leaves the drawn dice alone.
    if (rollSetting == 37) {
        roll.die1 = roll.die2 = 6;
        roll.golden = true;
    } else if (rollSetting > 0) {
        roll.die1 = rollSetting / 10;
        roll.die2 = rollSetting % 10;
        roll.golden = false;
        caption = SumCaption(roll.die1 + roll.die2, IntroIntBelow(day, 3));
    }
    if (time.Unit() < 0.1f) {
        int32_t low = std::min(roll.die1, roll.die2), high = std::max(roll.die1, roll.die2);
        // With one die on 1 and the other on 2 to 5, the other tips to 1, so 1 and 4 end up
        // looking like snake eyes. A 6 is left out because 1 is its opposite face, which a single
        // quarter turn cannot reach.
        if (low == 1 && high >= 2 && high <= 5) {
            roll.tipDie = roll.die1 == 1 ? 1 : 0;
            roll.tipFace = 1;
            roll.snakeEyesJoke = true;
        } else {
            roll.tipDie = IntroIntBelow(time, 2);
            int32_t face = roll.tipDie == 0 ? roll.die1 : roll.die2;
            int32_t sides[4], n = 0;
            // Only faces next to the one on top can be tipped to, which leaves out the face itself
            // and its opposite, 7 - face. A 2 can go to 1, 3, 4 or 6.
            for (int32_t f = 1; f <= 6; f++)
                if (f != face && f != 7 - face) sides[n++] = f;
            roll.tipFace = sides[IntroIntBelow(time, 4)];
        }
    }
    // The reading comes from the dice as thrown and in their order; a later tip changes neither it
    // nor the caption.
    roll.reading = roll.golden ? "37" : std::to_string(roll.die1) + std::to_string(roll.die2);
    // A special caption beats the one for the sum: 4 and 2 read "42" and lose the caption for six,
    // while 2 and 4 keep it. The snake eyes joke below still goes before both.
    if (!roll.golden)
        if (const char* special = SpecialReadingCaption(roll.reading)) {
            caption = special;
            roll.specialCaption = true;
        }
    if (roll.golden) {
        roll.lineCount = 2;
        roll.line1 = kGoldenLines[0];
        roll.line2 = kGoldenLines[1];
    } else if (roll.snakeEyesJoke) {
        roll.line1 = kSnakeEyesJokes[IntroIntBelow(time, 2)];
    } else {
        roll.line1 = caption;
    }
}

double IntroReadingSeconds(const tRoll& roll) {
    // Draw types at the same 70 characters a second with the same 0.12 second pause, so the
    // numbers have to change together. A line of 28 characters takes 0.4 + 0.12 = 0.52 seconds.
    double seconds = static_cast<double>(roll.line1.size()) / 70 + 0.12;
    if (roll.lineCount > 1) seconds += static_cast<double>(roll.line2.size()) / 70 + 0.12;
    return seconds;
}

// ---- the intro ----

tStudioIntro::tStudioIntro(const tRoll& roll, const tFont* font, tIntroRandom& time) : roll_(roll), font_(font) {
    // The throw: both dice come in from the left, bounce three times, tumbling less each time,
    // and come to rest side by side; a tipping die rolls over onto its face at the end.
    for (int32_t i = 0; i < 2; i++) {
        tDieThrow& d = throws_[static_cast<size_t>(i)];
        d.startX = -30 - 20 * time.Unit();
        d.startY = 70 + 30 * time.Unit() + 25 * static_cast<float>(i);
        d.restX = 132 + 56 * static_cast<float>(i) + 8 * time.Signed();
        d.restY = 108 + 10 * time.Signed();
        d.spinX = 1.5f + 1.5f * time.Unit();
        d.spinY = 1.0f + 1.5f * time.Unit();
        d.spinZ = 0.5f * time.Signed();
        d.restTurn = 0.35f * time.Signed();
        d.hop = 26 + 14 * time.Unit();
        d.stopTime = 0.95f + 0.3f * time.Unit();
        if (roll_.tipDie == i) {
            // A die that stops at 1.0 lies still until 1.35 and has tipped over by 1.57. For a die
            // that does not tip both times keep their defaults, and the tests for >= 0 elsewhere
            // tell the two cases apart.
            d.tipStart = d.stopTime + 0.35f;
            d.tipEnd = d.tipStart + 0.22f;
        }
    }
    double last = 0;
    for (const tDieThrow& d : throws_) last = std::max(last, static_cast<double>(std::max(d.stopTime, d.tipEnd)));
    settleTime_ = last + 0.05;
    double reading = IntroReadingSeconds(roll_);
    // The next line asks for 1.5 seconds after the typing, which alone exceeds 1.3, so a plain
    // roll's length follows its caption: 28 characters end it 2.02 seconds after settling. The
    // golden captions need about 0.8 + 1.5, so there the 3.9 stands.
    endTime_ = settleTime_ + (roll_.golden ? 3.9 : 1.3);
    endTime_ = std::max(endTime_, settleTime_ + reading + 1.5);

    // The cues: a clack at each landing, louder at the first, panned where the die lands, a
    // thump at the first; the tip-over's clack; the golden roll's whistle, boom and crackle.
    for (const tDieThrow& d : throws_) {
        // The dice land at thirds of the stop time, where the sine in Position is zero, and x
        // repeats its easing, so both places need to change together. At the first landing 1 -
        // (2/3)^3 = 0.70 of the way is done: from -40 to 132 that is x = 81 and a pan of -0.49.
        for (int32_t k = 1; k <= 3; k++) {
            float at = d.stopTime * static_cast<float>(k) / 3;
            float x = d.startX + (d.restX - d.startX) * (1 - std::pow(1 - static_cast<float>(k) / 3, 3.0f));
            float pan = std::clamp((x - 160) / 160, -1.0f, 1.0f);
            cues_.cues.push_back({at, 1.0f - 0.25f * static_cast<float>(k - 1), pan, 0});
            if (k == 1) cues_.cues.push_back({at, 0.6f, pan, 1});
        }
        if (d.tipEnd >= 0) cues_.cues.push_back({d.tipEnd, 0.7f, (d.restX - 160) / 160, 0});
    }
    if (roll_.golden) {
        float settle = static_cast<float>(settleTime_);
        cues_.cues.push_back({settle + 0.2f, 0.8f, 0, 3});
        cues_.cues.push_back({settle + 0.6f, 0.9f, 0, 4});
        cues_.cues.push_back({settle + 0.8f, 0.7f, 0, 5});
    }
    // The cues were added die by die, so their times are out of order. The stable sort keeps a
    // clack ahead of the thump that shares its time.
    std::stable_sort(cues_.cues.begin(), cues_.cues.end(),
                     [](const tIntroCue& a, const tIntroCue& b) { return a.time < b.time; });
}

tStudioIntro::~tStudioIntro() = default;

void tStudioIntro::TakeSting(std::unique_ptr<tSound> sting, double time) {
    sting_ = std::move(sting);
    SetSting(sting_.get(), time);
}

void tStudioIntro::Position(int32_t die, double time, float& x, float& y) const {
    const tDieThrow& d = throws_[static_cast<size_t>(die)];
    float u = std::clamp(static_cast<float>(time) / d.stopTime, 0.0f, 1.0f);
    float ease = 1 - std::pow(1 - u, 3.0f);
    x = d.startX + (d.restX - d.startX) * ease;
    // y grows downwards, so the hop is subtracted. The squared factor shrinks each bounce: with a
    // hop of 36 the die is lifted by 25, 9 and 1 pixels in the middle of the three bounces.
    y = d.startY + (d.restY - d.startY) * ease - d.hop * std::fabs(std::sin(3 * 3.14159265f * u)) * (1 - u) * (1 - u);
}

void tStudioIntro::Orientation(int32_t die, double time, float m[9]) const {
    const tDieThrow& d = throws_[static_cast<size_t>(die)];
    int32_t face = die == 0 ? roll_.die1 : roll_.die2;
    float rest[9], turn[9];
    // The resting pose comes first: the rolled face to the viewer, then a small turn in the screen
    // plane that leaves it facing there.
    FaceToViewer(face, rest);
    AxisTurn(0, 0, 1, d.restTurn, turn);
    Multiply(turn, rest, rest);
    float u = std::clamp(static_cast<float>(time) / d.stopTime, 0.0f, 1.0f);
    // The share of the spin still to go, zero at the stop, so the tumble ends exactly in the
    // resting pose. Halfway k is 0.25, and a spinX of 2 then has half a turn left.
    float k = (1 - u) * (1 - u);
    float tumble[9], a[9];
    AxisTurn(1, 0, 0, d.spinX * kTwoPi * k, tumble);
    AxisTurn(0, 1, 0, d.spinY * kTwoPi * k, a);
    Multiply(a, tumble, tumble);
    AxisTurn(0, 0, 1, d.spinZ * kTwoPi * k, a);
    Multiply(a, tumble, tumble);
    Multiply(tumble, rest, m);
    if (d.tipStart >= 0 && time > d.tipStart) {
        // Rolls about the edge between the face up and the face it tips to.
        float p = std::clamp(static_cast<float>((time - d.tipStart) / (d.tipEnd - d.tipStart)), 0.0f, 1.0f);
        float n[3];
        // At rest a neighbouring face points sideways, in the screen plane. The axis at right
        // angles to it there is (y, -x), and a quarter turn about it brings that face to +z. The
        // length test avoids dividing by zero.
        FaceNormal(roll_.tipFace, n);
        Apply(rest, n, n);
        float ax = n[1], ay = -n[0], len = std::sqrt(ax * ax + ay * ay);
        if (len > 0) {
            AxisTurn(ax / len, ay / len, 0, kHalfPi * p, a);
            Multiply(a, m, m);
        }
    }
}

int32_t tStudioIntro::FaceShown(int32_t die, double time) const {
    float m[9];
    Orientation(die, time, m);
    int32_t best = 1;
    float bestZ = -2;
    for (int32_t f = 1; f <= 6; f++) {
        float n[3];
        FaceNormal(f, n);
        Apply(m, n, n);
        if (n[2] > bestZ) {
            bestZ = n[2];
            best = f;
        }
    }
    return best;
}

void tStudioIntro::Draw(tScreen& screen, double time) const {
    tDrawContext c;
    screen.GetSurface(c, dmCopy);
    int32_t w = c.clip.w > 0 ? c.clip.w : 320;
    int32_t h = c.clip.h > 0 ? c.clip.h : 240;
    float sx = static_cast<float>(w) / 320, sy = static_cast<float>(h) / 240;

    // The felt: bands darkening towards the top and the bottom.
    for (int32_t y = 0; y < h; y += 8) {
        float mid = std::fabs(static_cast<float>(y) + 4 - static_cast<float>(h) / 2) / (static_cast<float>(h) / 2);
        float shade = 1 - 0.45f * mid * mid;
        FillRect(c, {0, y, w, std::min(8, h - y)},
                 MakeRGBA(static_cast<int32_t>(22 * shade), static_cast<int32_t>(96 * shade), static_cast<int32_t>(58 * shade)));
    }

    // The dice, the one nearer the bottom last.
    float px[2], py[2];
    for (int32_t i = 0; i < 2; i++) Position(i, time, px[i], py[i]);
    int32_t order[2] = {0, 1};
    if (py[0] > py[1]) std::swap(order[0], order[1]);
    float tilt[9];
    AxisTurn(1, 0, 0, kViewTilt, tilt);
    RGBA body = roll_.golden ? MakeRGBA(236, 192, 64) : MakeRGBA(244, 240, 226);
    for (int32_t i : order) {
        float m[9];
        Orientation(i, time, m);
        Multiply(tilt, m, m);
        float half = kDieHalf * sx;
        auto project = [&](const float p[3]) {
            float q[3];
            Apply(m, p, q);
            // Depth is dropped, so there is no perspective, and y is turned over since the screen
            // counts downwards. The die's size follows sx in both directions and stays square when
            // sx and sy differ.
            return V2D{px[i] * sx + q[0] * half, py[i] * sy - q[1] * half};
        };
        // The shadow on the felt.
        FillDisc(c, {static_cast<int32_t>(px[i] * sx + 3), static_cast<int32_t>(py[i] * sy + half * 0.9f)},
                 static_cast<int32_t>(half), MakeRGBA(12, 52, 32));
        int32_t frontFace = 1;
        float frontZ = -2;
        for (int32_t f = 1; f <= 6; f++) {
            float n[3], u[3], v[3], nz[3];
            FaceNormal(f, n);
            Apply(m, n, nz);
            // Faces turned away or nearly edge-on are skipped. A cube is convex, so those left do
            // not cover each other and can be drawn in number order.
            if (nz[2] <= 0.02f) continue;
            if (nz[2] > frontZ) frontZ = nz[2], frontFace = f;
            FaceAxes(n, u, v);
            V2D corner[4];
            const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int k = 0; k < 4; k++) {
                float p[3] = {n[0] + signs[k][0] * u[0] + signs[k][1] * v[0], n[1] + signs[k][0] * u[1] + signs[k][1] * v[1],
                              n[2] + signs[k][0] * u[2] + signs[k][1] * v[2]};
                corner[k] = project(p);
            }
            // Full light straight on, about half near the edge, with up to 0.15 more for a face
            // that looks upwards. The sum can pass 1, hence the caps at 255.
            float light = 0.5f + 0.5f * nz[2] + 0.15f * std::max(0.0f, nz[1]);
            RGBA face = MakeRGBA(std::min(255, static_cast<int32_t>(body.r * light)),
                                 std::min(255, static_cast<int32_t>(body.g * light)),
                                 std::min(255, static_cast<int32_t>(body.b * light)));
            FillTriangle(c, corner[0], corner[1], corner[2], face);
            FillTriangle(c, corner[0], corner[2], corner[3], face);
            float pu[6], pv[6];
            int32_t pips = Pips(f, pu, pv);
            RGBA ink = f == 1 ? MakeRGBA(190, 30, 40) : MakeRGBA(28, 28, 36);
            int32_t radius = std::max(1, static_cast<int32_t>(std::lround(2.2f * sx * nz[2])));
            for (int32_t k = 0; k < pips; k++) {
                float p[3] = {n[0] + pu[k] * u[0] + pv[k] * v[0], n[1] + pu[k] * u[1] + pv[k] * v[1],
                              n[2] + pu[k] * u[2] + pv[k] * v[2]};
                V2D q = project(p);
                FillDisc(c, {static_cast<int32_t>(q.x), static_cast<int32_t>(q.y)}, radius, ink);
            }
        }
        // The four edges of the face turned most towards the viewer.
        float n[3], u[3], v[3];
        FaceNormal(frontFace, n);
        FaceAxes(n, u, v);
        const float signs[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
        for (int k = 0; k < 4; k++) {
            float a[3], b[3];
            for (int j = 0; j < 3; j++) {
                a[j] = n[j] + signs[k][0] * u[j] + signs[k][1] * v[j];
                b[j] = n[j] + signs[k + 1][0] * u[j] + signs[k + 1][1] * v[j];
            }
            V2D pa = project(a), pb = project(b);
            DrawLine(c, {static_cast<int32_t>(pa.x), static_cast<int32_t>(pa.y)},
                     {static_cast<int32_t>(pb.x), static_cast<int32_t>(pb.y)}, MakeRGBA(120, 112, 96));
        }
    }

    // The reading, then the caption typed out at 70 characters a second.
    if (font_ && time >= settleTime_) {
        double since = time - settleTime_;
        RGBA gold = MakeRGBA(255, 220, 90), white = MakeRGBA(235, 235, 245);
        DrawTextCentred(c, *font_, gold, "VREL " + roll_.reading, 0, static_cast<int32_t>(150 * sy), w);
        std::string lines[2] = {roll_.line1, roll_.line2};
        double typed = since * 70;
        for (int32_t l = 0; l < roll_.lineCount; l++) {
            size_t shown = static_cast<size_t>(std::clamp(typed, 0.0, static_cast<double>(lines[l].size())));
            // What is left for the next line, less a pause worth 8.4 characters. Below zero the
            // clamp shows nothing and the loop ends, so the golden roll's second line waits for 12
            // + 8.4 characters, about 0.29 seconds.
            typed -= static_cast<double>(lines[l].size()) + 0.12 * 70;
            if (shown == 0) break;
            std::string text = UntaggedText(lines[l].substr(0, shown));
            int32_t y = static_cast<int32_t>(168 * sy) + l * 12;
            // Measured on the whole line, so the text grows from a fixed left edge instead of
            // sliding as it is typed.
            tRect extent = TextExtent(font_, UntaggedText(lines[l]));
            DrawTextShadowed(c, *font_, white, text, (w - extent.w) / 2, y);
        }
    }

    // The first moments under a black veil that fades out.
    if (time < 0.18) {
        tDrawContext veil = CopyDrawContext(c, dmBlend);
        // Falls from 255 at the start to 127 at 0.09 seconds. The veil is drawn last so that it
        // covers the felt and the dice.
        int32_t alpha = static_cast<int32_t>((1 - time / 0.18) * 255);
        FillRect(veil, {0, 0, w, h}, MakeRGBA(0, 0, 0, std::clamp(alpha, 0, 255)));
    }
}

std::unique_ptr<tStudioIntro> StartStudioIntro() {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, weekday = 0;
    GetDate(year, month, day, weekday);
    uint32_t fileTime = 0;
    pc::dos::FindData f;
    // The program's own file gives the time stamp; if it is not found, fileTime stays 0 and the
    // date alone varies the seed.
    if (pc::dos::FindFirst(pc::ParamStr(0), 0, f) == 0) {
        fileTime = static_cast<uint32_t>(f.date) << 16 | f.time;
        pc::dos::FindClose(f);
    }
    tIntroRandom dayRandom(IntroDaySeed(year, month, day, fileTime));
    tIntroRandom timeRandom(static_cast<uint32_t>(static_cast<int64_t>(GetSec() * 1000)));
    tRoll roll;
    RollDice(dayRandom, timeRandom, QuorvexConfig.roll, roll);
    InfoF("splash: the roll is %d,%d: VREL%s, %s", {roll.die1, roll.die2, roll.reading, roll.line1});
    // The time stream goes on into the constructor, so the throw is drawn from where RollDice left
    // it.
    auto intro = std::make_unique<tStudioIntro>(roll, &SmallFaceFont(), timeRandom);
    // Just the readings 56 and 51 look for a sound of their own, "intro56" or "intro51"; when the
    // file is missing the intro runs without it.
    std::string sting = "intro" + roll.reading;
    if ((roll.reading == "56" || roll.reading == "51") && FileExists(SoundPath(sting)))
        intro->TakeSting(LoadSound(sting), 0.2);
    return intro;
}
