// Engine: which engine the normal loop runs. The names, their parsing, the default and the
// dispatch live here, above both engines: the interpreter's loop (Loop) and the
// recompiler are built on the loop's step contract (StepAccounting.h) and know nothing of each
// other or of this unit. The hooked loop (trace, breaks, a debugger) always interprets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "emulation/StepAccounting.h"

enum class Engine { kInterpreter, kRecompiler };
inline constexpr Engine kEngines[] = {Engine::kInterpreter, Engine::kRecompiler};

// "interpreter" or "recompiler": the name options and reports use.
const char* engineName(Engine engine);
// Whether this host runs it: the recompiler translates on x86-64 only.
bool engineAvailable(Engine engine);
// The engine a program runs unless told otherwise: the recompiler where it translates, the
// interpreter elsewhere.
Engine defaultEngine();

// The engine an option names, or why it names none: "the recompiler needs an x86-64 host", or
// "'NAME' is not interpreter or recompiler". The caller puts the option's name in front.
struct EngineChoice {
    std::optional<Engine> engine;
    std::string error;  // empty when engine is set
};
EngineChoice parseEngine(std::string_view name);

// The engine runEmulation runs; defaultEngine() until set.
void setEngine(Engine engine);
Engine activeEngine();

// The normal loop with the active engine, from wherever the machine stands, until something
// stops it; calling it again resumes the same run (see runInterpreter in Loop.h). The
// engine is chosen once per call, so neither engine's loop tests anything for it.
StopReason runEmulation();

namespace engine {
// The default engine active again, as at program start.
void resetForTest();
}  // namespace engine
