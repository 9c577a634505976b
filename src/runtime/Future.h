#pragma once

// Promise<T> and Future<T>: a result that arrives once, on a named Executor.
//
// Rules that callers rely on:
// - A future completes exactly once; later completions are ignored.
// - All state of a future is touched only on its executor. Completing it or
//   adding a callback from another thread posts that step to the executor.
// - Completing a future on its executor runs its callbacks before the call
//   returns, in registration order. Callbacks that complete further futures
//   queue those futures' callbacks behind the current ones instead of
//   recursing, so long chains never grow the stack.

#include "runtime/BlockingCalls.h"
#include "runtime/Executor.h"
#include "runtime/Result.h"
#include "runtime/RuntimeError.h"
#include "runtime/Sanitizers.h"
#include "runtime/UniqueFunction.h"

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantor {

template <class T>
class Future;
template <class T>
class Promise;

namespace detail {

// Runs a callback job on the current thread: at once when no job runs, else
// after the running jobs (the trampoline that keeps chains flat).
void runJob(UniqueFunction<void()> job);

// Whether a job runs on this thread, and whether jobs wait behind it. Plain
// data, so that every completion tests it in place.
struct JobState {
    bool running = false;
    bool queued = false;
};
inline thread_local JobState jobState;

// Runs the jobs queued meanwhile, until none is left.
void runQueuedJobs();

// The same as runJob in two steps, for a job run in place: beginJobs() says
// whether no job runs (the caller then runs its own and calls endJobs(),
// which runs the jobs queued meanwhile); otherwise the caller queues its job
// with runJob.
inline bool beginJobs() noexcept
{
    if (jobState.running)
        return false;
    jobState.running = true;
    return true;
}
inline void endJobs()
{
    if (jobState.queued)
        runQueuedJobs();
    jobState.running = false;
}

// Whether the calling thread belongs to an event loop (set by EventLoop).
bool isEventLoopThread() noexcept;
void setEventLoopThread(bool value) noexcept;

// Storage for future states. Every request has one, and a pipelined run
// keeps hundreds alive at once, more than malloc's own per-thread cache
// holds: each thread keeps a cache of freed blocks of each size instead.
// Blocks up to kLargestCachedBlock bytes, in classes of kBlockClassStep
// bytes; at most kMostBlocksPerClass freed blocks of a class wait in a
// thread's cache (memory held for a burst of requests, not for ever more). A
// block freed on another thread than the one that made it joins that
// thread's cache: all come from operator new. Under AddressSanitizer and
// ThreadSanitizer nothing is cached: a use after free is seen, and a block
// reused without going through the allocator would carry the accesses of its
// earlier owner into the next one's history.
constexpr std::size_t kBlockClassStep = 64;
constexpr std::size_t kLargestCachedBlock = 1024;
constexpr std::size_t kMostBlocksPerClass = 512;
constexpr std::size_t kBlockClasses = kLargestCachedBlock / kBlockClassStep;

constexpr bool kCachingBlocks = !kAddressSanitizer && !kThreadSanitizer;

struct FreeBlock {
    FreeBlock* next;
};

// Plain data, so that it stays usable while the thread's other objects are
// destroyed at its exit (a keeper empties it then and closes it) and every
// step tests it in place.
struct BlockCache {
    FreeBlock* heads[kBlockClasses];
    std::size_t counts[kBlockClasses];
    bool kept;    // the keeper that empties it at the thread's exit is set up
    bool closed;  // the thread is ending: blocks go straight back
};
inline thread_local BlockCache blockCache{};

void* allocateBlockSlow(std::size_t size);
void releaseBlockSlow(void* block, std::size_t size) noexcept;

constexpr std::size_t blockClassOf(std::size_t size) noexcept
{
    return (size - 1) / kBlockClassStep;
}

inline void* allocateStateBlock(std::size_t size)
{
    if (kCachingBlocks && size != 0 && size <= kLargestCachedBlock) {
        const std::size_t c = blockClassOf(size);
        BlockCache& cache = blockCache;
        if (FreeBlock* block = cache.heads[c]) {
            cache.heads[c] = block->next;
            --cache.counts[c];
            return block;
        }
    }
    return allocateBlockSlow(size);
}

inline void releaseStateBlock(void* block, std::size_t size) noexcept
{
    if (kCachingBlocks && size != 0 && size <= kLargestCachedBlock) {
        const std::size_t c = blockClassOf(size);
        BlockCache& cache = blockCache;
        if (cache.kept && !cache.closed && cache.counts[c] < kMostBlocksPerClass) {
            cache.heads[c] = ::new (block) FreeBlock{cache.heads[c]};
            ++cache.counts[c];
            return;
        }
    }
    releaseBlockSlow(block, size);
}

// An owning pointer to a future's state, counting its owners in the state
// itself (no separate control block). Owners may be copied and dropped on
// any thread; the last owner to go destroys the state. An owner that finds
// itself the only one (the usual end: a request's promise completed after
// its caller dropped the future) lets go without an atomic read-modify-write:
// nobody else can take a new reference to a state that only it holds.
template <class State>
class StateRef {
public:
    StateRef() noexcept = default;
    StateRef(const StateRef& other) noexcept : state_(other.state_)
    {
        if (state_)
            state_->owners.fetch_add(1, std::memory_order_relaxed);
    }
    StateRef(StateRef&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    StateRef& operator=(StateRef other) noexcept
    {
        std::swap(state_, other.state_);
        return *this;
    }
    ~StateRef()
    {
        if (state_)  // most owners are moved from on the way
            release();
    }

    // Constructs the state with `owners` owners; the caller hands them out
    // with adopt() before anyone else can see the state.
    template <class... Args>
    static StateRef make(Args&&... args)
    {
        void* block = allocateStateBlock(sizeof(State));
        StateRef ref;
        try {
            ref.state_ = ::new (block) State(std::forward<Args>(args)...);
        } catch (...) {
            releaseStateBlock(block, sizeof(State));
            throw;
        }
        return ref;
    }
    // A second owner of a state just made, taken without an atomic step
    // (nobody else can see the state yet).
    StateRef adoptSecondOwner() const noexcept
    {
        state_->owners.store(state_->owners.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        StateRef ref;
        ref.state_ = state_;
        return ref;
    }

    State* get() const noexcept { return state_; }
    State* operator->() const noexcept { return state_; }
    State& operator*() const noexcept { return *state_; }
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    void release() noexcept
    {
        State* state = std::exchange(state_, nullptr);
        if (!state)
            return;
        if (state->owners.load(std::memory_order_acquire) != 1 &&
            state->owners.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        state->~State();
        releaseStateBlock(state, sizeof(State));
    }

    State* state_ = nullptr;
};

template <class State, class... Args>
StateRef<State> makeState(Args&&... args)
{
    return StateRef<State>::make(std::forward<Args>(args)...);
}

// The steps take the state's owning pointer from the promise or future at
// hand (the state does not keep a pointer to itself: it would never go).
template <class T>
struct FutureState {
    using Callback = UniqueFunction<void(const Result<T>&)>;
    using Owner = StateRef<FutureState>;

    explicit FutureState(Executor& e) : executor(&e) {}

    // On the executor only; `self` stays alive for the call. `r` is a
    // Result<T>, or a value of T (made into the result in place).
    template <class R>
    static void completeHere(const Owner& self, R&& r)
    {
        if (self->result)
            return;
        self->result.emplace(std::forward<R>(r));
        if (!self->firstCallback)
            return;
        // Once the result is set no callback is added to the list any more,
        // so the callbacks read it in place.
        if (!beginJobs())
            return runJob([self] { self->runCallbacks(); });
        self->runCallbacks();
        endJobs();
    }

    void runCallbacks()
    {
        // Called where it lies (a callback added now runs as a job of its
        // own and never touches this one), then let go at once.
        firstCallback(*result);
        firstCallback = nullptr;
        if (moreCallbacks.empty())
            return;
        std::vector<Callback> rest = std::move(moreCallbacks);
        for (auto& cb : rest)
            cb(*result);
    }

    template <class R>
    static void complete(const Owner& self, R&& r)
    {
        // The usual case, on the executor's own loop, is settled in place;
        // the rest (another thread, or a loop not yet marked) out of line.
        if (detail::runningExecutor == self->executor)
            completeHere(self, std::forward<R>(r));
        else
            completeElsewhere(self, std::forward<R>(r));
    }

    template <class R>
    [[gnu::noinline]] static void completeElsewhere(const Owner& self, R&& r)
    {
        if (self->executor->runsHere())
            completeHere(self, std::forward<R>(r));
        else
            self->executor->execute(
                [self, r = std::forward<R>(r)]() mutable { completeHere(self, std::move(r)); });
    }

    static void addCallback(const Owner& self, Callback&& cb)
    {
        // The usual case: the first callback of a future still waiting, added
        // on its own loop. The rest out of line.
        FutureState& state = *self;
        if (detail::runningExecutor == state.executor && !state.result && !state.firstCallback) {
            state.firstCallback = std::move(cb);
            return;
        }
        addCallbackElsewhere(self, std::move(cb));
    }

    [[gnu::noinline]] static void addCallbackElsewhere(const Owner& self, Callback&& cb)
    {
        if (self->executor->runsHere()) {
            if (self->result)
                runJob([self, cb = std::move(cb)]() mutable { cb(*self->result); });
            else if (!self->firstCallback)
                self->firstCallback = std::move(cb);
            else
                self->moreCallbacks.push_back(std::move(cb));
        } else {
            self->executor->execute([self, cb = std::move(cb)]() mutable { addCallback(self, std::move(cb)); });
        }
    }

    std::atomic<std::size_t> owners{1};
    Executor* executor;
    std::optional<Result<T>> result;
    // Most futures get one callback: it needs no list of its own.
    Callback firstCallback;
    std::vector<Callback> moreCallbacks;
};

template <class T>
struct FutureValueTraits {
    template <class F>
    using MapResult = std::invoke_result_t<F&, const T&>;
};
template <>
struct FutureValueTraits<void> {
    template <class F>
    using MapResult = std::invoke_result_t<F&>;
};

template <class T>
struct IsFuture : std::false_type {};
template <class T>
struct IsFuture<Future<T>> : std::true_type {
    using Value = T;
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {
    using Value = T;
};

// Calls f with the value of a successful result (nothing for void).
template <class T, class F>
decltype(auto) callWithValue(F& f, const Result<T>& r)
{
    if constexpr (std::is_void_v<T>)
        return f();
    else
        return f(r.value());
}

// Completes p with what f returns (f returning void succeeds p).
template <class U, class F, class... Args>
void completeWithCall(Promise<U>& p, F& f, Args&&... args);

}  // namespace detail

template <class T>
class Future {
public:
    using Value = T;

    Executor& executor() const { return *state_->executor; }

    // Callbacks run on the future's executor.
    void whenComplete(UniqueFunction<void(const Result<T>&)> callback) const
    {
        detail::FutureState<T>::addCallback(state_, std::move(callback));
    }

    template <class F>
    void whenSuccess(F f) const
    {
        whenComplete([f = std::move(f)](const Result<T>& r) mutable {
            if (r.ok())
                detail::callWithValue<T>(f, r);
        });
    }

    template <class F>
    void whenFailure(F f) const
    {
        whenComplete([f = std::move(f)](const Result<T>& r) mutable {
            if (!r.ok())
                f(r.error());
        });
    }

    // A future of f(value) on the same executor; a failure passes through.
    template <class F, class U = std::decay_t<typename detail::FutureValueTraits<T>::template MapResult<F>>>
    Future<U> map(F f) const
    {
        Promise<U> p(executor());
        whenComplete([p, f = std::move(f)](const Result<T>& r) mutable {
            if (!r.ok())
                return p.fail(r.error());
            if constexpr (std::is_void_v<T>)
                detail::completeWithCall(p, f);
            else
                detail::completeWithCall(p, f, r.value());
        });
        return p.futureResult();
    }

    // f returns a Result<U>: a map whose function may fail.
    template <class F, class R = typename detail::FutureValueTraits<T>::template MapResult<F>,
              class U = typename detail::IsResult<R>::Value>
    Future<U> flatMapResult(F f) const
    {
        Promise<U> p(executor());
        whenComplete([p, f = std::move(f)](const Result<T>& r) mutable {
            if (!r.ok())
                return p.fail(r.error());
            p.complete(detail::callWithValue<T>(f, r));
        });
        return p.futureResult();
    }

    // f returns a Future<U> (on any executor); the result is on this one.
    template <class F, class R = typename detail::FutureValueTraits<T>::template MapResult<F>,
              class U = typename detail::IsFuture<R>::Value>
    Future<U> flatMap(F f) const
    {
        Promise<U> p(executor());
        whenComplete([p, f = std::move(f)](const Result<T>& r) mutable {
            if (!r.ok())
                return p.fail(r.error());
            detail::callWithValue<T>(f, r).cascade(p);
        });
        return p.futureResult();
    }

    // On failure, the future that f(error) returns; success passes through.
    template <class F>
    Future<T> flatMapError(F f) const
    {
        Promise<T> p(executor());
        whenComplete([p, f = std::move(f)](const Result<T>& r) mutable {
            if (r.ok())
                return p.complete(Result<T>(r));
            Future<T> next = f(r.error());
            next.cascade(p);
        });
        return p.futureResult();
    }

    // On failure, the value f(error) returns.
    template <class F>
    Future<T> recover(F f) const
    {
        Promise<T> p(executor());
        whenComplete([p, f = std::move(f)](const Result<T>& r) mutable {
            if (r.ok())
                return p.complete(Result<T>(r));
            detail::completeWithCall(p, f, r.error());
        });
        return p.futureResult();
    }

    // The same outcome, completed on target (this future when it is already there).
    Future<T> hop(Executor& target) const
    {
        if (&target == state_->executor)
            return *this;
        Promise<T> p(target);
        cascade(p);
        return p.futureResult();
    }

    // Completes the promise with this future's outcome.
    void cascade(Promise<T> promise) const
    {
        whenComplete([promise](const Result<T>& r) mutable { promise.complete(Result<T>(r)); });
    }

    // For tests only: blocks until the future completes. Refuses (with
    // RuntimeError::waitOnEventLoop) on an event-loop thread, where it would
    // deadlock the loop; noted on a thread that must never wait
    // (BlockingCalls.h).
    Result<T> wait() const
    {
        if (detail::isEventLoopThread())
            return Error(RuntimeError{RuntimeError::Kind::waitOnEventLoop, {}});
        noteBlockingCall("Future::wait");
        struct Waiter {
            std::mutex mutex;
            std::condition_variable cv;
            std::optional<Result<T>> result;
        };
        auto w = std::make_shared<Waiter>();
        whenComplete([w](const Result<T>& r) {
            std::lock_guard lock(w->mutex);
            w->result.emplace(r);
            w->cv.notify_all();
        });
        std::unique_lock lock(w->mutex);
        w->cv.wait(lock, [&] { return w->result.has_value(); });
        return std::move(*w->result);
    }

private:
    template <class>
    friend class Promise;
    template <class U>
    friend Future<U> makeSucceededFuture(Executor&, U);
    friend Future<void> makeSucceededFuture(Executor&);
    template <class U>
    friend Future<U> makeFailedFuture(Executor&, Error);

    explicit Future(detail::StateRef<detail::FutureState<T>> s) : state_(std::move(s)) {}

    detail::StateRef<detail::FutureState<T>> state_;
};

template <class T>
class Promise {
public:
    explicit Promise(Executor& executor) : state_(detail::makeState<detail::FutureState<T>>(executor)) {}
    // No promise at all, like one moved from: for a holder that keeps a
    // promise in place beside something else (it must not be completed).
    explicit Promise(std::nullptr_t) noexcept {}

    // A new promise and its future, made in one step (the state starts with
    // both owners, without the atomic step of futureResult()).
    static std::pair<Promise, Future<T>> withFuture(Executor& executor)
    {
        Promise promise(executor);
        Future<T> future(promise.state_.adoptSecondOwner());
        return {std::move(promise), std::move(future)};
    }

    Executor& executor() const { return *state_->executor; }
    Future<T> futureResult() const { return Future<T>(state_); }

    // Any thread. Only the first completion counts.
    void complete(Result<T>&& r) const&
    {
        // A callback may drop the last promise: a copy keeps the state alive.
        const auto state = state_;
        detail::FutureState<T>::complete(state, std::move(r));
    }
    void complete(const Result<T>& r) const& { complete(Result<T>(r)); }
    // A promise about to go hands its share of the state to the call (no
    // copy of the owning pointer); it is empty afterwards.
    void complete(Result<T>&& r) &&
    {
        const auto state = std::move(state_);
        detail::FutureState<T>::complete(state, std::move(r));
    }
    // The same with a value, for a promise about to go: the value goes
    // straight into the result (no Result made and moved on the way).
    template <class V>
        requires std::same_as<V, T>  // an rvalue of T
    void completeWithValue(V&& value) &&
    {
        const auto state = std::move(state_);
        detail::FutureState<T>::complete(state, std::move(value));
    }
    void fail(Error e) const { complete(Result<T>(std::move(e))); }

    template <class V = T>
        requires(!std::is_void_v<V>)
    void succeed(V value) const
    {
        complete(Result<T>(std::move(value)));
    }
    void succeed() const
        requires std::is_void_v<T>
    {
        complete(Result<void>());
    }

private:
    detail::StateRef<detail::FutureState<T>> state_;
};

template <class T>
Future<T> makeSucceededFuture(Executor& executor, T value)
{
    auto s = detail::makeState<detail::FutureState<T>>(executor);
    s->result.emplace(std::move(value));
    return Future<T>(std::move(s));
}

inline Future<void> makeSucceededFuture(Executor& executor)
{
    auto s = detail::makeState<detail::FutureState<void>>(executor);
    s->result.emplace();
    return Future<void>(std::move(s));
}

template <class T>
Future<T> makeFailedFuture(Executor& executor, Error error)
{
    auto s = detail::makeState<detail::FutureState<T>>(executor);
    s->result.emplace(std::move(error));
    return Future<T>(std::move(s));
}

namespace detail {

template <class U, class F, class... Args>
void completeWithCall(Promise<U>& p, F& f, Args&&... args)
{
    if constexpr (std::is_void_v<U>) {
        f(std::forward<Args>(args)...);
        p.succeed();
    } else {
        p.succeed(f(std::forward<Args>(args)...));
    }
}

}  // namespace detail

// Every outcome, in the order of the input, once all have completed; on `on`.
template <class T>
Future<std::vector<Result<T>>> whenAllComplete(std::vector<Future<T>> futures, Executor& on)
{
    struct Gather {
        std::vector<std::optional<Result<T>>> results;
        std::size_t remaining;
    };
    Promise<std::vector<Result<T>>> p(on);
    if (futures.empty()) {
        p.succeed({});
        return p.futureResult();
    }
    auto g = std::make_shared<Gather>();
    g->results.resize(futures.size());
    g->remaining = futures.size();
    for (std::size_t i = 0; i < futures.size(); ++i) {
        futures[i].hop(on).whenComplete([g, p, i](const Result<T>& r) {
            g->results[i].emplace(r);
            if (--g->remaining > 0)
                return;
            std::vector<Result<T>> out;
            out.reserve(g->results.size());
            for (auto& each : g->results)
                out.push_back(std::move(*each));
            p.succeed(std::move(out));
        });
    }
    return p.futureResult();
}

// Succeeds once all have completed, whatever their outcome.
template <class T>
Future<void> andAllComplete(std::vector<Future<T>> futures, Executor& on)
{
    return whenAllComplete(std::move(futures), on).map([](const std::vector<Result<T>>&) {});
}

// Succeeds once all have succeeded; fails with the first failure to arrive.
template <class T>
Future<void> andAllSucceed(std::vector<Future<T>> futures, Executor& on)
{
    Promise<void> p(on);
    if (futures.empty()) {
        p.succeed();
        return p.futureResult();
    }
    auto remaining = std::make_shared<std::size_t>(futures.size());
    for (auto& f : futures) {
        f.hop(on).whenComplete([p, remaining](const Result<T>& r) {
            if (!r.ok())
                return p.fail(r.error());
            if (--*remaining == 0)
                p.succeed();
        });
    }
    return p.futureResult();
}

// The values in input order once all have succeeded; the first failure otherwise.
template <class T>
    requires(!std::is_void_v<T>)
Future<std::vector<T>> whenAllSucceed(std::vector<Future<T>> futures, Executor& on)
{
    auto all = whenAllComplete(futures, on);
    return andAllSucceed(std::move(futures), on).flatMap([all] {
        return all.map([](const std::vector<Result<T>>& results) {
            std::vector<T> values;
            values.reserve(results.size());
            for (const auto& r : results)
                values.push_back(r.value());
            return values;
        });
    });
}

}  // namespace vantor
