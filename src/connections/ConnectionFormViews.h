#pragma once

#include <QRadioButton>
#include <QWidget>
#include <optional>

#include "platform/Bookmark.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dravo {

// Gives a help or description label the secondary text colour (readable,
// unlike a disabled label), in the palette in force (also after a theme
// switch).
void makeSecondaryLabel(QLabel* label);
// A radio button whose indicator's ring stands out from the window and
// whose dot stands out from the ring's inside, in the palette in force when
// it is painted (light or dark, also after a theme switch).
class ReadableRadioButton : public QRadioButton {
    Q_OBJECT
  public:
    explicit ReadableRadioButton(const QString& text, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The connection colour pop-up ("Default", "Blue", ...).
class ColorPickerView : public QWidget {
    Q_OBJECT
  public:
    explicit ColorPickerView(QWidget* parent = nullptr);
    QComboBox* button() const { return button_; }
    // None while "Default" is selected.
    std::optional<QString> selectedColorName() const;
    // Unknown or no name selects "Default".
    void selectColorName(const std::optional<QString>& name);

  private:
    QComboBox* button_;
};

// A secret field and how the secret is kept: "Store in keychain" or "Ask
// every time" (which disables the field).
class PasswordInputView : public QWidget {
    Q_OBJECT
  public:
    explicit PasswordInputView(QWidget* parent = nullptr);
    QLineEdit* passwordTextField() const { return field_; }
    QComboBox* passwordStrategyPicker() const { return picker_; }
    bool storesInKeychain() const;
    void setStoresInKeychain(bool store);

  private:
    void strategyChange();
    QLineEdit* field_;
    QComboBox* picker_;
};

// A one-line label that elides long text in the middle, so a path keeps
// both its start and its file name in sight.
class ElidedLabel : public QWidget {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    void setErrorStyle(bool error);
    // The colour the text is drawn in: the window text, or for an error a
    // red that reads on the label's background in the theme in force.
    QColor textColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    bool error_ = false;
};

// A chosen file (certificate or key): its path, "Select..."/"Change..." and
// "Clear".
class PrivateKeyPickView : public QWidget {
    Q_OBJECT
  public:
    explicit PrivateKeyPickView(QWidget* parent = nullptr);
    QPushButton* pickButton() const { return pickButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    ElidedLabel* filePathLabel() const { return label_; }

    const std::optional<Bookmark>& bookmark() const { return bookmark_; }
    void setBookmark(std::optional<Bookmark> bookmark);

  signals:
    void pickRequested();

  private:
    void refresh();
    ElidedLabel* label_;
    QPushButton* pickButton_;
    QPushButton* clearButton_;
    std::optional<Bookmark> bookmark_;
};

}  // namespace dravo
