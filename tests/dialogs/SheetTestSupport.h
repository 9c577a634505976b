#pragma once

#include "browser/BrowserTestSupport.h"

#include "dialogs/ModalSheet.h"
#include "editor/CotTextView.h"

#include <QTest>

#include <gtest/gtest.h>

namespace dravo::test {

// Records the alerts of every sheet for the test's life.
class RecordedSheetAlerts {
public:
    RecordedSheetAlerts()
    {
        ModalSheet::setAlertPresenter([this](QWidget* sheet, const Alert& alert) {
            shown.push_back(alert);
            onSheet.push_back(sheet != nullptr);
        });
    }
    ~RecordedSheetAlerts() { ModalSheet::setAlertPresenter(nullptr); }
    std::vector<Alert> shown;
    std::vector<bool> onSheet;
};

// Types into the first text editor under `root` once it has been built.
inline bool typeInto(QWidget& root, const QString& text)
{
    CotTextView* view = nullptr;
    if (!QTest::qWaitFor([&] { return (view = root.findChild<CotTextView*>()) != nullptr; }, vantor::test::patienceMs))
        return false;
    view->setFocus();
    view->moveCursor(QTextCursor::End);
    view->insertPlainText(text);
    return true;
}

} // namespace dravo::test
