// Engine: the engine names, the default and the dispatch of the normal loop.
#include "engine/Engine.h"

#include "emulation/Loop.h"
#include "recompiler/Recompiler.h"

namespace {
// Holds one program-wide engine choice, initially the host's default, and runs the matching loop
// on each runEmulation call.
Engine selectedEngine = defaultEngine();
}  // namespace

const char* engineName(Engine engine) {
    return engine == Engine::kRecompiler ? "recompiler" : "interpreter";
}

bool engineAvailable(Engine engine) {
    return engine == Engine::kInterpreter || recompiler::available();
}

Engine defaultEngine() {
    return engineAvailable(Engine::kRecompiler) ? Engine::kRecompiler : Engine::kInterpreter;
}

// Matching is exact and case-sensitive: "Recompiler" falls through to the last error, while
// "recompiler" on a host that can't run it gets its own message.
EngineChoice parseEngine(std::string_view name) {
    for (const Engine engine : kEngines) {
        if (name != engineName(engine)) continue;
        if (!engineAvailable(engine)) return {std::nullopt, "the recompiler needs an x86-64 host"};
        return {engine, {}};
    }
    return {std::nullopt, "'" + std::string(name) + "' is not interpreter or recompiler"};
}

// Availability isn't checked here, so pass an engine that engineAvailable accepts, such as one
// from parseEngine.
void setEngine(Engine engine) { selectedEngine = engine; }
Engine activeEngine() { return selectedEngine; }

StopReason runEmulation() {
    // Read only on entry: a setEngine during a run takes effect at the next call.
    if (selectedEngine == Engine::kRecompiler) return recompiler::run();
    return runInterpreter();
}

void engine::resetForTest() { selectedEngine = defaultEngine(); }
