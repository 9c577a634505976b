#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vantor {

// A move-only std::function: tasks and callbacks often own promises, sockets
// or buffers that cannot (or should not) be copied.
//
// Small callables (a few captured pointers, a promise, a shared_ptr) live
// inside the object itself: every request passes through several callbacks,
// and a heap allocation for each was a large part of its cost. Larger ones go
// to the heap. A moved-from UniqueFunction is empty.
template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
    static constexpr std::size_t kInlineSize = 6 * sizeof(void*);
    static constexpr std::size_t kInlineAlign = alignof(std::max_align_t);

public:
    // Whether a callable of type F lives inside the object (no allocation).
    template <class F>
    static constexpr bool fitsInline = sizeof(F) <= kInlineSize && alignof(F) <= kInlineAlign &&
                                       std::is_nothrow_move_constructible_v<F>;

    UniqueFunction() noexcept = default;
    UniqueFunction(std::nullptr_t) noexcept {}

    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    UniqueFunction(F&& f)
    {
        using Fn = std::decay_t<F>;
        if constexpr (fitsInline<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            ops_ = &inlineOps<Fn>;
        } else {
            *reinterpret_cast<Fn**>(storage_) = new Fn(std::forward<F>(f));
            ops_ = &heapOps<Fn>;
        }
    }

    UniqueFunction(UniqueFunction&& other) noexcept { takeFrom(other); }

    UniqueFunction& operator=(UniqueFunction&& other) noexcept
    {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }

    UniqueFunction& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    ~UniqueFunction() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    R operator()(Args... args) { return ops_->call(storage_, std::forward<Args>(args)...); }

private:
    struct Ops {
        R (*call)(void* storage, Args&&... args);
        // Moves the callable from `from` into the raw storage `to`, leaving `from` destroyed.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <class Fn>
    static constexpr Ops inlineOps{
        [](void* s, Args&&... args) -> R { return (*static_cast<Fn*>(s))(std::forward<Args>(args)...); },
        [](void* from, void* to) noexcept {
            Fn* source = static_cast<Fn*>(from);
            ::new (to) Fn(std::move(*source));
            source->~Fn();
        },
        [](void* s) noexcept { static_cast<Fn*>(s)->~Fn(); },
    };

    template <class Fn>
    static constexpr Ops heapOps{
        [](void* s, Args&&... args) -> R { return (**static_cast<Fn**>(s))(std::forward<Args>(args)...); },
        [](void* from, void* to) noexcept { *static_cast<Fn**>(to) = *static_cast<Fn**>(from); },
        [](void* s) noexcept { delete *static_cast<Fn**>(s); },
    };

    void takeFrom(UniqueFunction& other) noexcept
    {
        if (!other.ops_)
            return;
        other.ops_->relocate(other.storage_, storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }

    void reset() noexcept
    {
        if (const Ops* ops = std::exchange(ops_, nullptr))
            ops->destroy(storage_);
    }

    const Ops* ops_ = nullptr;
    alignas(kInlineAlign) unsigned char storage_[kInlineSize];
};

}  // namespace vantor
