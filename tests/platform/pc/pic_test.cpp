// The interrupt controllers: the 8259A transitions by one table, and delivery through the
// protected-mode vectors under the one interrupt lock, from other threads too.
#include "platform/pc/pic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/pc/dpmi.h"
#include "platform/pc/irqlock.h"
#include "platform/pc/machine.h"
#include "platform/pc/ports.h"
#include "support/testmachine.h"

using testing_support::TestMachine;

namespace {

// Checks the interrupt controllers as a pure state machine and then as part of a machine. The
// table feeds port writes, raised lines and acknowledges to one chip and compares its registers.
// The delivery tests install handlers in protected-mode vectors, open lines in the mask and raise
// them, sometimes from a second thread. The handlers leave their traces in shared globals, which
// the fixture clears before each test. The last test checks that the clock stops at its listeners'
// events.
struct PicOp {
    char kind;  // c: command port, d: data port, r: raise a line, a: acknowledge what is pending
    uint8_t value;
};

struct PicCase {
    const char* name;
    std::vector<PicOp> ops;
    uint8_t irr, isr, imr, base;
    int pending;
};

// ICW1 with ICW4, base 08h, cascade on 2, 8086 mode; then the mask.
const std::vector<PicOp> kInit = {{'c', 0x11}, {'d', 0x08}, {'d', 0x04}, {'d', 0x01}};

// Puts the four initialisation bytes in front. Rows that test the initialisation itself write
// their own sequence instead.
std::vector<PicOp> Init(std::vector<PicOp> more) {
    std::vector<PicOp> ops = kInit;
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
}

TEST(Pic8259, TransitionTable) {
    const PicCase cases[] = {
        {"initialised, all open", Init({}), 0x00, 0x00, 0x00, 0x08, -1},
        {"a request waits in IRR", Init({{'r', 3}}), 0x08, 0x00, 0x00, 0x08, 3},
        {"masked request stays latched", Init({{'d', 0x08}, {'r', 3}}), 0x08, 0x00, 0x08, 0x08, -1},
        {"unmasking lets it through", Init({{'d', 0x08}, {'r', 3}, {'d', 0x00}}), 0x08, 0x00, 0x00, 0x08, 3},
        {"acknowledge moves it in service", Init({{'r', 3}, {'a', 0}}), 0x00, 0x08, 0x00, 0x08, -1},
        {"lower line waits behind one in service", Init({{'r', 3}, {'a', 0}, {'r', 5}}), 0x20, 0x08, 0x00, 0x08,
         -1},
        {"higher line passes one in service", Init({{'r', 3}, {'a', 0}, {'r', 1}}), 0x02, 0x08, 0x00, 0x08, 1},
        {"non-specific EOI frees the highest", Init({{'r', 3}, {'a', 0}, {'r', 1}, {'a', 0}, {'c', 0x20}}), 0x00,
         0x08, 0x00, 0x08, -1},
        {"specific EOI frees its line", Init({{'r', 3}, {'a', 0}, {'r', 5}, {'c', 0x63}}), 0x20, 0x00, 0x00, 0x08,
         5},
        {"two requests: line 0 first", Init({{'r', 6}, {'r', 0}}), 0x41, 0x00, 0x00, 0x08, 0},
        {"a second edge while latched is one request", Init({{'r', 4}, {'r', 4}, {'a', 0}}), 0x00, 0x10, 0x00,
         0x08, -1},
        {"automatic EOI leaves nothing in service",
         {{'c', 0x11}, {'d', 0x70}, {'d', 0x02}, {'d', 0x03}, {'r', 2}, {'a', 0}}, 0x00, 0x00, 0x00, 0x70, -1},
        {"vector base keeps its low bits clear", {{'c', 0x11}, {'d', 0x7F}, {'d', 0x02}, {'d', 0x01}}, 0x00, 0x00,
         0x00, 0x78, -1},
        {"single chip without ICW4 skips ICW3", {{'c', 0x12}, {'d', 0x20}, {'d', 0x5A}}, 0x00, 0x00, 0x5A, 0x20,
         -1},
        {"nothing is taken mid-initialisation", {{'c', 0x11}, {'d', 0x08}, {'r', 1}}, 0x02, 0x00, 0x00, 0x08, -1},
        {"ICW1 clears mask and requests", Init({{'d', 0xFF}, {'r', 1}, {'c', 0x11}}), 0x00, 0x00, 0x00, 0x08, -1},
    };
    for (const PicCase& c : cases) {
        pc::PicState s;
        for (const PicOp& op : c.ops) {
            switch (op.kind) {
                case 'c': s = pc::PicWrite(s, true, op.value); break;
                case 'd': s = pc::PicWrite(s, false, op.value); break;
                case 'r': s = pc::PicRaise(s, op.value); break;
                case 'a': {
                    int line = pc::PicPending(s);
                    ASSERT_GE(line, 0) << c.name;
                    s = pc::PicAcknowledge(s, static_cast<uint8_t>(line));
                    break;
                }
            }
        }
        EXPECT_EQ(s.irr, c.irr) << c.name;
        EXPECT_EQ(s.isr, c.isr) << c.name;
        EXPECT_EQ(s.imr, c.imr) << c.name;
        EXPECT_EQ(s.vectorBase, c.base) << c.name;
        EXPECT_EQ(pc::PicPending(s), c.pending) << c.name;
    }
}

TEST(Pic8259, ReadsRequestOrServiceRegisterAsOcw3Asks) {
    pc::PicState s;
    for (const PicOp& op : kInit) s = pc::PicWrite(s, op.kind == 'c', op.value);
    s = pc::PicRaise(pc::PicRaise(s, 1), 4);
    s = pc::PicAcknowledge(s, 1);
    EXPECT_EQ(pc::PicRead(s, true), 0x10);  // IRR after initialisation
    // The choice of register lasts until another command changes it, so the reads themselves need
    // no argument.
    s = pc::PicWrite(s, true, 0x0B);
    EXPECT_EQ(pc::PicRead(s, true), 0x02);  // ISR
    s = pc::PicWrite(s, true, 0x0A);
    EXPECT_EQ(pc::PicRead(s, true), 0x10);
    s = pc::PicWrite(s, false, 0xA5);
    // The data port gives the mask whichever register the command port is set to.
    EXPECT_EQ(pc::PicRead(s, false), 0xA5);
}

// ---- delivery on a machine ----

std::atomic<int> gCalls{0};
std::vector<int> gOrder;

// The trace is written before the EOI because that port write can let the next waiting request in
// at once.
void Irq5Handler() {
    gCalls++;
    gOrder.push_back(5);
    pc::OutB(pc::kPicMasterCommand, pc::kPicEoi);
}

void Irq3Handler() {
    gOrder.push_back(3);
    pc::OutB(pc::kPicMasterCommand, pc::kPicEoi);
}

// A slave line is in service on both chips, so both need an EOI. Leaving out the master's would
// keep the cascade line blocked.
void Irq10Handler() {
    gCalls++;
    pc::OutB(pc::kPicSlaveCommand, pc::kPicEoi);
    pc::OutB(pc::kPicMasterCommand, pc::kPicEoi);
}

// Leaves its line in service on purpose, for the test of a missing EOI.
void Irq7NoEoi() { gOrder.push_back(7); }

void OpenLine(uint8_t irq) {
    if (irq < 8) {
        // Clears one mask bit and keeps the others. A request already latched on that line is
        // delivered during this write.
        pc::OutB(pc::kPicMasterData, pc::InB(pc::kPicMasterData) & ~(1u << irq));
    } else {
        pc::OutB(pc::kPicSlaveData, pc::InB(pc::kPicSlaveData) & ~(1u << (irq - 8)));
        // A slave request reaches the processor through the master's cascade line, so that one has
        // to be open as well.
        pc::OutB(pc::kPicMasterData, pc::InB(pc::kPicMasterData) & ~(1u << pc::kCascadeLine));
    }
}

// Gives each test a new machine, so masks, vectors and lines in service do not carry over.
class PicDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls = 0;
        gOrder.clear();
    }
    TestMachine tm;
};

TEST_F(PicDelivery, BiosSetUpAndUnclaimedLines) {
    // These are copies taken now. The later checks ask the machine again to see the current state.
    pc::PicState master = tm.machine().pic().Master(), slave = tm.machine().pic().Slave();
    EXPECT_EQ(master.vectorBase, 0x08);
    EXPECT_EQ(slave.vectorBase, 0x70);
    EXPECT_EQ(pc::InB(pc::kPicMasterData), 0xF8);
    EXPECT_EQ(pc::InB(pc::kPicSlaveData), 0xFF);
    // An open line nobody claimed is acknowledged by the BIOS and does not block the others.
    OpenLine(6);
    pc::RaiseIrq(6);
    EXPECT_EQ(tm.machine().pic().Master().isr, 0);
    OpenLine(11);
    pc::RaiseIrq(11);
    EXPECT_EQ(tm.machine().pic().Slave().isr, 0);
    EXPECT_EQ(tm.machine().pic().Master().isr, 0);
}

TEST_F(PicDelivery, MaskedAndInterruptsOffRequestsWaitTheirTurn) {
    pc::dpmi::SetProtectedModeVector(0x0D, Irq5Handler);
    EXPECT_EQ(pc::dpmi::GetProtectedModeVector(0x0D), &Irq5Handler);
    pc::RaiseIrq(5);  // masked by the BIOS
    EXPECT_EQ(gCalls, 0);
    OpenLine(5);  // the latched request goes in as soon as the mask opens
    EXPECT_EQ(gCalls, 1);
    {
        pc::InterruptsOff off;
        pc::RaiseIrq(5);
        {
            // The end of the inner section must not turn interrupts on while the outer one lasts,
            // so the count is still 1 after it.
            pc::InterruptsOff inner;
        }
        EXPECT_EQ(gCalls, 1);
    }
    // The request latched inside the section is delivered when the outer guard ends.
    EXPECT_EQ(gCalls, 2);
}

TEST_F(PicDelivery, PriorityAndAMissingEndOfInterrupt) {
    pc::dpmi::SetProtectedModeVector(0x0D, Irq5Handler);
    pc::dpmi::SetProtectedModeVector(0x0B, Irq3Handler);
    pc::dpmi::SetProtectedModeVector(0x0F, Irq7NoEoi);
    OpenLine(3);
    OpenLine(5);
    OpenLine(7);
    {
        pc::InterruptsOff off;
        // Raised from the lowest priority to the highest, so that an order by arrival would give
        // 7, 5, 3.
        pc::RaiseIrq(7);
        pc::RaiseIrq(5);
        pc::RaiseIrq(3);
    }
    EXPECT_EQ(gOrder, (std::vector<int>{3, 5, 7}));
    // IRQ 7 never said EOI: it stays in service and blocks itself, not the lines above it.
    pc::RaiseIrq(7);
    pc::RaiseIrq(5);
    EXPECT_EQ(gOrder, (std::vector<int>{3, 5, 7, 5}));
    pc::OutB(pc::kPicMasterCommand, 0x67);
    EXPECT_EQ(gOrder, (std::vector<int>{3, 5, 7, 5, 7}));
}

TEST_F(PicDelivery, SlaveLinesComeThroughTheCascade) {
    pc::dpmi::SetProtectedModeVector(0x72, Irq10Handler);
    OpenLine(10);
    pc::RaiseIrq(10);
    EXPECT_EQ(gCalls, 1);
    // Both in-service registers are empty because the handler ended the interrupt on both chips.
    EXPECT_EQ(tm.machine().pic().Master().isr, 0);
    EXPECT_EQ(tm.machine().pic().Slave().isr, 0);
}

// A device on another thread (a sound card) raises its IRQ while the main code keeps two
// values equal inside "interrupts off" sections; the handler must never see them apart.
uint64_t gShared[2];
std::atomic<int> gTorn{0};

void CheckingHandler() {
    if (gShared[0] != gShared[1]) gTorn++;
    // Makes the pair equal again, so one torn update is not counted again by the following
    // interrupts.
    gShared[1] = gShared[0];
    gCalls++;
    pc::OutB(pc::kPicMasterCommand, pc::kPicEoi);
}

TEST_F(PicDelivery, NoTornStateUnderRaisesFromAnotherThread) {
    pc::dpmi::SetProtectedModeVector(0x0D, CheckingHandler);
    OpenLine(5);
    gShared[0] = gShared[1] = 0;
    gTorn = 0;
    constexpr int kRaises = 20000;
    // Holds the device thread until the main loop is about to start, so that the two really
    // overlap.
    std::atomic<bool> go{false};
    std::thread device([&] {
        while (!go) {
        }
        for (int i = 0; i < kRaises; i++) pc::RaiseIrq(5);
    });
    go = true;
    for (int i = 0; i < 200000; i++) {
        // The guard is taken anew on each pass, which leaves a gap between passes for the
        // interrupts. Both writes have to be under the same guard, or a handler could see the pair
        // between them.
        pc::InterruptsOff off;
        gShared[0]++;
        gShared[1] = gShared[0];
    }
    // The counters are compared after the join, when no more raises can come.
    device.join();
    EXPECT_EQ(gTorn, 0);
    // Every edge came while the line was free: none was merged into another.
    EXPECT_EQ(gCalls, kRaises);
}

// ---- the clock stops at the listeners' events ----

class Recorder : public pc::ClockListener {
public:
    // Events that are due have to be removed here. Otherwise the listener would go on naming a
    // time already past as its next event.
    void TimeMoved(uint64_t nowNs) override {
        seen.push_back(nowNs);
        while (!events.empty() && events.front() <= nowNs) events.erase(events.begin());
    }
    // The largest value stands for no event at all.
    uint64_t NextEventNs() const override { return events.empty() ? UINT64_MAX : events.front(); }
    std::vector<uint64_t> events, seen;
};

TEST(Clock, AdvanceStopsAtEveryListenerEvent) {
    pc::Clock clock(pc::ClockMode::manual);
    Recorder r;
    // 700 is listed twice, and both entries must be served by one stop.
    r.events = {300, 700, 700, 2500};
    clock.AddListener(&r);
    clock.Advance(1000);
    // The clock stops at 300 and 700 and then at the end of the advance, 1000. The event at 2500
    // lies beyond it.
    EXPECT_EQ(r.seen, (std::vector<uint64_t>{300, 700, 1000}));
    clock.RemoveListener(&r);
    clock.Advance(5000);
    // Once removed, the listener hears nothing more, although the clock passes its event at 2500
    // on the way to 6000.
    EXPECT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(clock.PeekNs(), 6000u);
}

}  // namespace
