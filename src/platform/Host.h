// Host: the one seam through which the emulator core reaches the outside world.
//
// The core never calls a GUI toolkit. The desktop program, the headless runner and the tests
// each install their own hooks at start-up.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {
struct Hooks {
    // A modal message box with the application title and an OK button; blocks until closed.
    void (*showMessage)(std::string_view text);
    // The platform's error box for a failed file operation; blocks until closed.
    void (*showError)(std::string_view text);
    // The main window's status bar, simple-text mode.
    void (*setStatusText)(std::string_view text);
    // Milliseconds since the host system started; wraps at 2^32.
    std::uint32_t (*tickCount)();
    // Runs `call` on the user-interface thread and waits until it has returned.
    void (*synchronize)(void (*call)());
};

// Installs a set of hooks; null members fall back to silent defaults.
void install(const Hooks& hooks);
const Hooks& installed();

void showMessage(std::string_view text);
void showError(std::string_view text);
void setStatusText(std::string_view text);
std::uint32_t tickCount();
void synchronize(void (*call)());

// Called after every blocking call into the host returns; the loop uses it to notice a stop
// request without testing for one per instruction.
extern void (*afterBlockingCall)();

// The system tick counter: milliseconds of the monotonic clock, truncated to 32 bits.
std::uint32_t systemTickCount();

// Sets the floating-point environment the whole program relies on: every exception masked,
// 64-bit significand (x87 extended precision) and rounding to nearest. Threads inherit it.
void initFloatEnvironment();
}  // namespace host
