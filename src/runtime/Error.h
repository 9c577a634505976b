#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <system_error>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace vantor {

template <class T>
concept HasErrorMessage = requires(const T& e) {
    { e.message() } -> std::convertible_to<std::string>;
};

// Any error value, carried by failed futures and results. Matching is by exact
// type and never throws:
//     if (auto* redis = error.as<RedisError>()) ...
// Every error type has a message() that gives its text form.
class Error {
public:
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, Error> && HasErrorMessage<std::decay_t<T>>)
    Error(T&& value) // NOLINT: implicit so failing with any error type reads naturally
        : impl_(std::make_shared<Model<std::decay_t<T>>>(std::forward<T>(value)))
    {
    }

    template <class T>
    const T* as() const noexcept
    {
        if (impl_ && impl_->type() == typeid(T))
            return &static_cast<const Model<T>*>(impl_.get())->value;
        return nullptr;
    }

    template <class T>
    bool is() const noexcept { return as<T>() != nullptr; }

    std::type_index type() const noexcept { return impl_->type(); }

    // The error's text form.
    std::string message() const { return impl_->message(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual std::type_index type() const noexcept = 0;
        virtual std::string message() const = 0;
    };
    template <class T>
    struct Model final : Concept {
        template <class U>
        explicit Model(U&& v) : value(std::forward<U>(v)) {}
        std::type_index type() const noexcept override { return typeid(T); }
        std::string message() const override { return value.message(); }
        T value;
    };

    std::shared_ptr<const Concept> impl_;
};

}  // namespace vantor
