#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace dravo {

// The question "which password?" that a connector puts to its owner when the
// connection does not store one, or stores one the keyring cannot give. The owner shows it (AuthInputViewController
// in the application, a scripted answer in tests); it is answered once.
class PasswordPrompt {
  public:
    using Callback = std::function<void(std::optional<QString>)>;

    PasswordPrompt(QString title, Callback callback)
        : title_(std::move(title)), callback_(std::move(callback)) {}
    // With words under the title: why the password is asked for.
    PasswordPrompt(QString title, QString message, Callback callback)
        : title_(std::move(title)), message_(std::move(message)), callback_(std::move(callback)) {}

    const QString& title() const { return title_; }
    const QString& message() const { return message_; }
    bool isAnswered() const { return answered_; }

    // Main thread. The typed text (possibly empty) or none for a cancel;
    // only the first answer counts.
    void answer(std::optional<QString> password) {
        if (answered_) return;
        answered_ = true;
        auto callback = std::move(callback_);
        callback_ = nullptr;
        if (callback) callback(std::move(password));
    }

  private:
    QString title_;
    QString message_;
    Callback callback_;
    bool answered_ = false;
};

}  // namespace dravo
