// EngineComparison: runs under both engines and their difference.
#include "support/EngineComparison.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "memory/memory.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"

// Runs a program on a machine set up from scratch, gathers what it left behind, and turns two such
// results into readable text. runUnder puts the code words in before calling the program's setUp,
// then sets the entry, engine and limit before the run starts. The results are copied into an
// EngineEnd, because the next runUnder resets the machine they came from. engineDifference works
// from two of these copies, so both runs must be over before it is called.
EngineEnd runUnder(Engine engine, const EngineProgram& program) {
    resetMachine();
    mapTestImage();
    startEmulation();
    for (const PlacedWords& p : program.code) pokeWords(p.address, p.words);
    if (program.setUp) program.setUp();
    pc = program.entry;
    // Read before and after the run, so that only the blocks this run translated are counted.
    const std::uint64_t translatedBefore = recompiler::blocksTranslated();
    setEngine(engine);
    loopControl.instructionLimit = program.limit;
    EngineEnd end;
    end.stop = runEmulation();
    setEngine(defaultEngine());
    end.cpu = captureCpuState();
    end.counters = loopCounters();
    // The cap keeps a larger rdramCompared from reading past the end of rdram.
    end.rdram.assign(rdram, rdram + std::min(program.rdramCompared, mem::kRdramSize));
    end.messages = hostRecord.messages;
    end.blocksTranslated = recompiler::blocksTranslated() - translatedBefore;
    return end;
}

std::string engineDifference(const EngineEnd& interpreter, const EngineEnd& recompiler) {
    // blocksTranslated is left out on purpose of equality: two ends that differ only in it still
    // count as equal.
    if (interpreter.cpu == recompiler.cpu && interpreter.counters == recompiler.counters &&
        interpreter.stop == recompiler.stop && interpreter.rdram == recompiler.rdram &&
        interpreter.messages == recompiler.messages) {
        return "";
    }
    std::ostringstream out;
    // cpuStateText names every field on a line of its own: the lines that differ say it all.
    std::istringstream a(cpuStateText(interpreter.cpu)), b(cpuStateText(recompiler.cpu));
    std::string la, lb;
    while (std::getline(a, la) && std::getline(b, lb)) {
        if (la != lb) out << la << "  /  " << lb << '\n';
    }
    // The counts, compared on their own: CpuState leaves them to the loop.
    const LoopCounters& ci = interpreter.counters;
    const LoopCounters& cr = recompiler.counters;
    if (ci.frameInstrCount != cr.frameInstrCount)
        out << "frame count " << ci.frameInstrCount << " / " << cr.frameInstrCount << '\n';
    if (ci.earlierFramesCount != cr.earlierFramesCount) {
        out << "earlier frames' count " << ci.earlierFramesCount << " / " << cr.earlierFramesCount
            << '\n';
    }
    if (ci.ticks != cr.ticks) out << "ticks " << ci.ticks << " / " << cr.ticks << '\n';
    if (interpreter.stop != recompiler.stop) {
        out << "stop " << stopReasonName(interpreter.stop) << " / "
            << stopReasonName(recompiler.stop) << '\n';
    }
    const auto mismatch = std::mismatch(interpreter.rdram.begin(), interpreter.rdram.end(),
                                        recompiler.rdram.begin(), recompiler.rdram.end());
    // Only the first differing byte is reported, by its offset in the copied bytes; later
    // differences are not listed.
    if (mismatch.first != interpreter.rdram.end()) {
        char line[80];
        std::snprintf(line, sizeof line, "rdram host byte %06zX: %02X / %02X\n",
                      static_cast<std::size_t>(mismatch.first - interpreter.rdram.begin()),
                      *mismatch.first, *mismatch.second);
        out << line;
    }
    if (interpreter.messages != recompiler.messages) {
        out << "messages " << interpreter.messages.size() << " / " << recompiler.messages.size()
            << '\n';
    }
    return out.str();
}
