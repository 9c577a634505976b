#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>

class QUrl;

namespace dravo {

class AlertPresenter;
class NotificationCenter;
class SettingsStore;

// What the panes use of the program; tests hand in their own.
struct PreferenceServices {
    SettingsStore& settings;
    NotificationCenter& center;
    AlertPresenter& alerts;
    // Opens a web page or a folder with the desktop; false when it could not.
    std::function<bool(const QUrl&)> openUrl;
    // Applies a "theme" value to the running program.
    std::function<void(int)> applyTheme;
    // The encoder scripts' folder (encoderScriptsFolder() in the program).
    QString scriptsFolder;
    // The installed font families, in the order the system gives them.
    std::function<QStringList()> fontFamilies;
};

// One pane of the preferences window. It builds its controls and reads its
// settings once, the first time it is shown (viewDidLoad), and writes a
// setting the moment the user changes a control: there is no Apply.
class PreferencePane : public QWidget {
    Q_OBJECT
public:
    PreferencePane(QString identifier, QString title, QString symbolName, QString iconDescription,
                   QWidget* parent = nullptr);

    const QString& preferencePaneIdentifier() const { return identifier_; }
    const QString& preferencePaneTitle() const { return title_; }
    const QString& toolbarItemSymbol() const { return symbolName_; }
    // Empty when the image has no description.
    const QString& toolbarItemIconDescription() const { return iconDescription_; }
    QIcon toolbarItemIcon() const;

    bool isViewLoaded() const { return loaded_; }
    void loadViewIfNeeded();
    // Each time the window shows the pane (after its view loaded).
    virtual void viewDidAppear() {}

protected:
    virtual void viewDidLoad() = 0;

private:
    const QString identifier_;
    const QString title_;
    const QString symbolName_;
    const QString iconDescription_;
    bool loaded_ = false;
};

// A line edit's whole-number value as the desktop reads it: leading white
// space, an optional sign and the digits that follow; anything after them is
// ignored; no digits give 0; values beyond 64 bits saturate.
qint64 leadingIntegerValue(const QString& text);

} // namespace dravo
