#pragma once

// Which sanitizer the build runs under, and how work handed to another thread
// through a library built without ThreadSanitizer is made known to it.
//
// ThreadSanitizer sees the synchronisation of code compiled with it, and of
// the C library's threads and locks. Qt as the system ships it is not
// compiled with it: its thread pool queues a task, and its event queue a
// queued call, behind locks ThreadSanitizer cannot see, so everything the
// handing thread wrote before the hand-off looks unordered with what the task
// does with it. handedOff() wraps such a task so that ThreadSanitizer is told
// of the hand-off at both ends (see HandedOff below). Without
// ThreadSanitizer it is the task itself.

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VANTOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTOR_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VANTOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOR_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef VANTOR_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace vantor {

#ifdef VANTOR_THREAD_SANITIZER
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#ifdef VANTOR_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The two ends of a hand-off ThreadSanitizer cannot see: what the thread
// did before handOffSent(token) happens before what another thread does
// after handOffReceived(token).
inline void handOffSent([[maybe_unused]] const void* token) noexcept
{
#ifdef VANTOR_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void handOffReceived([[maybe_unused]] const void* token) noexcept
{
#ifdef VANTOR_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

namespace detail {

// The token is the wrapper's own address. The library moves and copies the
// task it queues, and may destroy the copy that ran on yet another thread
// (Qt drops a queued call's last reference wherever the count ends): every
// copy marks a release once made and once run, and an acquire before it is
// run and before it is destroyed, so nothing stored in it is touched before
// its thread has seen what came before.
template <class F>
class HandedOff {
public:
    explicit HandedOff(F f) : f_(std::move(f)) { handOffSent(this); }
    HandedOff(const HandedOff& other) : f_(other.f_) { handOffSent(this); }
    HandedOff(HandedOff&& other) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(other.f_))
    {
        handOffSent(this);
    }
    HandedOff& operator=(const HandedOff&) = delete;
    HandedOff& operator=(HandedOff&&) = delete;
    ~HandedOff() { handOffReceived(this); }

    template <class... Args>
    decltype(auto) operator()(Args&&... args)
    {
        handOffReceived(this);
        struct Ran {
            const void* token;
            ~Ran() { handOffSent(token); }
        } ran{this};
        return f_(std::forward<Args>(args)...);
    }

private:
    F f_;
};

}  // namespace detail

// A task for a thread pool or event queue that ThreadSanitizer cannot see
// into (see above). Made on the handing thread, right where it is handed over.
template <class F>
auto handedOff(F&& task)
{
    if constexpr (kThreadSanitizer)
        return detail::HandedOff<std::decay_t<F>>(std::forward<F>(task));
    else
        return std::decay_t<F>(std::forward<F>(task));
}

}  // namespace vantor
