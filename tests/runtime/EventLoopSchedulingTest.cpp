#include "runtime/EventLoop.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace vantor {
namespace {

struct Attributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

std::optional<Attributes> threadAttributes()
{
    Attributes attributes{};
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof(attributes), 0) != 0)
        return std::nullopt;
    return attributes;
}

bool setThreadAttributes(std::uint32_t policy, int nice, std::uint64_t runtime = 0)
{
    Attributes attributes{};
    attributes.size = sizeof(attributes);
    attributes.policy = policy;
    attributes.nice = nice;
    attributes.runtime = runtime;
    return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

// Whether this kernel keeps a turn length asked for by a thread (a thread of
// its own tries, so the test's thread keeps its settings).
bool kernelGrantsShortTurns()
{
    bool granted = false;
    std::thread([&] {
        const auto before = threadAttributes();
        if (!before || !setThreadAttributes(before->policy, before->nice, 100'000))
            return;
        const auto after = threadAttributes();
        granted = after && after->runtime == 100'000;
    }).join();
    return granted;
}

struct Case {
    const char* name;
    std::uint32_t policy;
    int nice;
};

// A loop's thread starts with what the thread that made it had (policy and
// niceness): it keeps both while it asks for short turns.
TEST(EventLoopSchedulingTest, LoopThreadKeepsInheritedPolicyAndNiceness)
{
    const bool grants = kernelGrantsShortTurns();
    const Case cases[] = {
        {"default", SCHED_OTHER, 0},
        {"nicer", SCHED_OTHER, 7},
        {"batch", SCHED_BATCH, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Attributes> maker, loopThread;
        std::string failure;
        // A thread of its own: raising niceness cannot be undone without
        // privileges.
        std::thread([&] {
            if (!setThreadAttributes(c.policy, c.nice)) {
                failure = "cannot set the making thread's policy";
                return;
            }
            maker = threadAttributes();
            EventLoop loop;
            auto read = loop.submit([] { return threadAttributes(); }).wait();
            if (read.ok())
                loopThread = read.value();
        }).join();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(maker.has_value());
        ASSERT_TRUE(loopThread.has_value());
        EXPECT_EQ(loopThread->policy, c.policy);
        EXPECT_EQ(loopThread->nice, c.nice);
        EXPECT_EQ(loopThread->priority, 0u);
        if (grants)
            EXPECT_EQ(loopThread->runtime, 100'000u);
        else
            EXPECT_EQ(loopThread->runtime, maker->runtime);
    }
}

// How often a thread of this process has gone to sleep of its own accord.
long voluntarySwitches(pid_t thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// While bytes come in, a loop keeps a timer due soon; once they stop, the
// timer lapses and the loop sleeps until something else wakes it, as a loop
// that never had traffic does.
TEST(EventLoopSchedulingTest, ALoopSleepsOnceItsTrafficStops)
{
    using namespace std::chrono_literals;
    EventLoop loop;
    auto thread = loop.submit([] { return ::gettid(); }).wait();
    ASSERT_TRUE(thread.ok());
    for (int i = 0; i < 100; ++i) {
        loop.execute([&loop] { loop.noteTraffic(); });
        std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(loop.submit([] {}).wait().ok());
    std::this_thread::sleep_for(50ms);  // the timer's last turns
    const long before = voluntarySwitches(thread.value());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(300ms);
    // A timer set again and again would have woken the loop about 300 times.
    EXPECT_LE(voluntarySwitches(thread.value()) - before, 2);
}

}  // namespace
}  // namespace vantor
#endif
