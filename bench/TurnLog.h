#pragma once

#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

// What the main thread's event loop ran between two heartbeats: each event
// delivered at the top level (one work item of a pass: a posted call, a
// timer, a layout or paint request) that took at least a millisecond of the
// main thread's CPU time, with its receiver's class and the event's type. A
// bench's application feeds it from notify() (TimedApplication); a Heartbeat
// that logs stalls prints the items of each stall and forgets them on every
// tick.
//
// A bench may install a probe: counters of work (keys planned, rows told to
// the views, memory mapped...) read before and after each item, plus what
// the bench's own code notes while an item runs (note()), and a classifier
// that names the item's kind from its receiver, event and work. Then each
// logged item says what kind of turn it was and how much it did, and a
// summary per kind keeps every item's count and CPU time and the longest
// item with its work, so a long item tells more work than usual from the
// same work at a far higher cost per unit (the host took the processor).
namespace turnlog {

constexpr int maxCounters = 16;

struct Work {
    double counters[maxCounters] = {};
};

struct Item {
    std::string receiver; // a copy: a dynamic meta-object's name may go with it
    int eventType = 0;
    double cpuMs = 0;
    double wallMs = 0;
    std::string kind;
    Work work;
};

struct Kind {
    std::string name;
    int unit = -1; // the counter that measures the kind's work (-1: none)
};

struct Probe {
    const char* names[maxCounters] = {}; // the counters' names (null: unused)
    // Running totals of the counters that can be read (not noted).
    std::function<void(Work&)> sample;
    // receiver: compared only (an item may have deleted it); receiverClass: its class.
    std::function<Kind(const QObject* receiver, const char* receiverClass, int eventType, const Work& work)> classify;
};

struct KindSummary {
    int unit = -1;
    std::size_t items = 0;
    std::size_t over5Ms = 0;
    double cpuMs = 0;
    Work work; // summed
    Item longest;
    Item dearest; // the highest CPU time per unit of work (items of 1 ms or more)
};

struct State {
    bool on = false;
    int depth = 0;
    std::vector<Item> items;
    std::size_t dropped = 0; // items of less than a millisecond, counted only
    double droppedCpuMs = 0;
    Probe probe;
    bool probing = false;
    Work noted; // what the current item noted so far
    std::map<std::string, KindSummary> kinds;
};

inline State& state()
{
    static State s;
    return s;
}

inline void setProbe(Probe probe)
{
    State& s = state();
    s.probe = std::move(probe);
    s.probing = bool(s.probe.sample) && bool(s.probe.classify);
}

// Adds to a counter of the item that runs now (nothing outside an item).
inline void note(int counter, double amount = 1)
{
    State& s = state();
    if (s.probing && s.depth > 0 && counter >= 0 && counter < maxCounters)
        s.noted.counters[counter] += amount;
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

inline void summarize(State& s, const Item& item, int unit)
{
    KindSummary& k = s.kinds[item.kind];
    k.unit = unit;
    ++k.items;
    k.over5Ms += item.cpuMs >= 5.0;
    k.cpuMs += item.cpuMs;
    for (int i = 0; i < maxCounters; ++i)
        k.work.counters[i] += item.work.counters[i];
    if (item.cpuMs > k.longest.cpuMs)
        k.longest = item;
    if (unit >= 0 && item.cpuMs >= 1.0 && item.work.counters[unit] > 0) {
        const double perUnit = item.cpuMs / item.work.counters[unit];
        if (k.dearest.work.counters[unit] <= 0 || perUnit > k.dearest.cpuMs / k.dearest.work.counters[unit])
            k.dearest = item;
    }
}

// Delivers an event, timing it when it is a top-level one.
template <class Deliver>
bool timed(QObject* receiver, QEvent* event, Deliver&& deliver)
{
    State& s = state();
    if (!s.on || s.depth > 0)
        return deliver();
    Work before;
    if (s.probing) {
        s.probe.sample(before);
        s.noted = {};
    }
    const int type = int(event->type()); // the event may be gone afterwards
    const char* receiverName = receiver ? receiver->metaObject()->className() : "";
    ++s.depth;
    const double cpu = threadCpuMs();
    const double wall = wallMs();
    const bool result = deliver();
    const double spent = threadCpuMs() - cpu;
    const double wallSpent = wallMs() - wall;
    --s.depth;
    Item item{receiverName, type, spent, wallSpent, {}, {}};
    if (s.probing) {
        Work after;
        s.probe.sample(after);
        for (int i = 0; i < maxCounters; ++i)
            item.work.counters[i] = after.counters[i] - before.counters[i] + s.noted.counters[i];
        const Kind kind = s.probe.classify(receiver, receiverName, type, item.work);
        item.kind = kind.name;
        summarize(s, item, kind.unit);
    }
    if (spent >= 1.0)
        s.items.push_back(std::move(item));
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

inline void printWork(std::FILE* to, const Work& work)
{
    const State& s = state();
    for (int i = 0; i < maxCounters; ++i)
        if (s.probe.names[i] && work.counters[i] != 0)
            std::fprintf(to, ", %s %.0f", s.probe.names[i], work.counters[i]);
}

inline void printItem(std::FILE* to, const Item& item)
{
    if (item.kind.empty())
        std::fprintf(to, "%s event %d: cpu %.1f ms, wall %.1f ms", item.receiver.c_str(), item.eventType, item.cpuMs,
                     item.wallMs);
    else
        std::fprintf(to, "%s (%s event %d): cpu %.1f ms, wall %.1f ms", item.kind.c_str(), item.receiver.c_str(),
                     item.eventType, item.cpuMs, item.wallMs);
    printWork(to, item.work);
}

inline void print(std::FILE* to)
{
    const State& s = state();
    if (!s.on)
        return;
    for (const Item& item : s.items) {
        std::fprintf(to, "    ");
        printItem(to, item);
        std::fprintf(to, "\n");
    }
    std::fprintf(to, "    and %zu items under 1 ms: cpu %.1f ms\n", s.dropped, s.droppedCpuMs);
}

// Per kind since the last resetSummary(): the items, their CPU time (and per
// unit of work), the longest item and the one dearest per unit.
inline void printSummary(std::FILE* to)
{
    const State& s = state();
    for (const auto& [name, k] : s.kinds) {
        std::fprintf(to, "  %-22s %8zu items, cpu %9.1f ms", name.c_str(), k.items, k.cpuMs);
        if (k.unit >= 0 && k.work.counters[k.unit] > 0)
            std::fprintf(to, " (%.3f us per %s)", k.cpuMs * 1e3 / k.work.counters[k.unit], s.probe.names[k.unit]);
        std::fprintf(to, ", %zu of 5 ms or more; in all", k.over5Ms);
        printWork(to, k.work);
        std::fprintf(to, "\n    longest: ");
        printItem(to, k.longest);
        if (k.unit >= 0 && k.longest.work.counters[k.unit] > 0)
            std::fprintf(to, " (%.3f us per %s)", k.longest.cpuMs * 1e3 / k.longest.work.counters[k.unit],
                         s.probe.names[k.unit]);
        std::fprintf(to, "\n");
        if (k.unit >= 0 && k.dearest.work.counters[k.unit] > 0) {
            std::fprintf(to, "    dearest per %s: ", s.probe.names[k.unit]);
            printItem(to, k.dearest);
            std::fprintf(to, " (%.3f us per %s)\n", k.dearest.cpuMs * 1e3 / k.dearest.work.counters[k.unit],
                         s.probe.names[k.unit]);
        }
    }
}

inline void resetSummary()
{
    state().kinds.clear();
}

} // namespace turnlog
