// Host: hook storage and the default, silent implementations.
#include "platform/Host.h"

#include <cfenv>
#include <ctime>

namespace host {
namespace {
// Forwards requests to the outside world through one table of function pointers. The table starts
// with quiet defaults, and install() puts a default in place of a null, so the forwarding
// functions call without testing. showMessage() and synchronize() also run afterBlockingCall on
// the calling thread once the hook has returned.
void noText(std::string_view) {}
void runDirectly(void (*call)()) { call(); }
void noAfterCall() {}

Hooks current{noText, noText, noText, systemTickCount, runDirectly};
}  // namespace

void (*afterBlockingCall)() = noAfterCall;

void install(const Hooks& hooks) {
    // Members are chosen one by one from the new set: installing only tickCount puts the other
    // four back to their defaults, whatever was installed before.
    current.showMessage = hooks.showMessage ? hooks.showMessage : noText;
    current.showError = hooks.showError ? hooks.showError : noText;
    current.setStatusText = hooks.setStatusText ? hooks.setStatusText : noText;
    current.tickCount = hooks.tickCount ? hooks.tickCount : systemTickCount;
    current.synchronize = hooks.synchronize ? hooks.synchronize : runDirectly;
}

const Hooks& installed() { return current; }

void showMessage(std::string_view text) {
    current.showMessage(text);
    afterBlockingCall();
}
void showError(std::string_view text) { current.showError(text); }
void setStatusText(std::string_view text) { current.setStatusText(text); }
std::uint32_t tickCount() { return current.tickCount(); }
void synchronize(void (*call)()) {
    current.synchronize(call);
    afterBlockingCall();
}

std::uint32_t systemTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ULL +
                    static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
    // Keeps the low 32 bits, so the count restarts at 0 after about 49.7 days; an unsigned 32-bit
    // difference still holds across that point, as 5 - 4294967290 gives 11.
    return static_cast<std::uint32_t>(ms);
}

void initFloatEnvironment() {
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
    // x87: all exceptions masked, 64-bit precision, round to nearest.
    const unsigned short x87 = 0x037F;
    __asm__ volatile("fldcw %0" : : "m"(x87));
    // SSE: all exceptions masked, round to nearest, no flush-to-zero.
    unsigned int mxcsr = 0x1F80;
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
    std::feclearexcept(FE_ALL_EXCEPT);
}
}  // namespace host
