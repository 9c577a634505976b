#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace vantor {

// What travels through a pipeline: bytes (ByteBuffer) at the socket end,
// decoded values or requests further in. Holds one value of any type, which
// a handler finds with as<T>() (the exact type, as with Error::as).
//
// Every request and every reply passes several handlers, each taking its
// message by value: a value of up to kInlineSize bytes lives inside the
// message itself, so handing one on allocates nothing. Larger values go to
// the heap. Move-only (a message is handed on, never duplicated); a
// moved-from message is empty.
class Message {
public:
    static constexpr std::size_t kInlineSize = 128;

    template <class T>
    static constexpr bool storesInline = sizeof(T) <= kInlineSize && alignof(T) <= alignof(std::max_align_t) &&
                                         std::is_nothrow_move_constructible_v<T>;

    Message() noexcept = default;

    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, Message>)
    Message(T&& value)  // NOLINT: implicit, so writing a value reads naturally
    {
        using V = std::decay_t<T>;
        if constexpr (storesInline<V>)
            ::new (static_cast<void*>(storage_)) V(std::forward<T>(value));
        else
            ::new (static_cast<void*>(storage_)) V*(new V(std::forward<T>(value)));
        ops_ = &kOps<V>;
    }

    Message(Message&& other) noexcept { takeFrom(other); }
    Message& operator=(Message&& other) noexcept
    {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { reset(); }

    bool hasValue() const noexcept { return ops_ != nullptr; }
    // The type of the value held; typeid(void) when empty.
    const std::type_info& type() const noexcept { return ops_ ? *ops_->type : typeid(void); }

    // The value when it is a T, else nullptr.
    template <class T>
    T* as() noexcept
    {
        return holds<T>() ? address<T>() : nullptr;
    }
    template <class T>
    const T* as() const noexcept
    {
        return holds<T>() ? const_cast<Message*>(this)->address<T>() : nullptr;
    }
    template <class T>
    bool is() const noexcept
    {
        return holds<T>();
    }

    void reset() noexcept
    {
        if (const Ops* ops = std::exchange(ops_, nullptr))
            ops->destroy(storage_);
    }

private:
    struct Ops {
        const std::type_info* type;
        // Moves the value from the storage `from` into the raw storage `to`,
        // leaving `from` destroyed.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <class V>
    static void relocate(void* from, void* to) noexcept
    {
        if constexpr (storesInline<V>) {
            V* source = static_cast<V*>(from);
            ::new (to) V(std::move(*source));
            source->~V();
        } else {
            *static_cast<V**>(to) = *static_cast<V**>(from);
        }
    }

    template <class V>
    static void destroy(void* storage) noexcept
    {
        if constexpr (storesInline<V>)
            static_cast<V*>(storage)->~V();
        else
            delete *static_cast<V**>(storage);
    }

    template <class V>
    static constexpr Ops kOps{&typeid(V), &relocate<V>, &destroy<V>};

    template <class T>
    bool holds() const noexcept
    {
        // The table's address settles it at once; the type comparison covers
        // a table duplicated across shared libraries.
        return ops_ == &kOps<T> || (ops_ != nullptr && *ops_->type == typeid(T));
    }

    template <class T>
    T* address() noexcept
    {
        if constexpr (storesInline<T>)
            return std::launder(reinterpret_cast<T*>(storage_));
        else
            return *std::launder(reinterpret_cast<T**>(storage_));
    }

    void takeFrom(Message& other) noexcept
    {
        if (!other.ops_)
            return;
        other.ops_->relocate(other.storage_, storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }

    const Ops* ops_ = nullptr;
    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
};

}  // namespace vantor
