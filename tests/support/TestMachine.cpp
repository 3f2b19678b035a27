// TestMachine: the recording host and the machine reset for tests.
#include "support/TestMachine.h"

#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "devices/interrupts.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "recompiler/Recompiler.h"

// Gives each test a freshly reset machine whose host callbacks write into the shared hostRecord. A
// test resets, maps an image, pokes words and executes them, then compares the state captured by
// runPoint. The PrintTo overloads make a failed comparison readable.
HostRecord hostRecord;

namespace {
void recordMessage(std::string_view t) { hostRecord.messages.emplace_back(t); }
void recordError(std::string_view t) { hostRecord.errors.emplace_back(t); }
void recordStatus(std::string_view t) { hostRecord.statusTexts.emplace_back(t); }
std::uint32_t recordedTicks() {
    // The index stops at the last entry, so ticks {5, 9} yield 5, 9, 9; the list must hold at
    // least one value.
    const std::size_t i = std::min(hostRecord.tickCalls, hostRecord.ticks.size() - 1);
    ++hostRecord.tickCalls;
    return hostRecord.ticks[i];
}
void recordSynchronize(void (*call)()) {
    ++hostRecord.synchronizeCalls;
    // Runs at once on the calling thread, so no queue or second thread is needed.
    call();
}
}  // namespace

void resetMachine() {
    // Emptied before the host is installed and the modules reset, so anything they report lands in
    // the new record.
    hostRecord = HostRecord{};
    host::install({recordMessage, recordError, recordStatus, recordedTicks, recordSynchronize});
    r4300i::resetForTest();
    intr::resetForTest();
    mem::resetForTest();
    rom::resetForTest();
    loop::resetForTest();
    engine::resetForTest();
    framebuffer::resetForTest();
    recompiler::resetForTest();
}

void mapTestImage(std::size_t imageBytes) {
    romStream.clear();
    romStream.setSize(imageBytes);
    // Built after the sizing, because the table is given the stream's current pointer and size.
    buildPageTable(romStream.memory(), romStream.size());
}

void execute(std::uint32_t word) {
    dispatch(word);
    gpr[0].lo = 0;
    pc += 4;
}

void PrintTo(const CpuState& s, std::ostream* os) {
    // std::hex stays set on a stream, so the flags are restored at the end to keep later numbers
    // decimal.
    const auto flags = os->flags();
    *os << std::hex << "pc " << s.pc << " hi " << s.hi << " lo " << s.lo;
    for (int i = 0; i < 32; ++i)
        *os << " r" << std::dec << i << std::hex << '=' << s.gpr[i].hi << ':' << s.gpr[i].lo;
    for (int i = 0; i < 32; ++i)
        *os << " f" << std::dec << i << std::hex << '=' << s.fgr[i].hi << ':' << s.fgr[i].lo;
    for (int i = 0; i < 32; ++i) *os << " c" << std::dec << i << std::hex << '=' << s.cop0[i];
    os->flags(flags);
}

void PrintTo(const LoopCounters& c, std::ostream* os) {
    *os << "frame count " << c.frameInstrCount << " earlier frames " << c.earlierFramesCount
        << " ticks " << c.ticks;
}

std::uint64_t countOf(const LoopCounters& c) {
    // A negative frame count adds nothing: 1000 earlier and -5 now give 1000, where a bare cast to
    // unsigned would wrap.
    return c.earlierFramesCount + static_cast<std::uint64_t>(std::max(c.frameInstrCount, 0));
}

std::uint64_t RunPoint::count() const { return countOf(counters); }

RunPoint runPoint() { return {captureCpuState(), loopCounters()}; }

void PrintTo(const RunPoint& p, std::ostream* os) {
    PrintTo(p.counters, os);
    *os << ' ';
    PrintTo(p.cpu, os);
}

void pokeWords(std::uint32_t address, const std::vector<std::uint32_t>& words) {
    for (std::uint32_t w : words) {
        storeWord(address, w);
        address += 4;
    }
}
