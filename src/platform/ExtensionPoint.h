// ExtensionPoint: how the core's global extension points are installed.
//
// An extension point is a global function pointer the core calls: the write listener (memory.h),
// the interrupt listener (interrupts.h), the frame draw (Loop.h) and the delay-slot step
// that the hooked loop replaces (R4300i.h). Nothing assigns one directly: each starts with the
// value of its definition (the delay-slot step with the loop's own, through a scope that lasts
// the whole program), and anything else is installed through a scope object, which puts back
// what was there when the scope ends, so a listener never outlives its user and nothing depends
// on which loop happens to run which engine.
//
// Listeners chain. A ListenerScope adds its listener after those already installed; the pointer
// the core calls is null with none installed, the listener itself with one (a notification
// costs what it cost before chaining), and a routine that calls all of them in installation
// order with several. A ReplaceScope is for points that have one value at a time (the frame
// draw, the delay-slot step): it sets the value and restores the previous one. Scopes nest; a
// ReplaceScope must end before one installed before it.
#pragma once

#include <algorithm>
#include <type_traits>
#include <vector>

namespace ext {

template <auto& Point, typename Fn = std::remove_reference_t<decltype(Point)>>
class ListenerScope;

template <auto& Point, typename... Args>
class ListenerScope<Point, void (*)(Args...)> {
  public:
    using Listener = void (*)(Args...);

    explicit ListenerScope(Listener listener) {
        chain().push_back({listener, this});
        relink();
    }
    ~ListenerScope() {
        auto& c = chain();
        std::erase_if(c, [this](const Entry& e) { return e.scope == this; });
        relink();
    }
    ListenerScope(const ListenerScope&) = delete;
    ListenerScope& operator=(const ListenerScope&) = delete;

    // Whether a listener other than `listener` is installed, which hears the same events.
    static bool othersBeside(Listener listener) {
        const auto& c = chain();
        return std::any_of(c.begin(), c.end(),
                           [listener](const Entry& e) { return e.listener != listener; });
    }
    // No listener, as at program start; scopes still alive then remove nothing when they end.
    static void resetForTest() {
        chain().clear();
        relink();
    }

  private:
    struct Entry {
        Listener listener;
        const ListenerScope* scope;
    };
    static std::vector<Entry>& chain() {
        static std::vector<Entry> entries;
        return entries;
    }
    static void callAll(Args... args) {
        for (const Entry& e : chain()) e.listener(args...);
    }
    static void relink() {
        const auto& c = chain();
        Point = c.empty() ? nullptr : c.size() == 1 ? c.front().listener : callAll;
    }
};

template <auto& Point>
class ReplaceScope {
  public:
    using Value = std::remove_reference_t<decltype(Point)>;

    explicit ReplaceScope(Value value) : saved_(Point) { Point = value; }
    ~ReplaceScope() { Point = saved_; }
    ReplaceScope(const ReplaceScope&) = delete;
    ReplaceScope& operator=(const ReplaceScope&) = delete;

  private:
    Value saved_;
};

}  // namespace ext
