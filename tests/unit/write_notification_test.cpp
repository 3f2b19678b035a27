// The write notification: every store instruction and every transfer announces the bytes it
// wrote, at an address that translates to them, and nothing else announces anything.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "devices/PowerOn.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
struct Write {
    std::uint32_t address, length;
    bool operator==(const Write&) const = default;
};
void PrintTo(const Write& w, std::ostream* os) {
    *os << std::hex << w.address << '+' << std::dec << w.length;
}
std::vector<Write> writes;
void recordWrite(std::uint32_t address, std::uint32_t length) {
    writes.push_back({address, length});
}

class WriteNotificationTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        writes.clear();
        listening_.emplace(recordWrite);
    }
    void TearDown() override { listening_.reset(); }

  private:
    std::optional<WriteListenerScope> listening_;
};

constexpr std::uint32_t kBase = 1, kValue = 2;
std::uint32_t store(std::uint32_t op, std::uint32_t offset) {
    return enc::i(op, kBase, kValue, offset);
}

TEST_F(WriteNotificationTest, EveryStoreAnnouncesTheBytesItWrote) {
    const struct {
        const char* name;
        std::uint32_t word, base;
        Write want;
    } rows[] = {
        {"SB", store(40, 3), 0x80001000, {0x80001003, 1}},
        {"SH unaligned", store(41, 3), 0x80001000, {0x80001002, 2}},
        {"SW to kseg0, by its physical address", store(43, 6), 0x80001000, {0x00001004, 4}},
        {"SW above 512 MiB", store(43, 0), 0xC0002000, {0x00002000, 4}},
        {"SWL", store(42, 1), 0x80001000, {0x80001000, 4}},
        {"SWR", store(46, 6), 0x80001000, {0x80001004, 4}},
        {"SD", store(63, 12), 0x80001000, {0x80001008, 8}},
        {"SWC1", enc::i(57, kBase, 4, 0), 0xA0003000, {0x00003000, 4}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writes.clear();
        gpr[kBase].lo = row.base;
        gpr[kValue].lo = 0x11223344;
        fgr[4].lo = 0x11223344;
        execute(row.word);
        ASSERT_EQ(writes, std::vector<Write>{row.want});
        // The host words that hold the announced bytes, reached through the page table, hold
        // what was stored (memory was all zero, no byte of the value is).
        const std::uint8_t* words = translate(row.want.address & ~3u);
        const std::uint32_t span = (row.want.address & 3) + row.want.length;
        EXPECT_LT(std::count(words, words + span, 0), span);
        std::fill(rdram, rdram + 0x4000, 0);
    }
}

TEST_F(WriteNotificationTest, LoadsAndDeviceRegistersThatDropTheValueAnnounceNothing) {
    gpr[kBase].lo = 0x80001000;
    execute(enc::i(35, kBase, kValue, 0));  // LW
    execute(enc::i(32, kBase, kValue, 0));  // LB
    gpr[kBase].lo = 0xA0000000 | pi::kBase;
    execute(store(43, pi::kStatus));  // SW to PI status: acknowledges, stores nothing
    EXPECT_TRUE(writes.empty());
}

TEST_F(WriteNotificationTest, TransfersAnnounceWhatTheyCopied) {
    gpr[kBase].lo = 0xA0000000 | pi::kBase;
    gpr[kValue].lo = 0x00200000;
    execute(store(43, pi::kDramAddress));
    gpr[kValue].lo = 0x10000000;
    execute(store(43, pi::kCartAddress));
    gpr[kValue].lo = 0xFFF;
    writes.clear();
    execute(store(43, pi::kWriteLength));
    // The register store, then the 0x1000 bytes in rdram.
    EXPECT_EQ(writes,
              (std::vector<Write>{{pi::kBase + pi::kWriteLength, 4}, {0x00200000, 0x1000}}));

    // A transfer clipped at the end of rdram announces only what it copied.
    gpr[kBase].lo = 0xA0000000 | si::kBase;
    gpr[kValue].lo = mem::kRdramSize - 16;
    execute(store(43, si::kDramAddress));
    writes.clear();
    execute(store(43, si::kPifReadAddress));
    EXPECT_EQ(writes, (std::vector<Write>{{si::kBase + si::kPifReadAddress, 4},
                                          {mem::kRdramSize - 16, 16}}));
    writes.clear();
    execute(store(43, si::kPifWriteAddress));
    EXPECT_EQ(writes, (std::vector<Write>{{si::kBase + si::kPifWriteAddress, 4},
                                          {mem::kPifBase + mem::kPifRamOffset, 16}}));
    EXPECT_EQ(translate(mem::kPifBase + mem::kPifRamOffset), pifRam);
}

TEST_F(WriteNotificationTest, PowerOnAnnouncesTheBootCopy) {
    powerOnReset();
    EXPECT_EQ(writes, (std::vector<Write>{{mem::kSpMemBase, 0xFFFF}}));
}
// Translated stores write most words straight into memory; with another listener beside the
// engine's they must announce every store exactly as the interpreter does.
TEST_F(WriteNotificationTest, TranslatedStoresAnnounceWhatInterpretedOnesDo) {
    constexpr std::uint32_t kStart = 0x80002000;
    const std::vector<std::uint32_t> loop = {
        store(40, 3),                 // sb
        store(41, 6),                 // sh
        store(43, 8),                 // sw
        enc::i(9, kBase, kBase, 16),  // addiu r1, r1, 16
        enc::j(2, kStart >> 2),       // j start
        store(43, 0x20),              // sw in the delay slot
    };
    std::vector<Write> seen[2];
    for (const Engine engine : {Engine::kInterpreter, Engine::kRecompiler}) {
        resetMachine();
        mapTestImage();
        const WriteListenerScope listening(recordWrite);
        startEmulation();
        pokeWords(kStart, loop);
        gpr[kBase].lo = 0x80010000;
        gpr[kValue].lo = 0x11223344;
        pc = kStart;
        writes.clear();
        setEngine(engine);
        loopControl.instructionLimit = 600;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        setEngine(defaultEngine());
        seen[engine == Engine::kRecompiler] = writes;
    }
    EXPECT_EQ(seen[0].size(), 400u);
    EXPECT_EQ(seen[1], seen[0]);
}
}  // namespace
