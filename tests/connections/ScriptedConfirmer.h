#pragma once

#include <QList>
#include <deque>

#include "connections/Confirmer.h"
#include "model/Alert.h"

namespace dravo::test {

// Answers questions from a script (true = first button) and records them.
// With the script used up it answers `fallback`.
class ScriptedConfirmer : public Confirmer {
  public:
    bool confirm(const Confirmation& question, QObject*) override {
        asked.append(question);
        if (answers.empty()) return fallback;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<bool> answers;
    bool fallback = false;
    QList<Confirmation> asked;
};

// Records alerts instead of showing them.
class RecordingAlerts : public AlertPresenter {
  public:
    void present(const Alert& alert, QObject* window) override {
        shown.append(alert);
        windows.append(window);
    }
    QList<Alert> shown;
    // The window each alert was shown on (null: none).
    QList<QObject*> windows;
};

}  // namespace dravo::test
