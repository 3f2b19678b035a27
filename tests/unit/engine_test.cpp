// Engine: the engine names, their parsing, the default and the dispatch of the normal loop.
#include <optional>
#include <string>

#include "cpu/R4300i.h"
#include "emulation/CpuState.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"
#include "memory/memory.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"

namespace {
class EngineTest : public MachineTest {};

TEST_F(EngineTest, ParsesEachNameExactlyAndSaysWhyOthersAreNone) {
    const bool translates = recompiler::available();
    const struct {
        const char* name;
        std::optional<Engine> engine;
        std::string error;
    } rows[] = {
        {"interpreter", Engine::kInterpreter, ""},
        {"recompiler", translates ? std::optional(Engine::kRecompiler) : std::nullopt,
         translates ? "" : "the recompiler needs an x86-64 host"},
        {"jit", std::nullopt, "'jit' is not interpreter or recompiler"},
        {"", std::nullopt, "'' is not interpreter or recompiler"},
        {"Interpreter", std::nullopt, "'Interpreter' is not interpreter or recompiler"},
        {"recompiler ", std::nullopt, "'recompiler ' is not interpreter or recompiler"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const EngineChoice choice = parseEngine(row.name);
        EXPECT_EQ(choice.engine, row.engine);
        EXPECT_EQ(choice.error, row.error);
    }
    // Every engine's name parses back to it where the host runs it.
    for (const Engine engine : kEngines) {
        SCOPED_TRACE(engineName(engine));
        EXPECT_EQ(parseEngine(engineName(engine)).engine == engine, engineAvailable(engine));
    }
}

TEST_F(EngineTest, TheDefaultIsTheRecompilerWhereItTranslates) {
    EXPECT_TRUE(engineAvailable(Engine::kInterpreter));
    EXPECT_EQ(engineAvailable(Engine::kRecompiler), recompiler::available());
    EXPECT_EQ(defaultEngine(),
              recompiler::available() ? Engine::kRecompiler : Engine::kInterpreter);
    setEngine(Engine::kInterpreter);
    engine::resetForTest();
    EXPECT_EQ(activeEngine(), defaultEngine());
}

// runEmulation runs the chosen engine: the same end either way, blocks translated only when the
// recompiler runs.
TEST_F(EngineTest, RunEmulationRunsTheActiveEngine) {
    struct Run {
        RunPoint end;
        std::uint64_t blocks;
    };
    const auto runWith = [](Engine engine) {
        resetMachine();
        mapTestImage();
        // The boot code, copied to 0xA4000040 at power-on: ADDIU r16, r16, 1 in a loop.
        pokeWords(mem::kCartBase + 0x40, {enc::i(9, 16, 16, 1), enc::i(4, 0, 0, 0xFFFE), 0});
        startEmulation();
        setEngine(engine);
        loopControl.instructionLimit = 3000;
        const std::uint64_t before = recompiler::blocksTranslated();
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        return Run{runPoint(), recompiler::blocksTranslated() - before};
    };
    const Run interpreted = runWith(Engine::kInterpreter);
    EXPECT_EQ(interpreted.blocks, 0u);
    EXPECT_EQ(interpreted.end.cpu.gpr[16].lo, 1000u);
    if (!engineAvailable(Engine::kRecompiler)) return;
    const Run translated = runWith(Engine::kRecompiler);
    EXPECT_GT(translated.blocks, 0u);
    EXPECT_EQ(translated.end, interpreted.end);
}
}  // namespace
