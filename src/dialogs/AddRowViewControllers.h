#pragma once

#include "dialogs/SingleContentEditViewController.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace dravo {

// The add-row sheets: the single value sheet ("Content:") under one more
// input and a separator line. They send nothing themselves: the opener's
// callback gets the input as typed (no trimming) with the encoded value.
class AddRowViewController : public SingleContentEditViewController {
    Q_OBJECT
public:
    QSize minimumContentSize() const override { return {500, 300}; }
    // The extra input as the callback receives it.
    virtual AddRowInput input(const QByteArray& value) const = 0;
    void setAddCallback(std::function<SheetFuture(const AddRowInput&)> addCallback);

protected:
    AddRowViewController(ValuePrompts prompts, const QString& label, QWidget* input, QWidget* parent);
    QWidget* extraInput() const { return input_; }

private:
    QWidget* input_;
};

class HashAddRowViewController : public AddRowViewController {
    Q_OBJECT
public:
    explicit HashAddRowViewController(ValuePrompts prompts, QWidget* parent = nullptr);
    AddRowInput input(const QByteArray& value) const override;
    QLineEdit* fieldTextField() const { return field_; }

private:
    QLineEdit* field_;
};

class ListAddRowViewController : public AddRowViewController {
    Q_OBJECT
public:
    explicit ListAddRowViewController(ValuePrompts prompts, QWidget* parent = nullptr);
    AddRowInput input(const QByteArray& value) const override;
    QComboBox* selector() const { return selector_; }

private:
    QComboBox* selector_;
};

class ZSetAddRowViewController : public AddRowViewController {
    Q_OBJECT
public:
    explicit ZSetAddRowViewController(ValuePrompts prompts, QWidget* parent = nullptr);
    AddRowInput input(const QByteArray& value) const override;
    QLineEdit* scoreTextField() const { return score_; }

private:
    QLineEdit* score_;
};

} // namespace dravo
