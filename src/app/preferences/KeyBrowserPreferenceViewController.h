#pragma once

#include "app/preferences/PreferencePane.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace dravo {

// The key browser pane: how key names fold into folders, how key rows look,
// how search text becomes a scan pattern and the SCAN count.
class KeyBrowserPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    static constexpr int maxFoldLevel = 20;

    explicit KeyBrowserPreferenceViewController(PreferenceServices services, QWidget* parent = nullptr);

    // What an edit leaves in the separator field: its first character.
    static QString separatorForText(const QString& text);
    // What an edit of the scan-count field stores.
    static qint64 scanCountForText(const QString& text);

    QComboBox* foldLevelButton() const { return foldLevelButton_; }
    QComboBox* keyTypeStyleButton() const { return keyTypeStyleButton_; }
    QLineEdit* keySeparatorTextField() const { return keySeparatorTextField_; }
    QCheckBox* showOnlyLastPartButton() const { return showOnlyLastPartButton_; }
    QLineEdit* scanCountTextField() const { return scanCountTextField_; }
    QComboBox* fuzzySearchButton() const { return fuzzySearchButton_; }
    QCheckBox* exactSearchButton() const { return exactSearchButton_; }

protected:
    void viewDidLoad() override;

private:
    void storeIndex(const char* key, QComboBox* button);
    void storeCheck(const char* key, QCheckBox* button);
    void separatorChanged(const QString& text);
    void scanCountChanged(const QString& text);
    void postKeyListStyleChanged();

    PreferenceServices services_;
    QComboBox* foldLevelButton_ = nullptr;
    QComboBox* keyTypeStyleButton_ = nullptr;
    QLineEdit* keySeparatorTextField_ = nullptr;
    QCheckBox* showOnlyLastPartButton_ = nullptr;
    QLineEdit* scanCountTextField_ = nullptr;
    QComboBox* fuzzySearchButton_ = nullptr;
    QCheckBox* exactSearchButton_ = nullptr;
};

} // namespace dravo
