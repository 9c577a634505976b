/*
 * Keeps connection secrets and key passphrases in memory, and sees to it that a question with a
 * given text is open only once. Later callers of ask() with the same text join the open question,
 * and answered() hands its one answer to all of them in the order they asked.
 */
#include "model/SessionSecrets.h"

#include <utility>

namespace dravo {

SessionSecrets& SessionSecrets::shared() {
    static SessionSecrets secrets;
    return secrets;
}

QString SessionSecrets::connectionKey(const QString& configId, Kind kind) {
    // The prefix keeps the two kinds apart in one table: id 42 gives "password 42" and "ssh 42".
    return (kind == Kind::password ? QStringLiteral("password ") : QStringLiteral("ssh ")) + configId;
}

std::optional<QString> SessionSecrets::get(const QString& configId, Kind kind) const {
    const auto it = connections_.constFind(connectionKey(configId, kind));
    if (it == connections_.cend()) return std::nullopt;
    return *it;
}

void SessionSecrets::set(const QString& configId, Kind kind, const QString& secret) {
    connections_.insert(connectionKey(configId, kind), secret);
}

void SessionSecrets::forget(const QString& configId, Kind kind) { connections_.remove(connectionKey(configId, kind)); }

void SessionSecrets::forgetRefused(const QString& configId, Kind kind, const QString& refused) {
    // A newer secret, stored while the old one was being tried, does not match and stays; with
    // nothing stored the comparison is false as well.
    if (get(configId, kind) == refused) forget(configId, kind);
}

void SessionSecrets::forgetConnection(const QString& configId) {
    forget(configId, Kind::password);
    forget(configId, Kind::sshPassword);
}

std::optional<QString> SessionSecrets::passphrase(const QString& keyPath) const {
    const auto it = passphrases_.constFind(keyPath);
    if (it == passphrases_.cend()) return std::nullopt;
    return *it;
}

void SessionSecrets::setPassphrase(const QString& keyPath, const QString& passphrase) {
    passphrases_.insert(keyPath, passphrase);
}

void SessionSecrets::forgetPassphrase(const QString& keyPath) { passphrases_.remove(keyPath); }

void SessionSecrets::forgetRefusedPassphrase(const QString& keyPath, const QString& refused) {
    if (passphrase(keyPath) == refused) forgetPassphrase(keyPath);
}

namespace {

// Gives the answer once; dropped unanswered (the question's window went
// without answering), it gives a Cancel, so nobody waits for ever.
class AnswerOnce {
  public:
    explicit AnswerOnce(std::function<void(std::optional<QString>)> give) : give_(std::move(give)) {}
    ~AnswerOnce() { answer(std::nullopt); }
    void answer(const std::optional<QString>& text) {
        // give_ is emptied before the call, so a second answer, or the destructor later on, finds
        // nothing left to give.
        if (auto give = std::exchange(give_, nullptr)) give(text);
    }

  private:
    std::function<void(std::optional<QString>)> give_;
};

}  // namespace

void SessionSecrets::ask(const QString& question, const std::function<void(Answer)>& open, Answer answer) {
    if (question.isEmpty()) {
        open(std::move(answer));
        return;
    }
    if (auto it = asking_.find(question); it != asking_.end()) {
        it->waiting.push_back(std::move(answer));
        return;
    }
    // The question is registered before open() runs, because open() may answer at once and
    // answered() must find the entry. The AnswerOnce lives as long as a copy of the callback does;
    // when the last copy goes unused, its destructor answers with none.
    const quint64 id = ++nextQuestion_;
    asking_.insert(question, OpenQuestion{id, {std::move(answer)}});
    auto once = std::make_shared<AnswerOnce>(
        [this, question, id](std::optional<QString> text) { answered(question, id, text); });
    open([once](std::optional<QString> text) { once->answer(text); });
}

void SessionSecrets::answered(const QString& question, quint64 id, const std::optional<QString>& answer) {
    const auto it = asking_.find(question);
    // Cleared meanwhile (tests), or another question of the name since.
    if (it == asking_.end() || it->id != id) return;
    std::vector<Answer> waiting = std::move(it->waiting);
    asking_.erase(it);
    // A waiter may ask again at once (its answer was refused before): the
    // question is closed before anyone hears the answer.
    for (Answer& each : waiting)
        if (each) each(answer);
}

// Waiting callers are dropped without an answer. nextQuestion_ goes on counting, so a late answer
// to a dropped question cannot match the id of a new one with the same text.
void SessionSecrets::clear() {
    connections_.clear();
    passphrases_.clear();
    asking_.clear();
    keychainWriteFailureTold_ = false;
}

}  // namespace dravo
