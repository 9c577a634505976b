#pragma once

#include <QEvent>
#include <QObject>

#include <cstdio>
#include <ctime>
#include <vector>

// What the main thread's event loop ran between two heartbeats: each event
// delivered at the top level (one work item of a pass: a posted call, a
// timer, a layout or paint request) that took at least a millisecond of the
// main thread's CPU time, with its receiver's class and the event's type. A
// bench's application feeds it from notify() (TimedApplication); a Heartbeat
// that logs stalls prints the items of each stall and forgets them on every
// tick.
namespace turnlog {

struct Item {
    const char* receiver = "";
    int eventType = 0;
    double cpuMs = 0;
    double wallMs = 0;
};

struct State {
    bool on = false;
    int depth = 0;
    std::vector<Item> items;
    std::size_t dropped = 0; // items of less than a millisecond, counted only
    double droppedCpuMs = 0;
};

inline State& state()
{
    static State s;
    return s;
}

inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline double wallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Delivers an event, timing it when it is a top-level one.
template <class Deliver>
bool timed(QObject* receiver, QEvent* event, Deliver&& deliver)
{
    State& s = state();
    if (!s.on || s.depth > 0)
        return deliver();
    ++s.depth;
    const double cpu = threadCpuMs();
    const double wall = wallMs();
    const bool result = deliver();
    const double spent = threadCpuMs() - cpu;
    --s.depth;
    if (spent >= 1.0)
        s.items.push_back({receiver ? receiver->metaObject()->className() : "", int(event->type()), spent,
                           wallMs() - wall});
    else {
        ++s.dropped;
        s.droppedCpuMs += spent;
    }
    return result;
}

inline void clear()
{
    State& s = state();
    s.items.clear();
    s.dropped = 0;
    s.droppedCpuMs = 0;
}

inline void print(std::FILE* to)
{
    const State& s = state();
    if (!s.on)
        return;
    for (const Item& item : s.items)
        std::fprintf(to, "    %s event %d: cpu %.1f ms, wall %.1f ms\n", item.receiver, item.eventType, item.cpuMs,
                     item.wallMs);
    std::fprintf(to, "    and %zu items under 1 ms: cpu %.1f ms\n", s.dropped, s.droppedCpuMs);
}

} // namespace turnlog
