/*
 * Holds what preference panes share: fixed identity strings, a toolbar icon made from the symbol
 * name, and a guard that builds the controls once, on first demand. It also parses whole numbers
 * from text typed into line edits.
 */
#include "app/preferences/PreferencePane.h"

#include "app/SymbolIcons.h"

#include <limits>

namespace dravo {

PreferencePane::PreferencePane(QString identifier, QString title, QString symbolName, QString iconDescription,
                               QWidget* parent)
    : QWidget(parent),
      identifier_(std::move(identifier)),
      title_(std::move(title)),
      symbolName_(std::move(symbolName)),
      iconDescription_(std::move(iconDescription))
{
    setObjectName(identifier_ + QStringLiteral("Pane"));
}

QIcon PreferencePane::toolbarItemIcon() const
{
    return symbolIcon(symbolName_);
}

void PreferencePane::loadViewIfNeeded()
{
    if (loaded_)
        return;
    // Set before the call, so a viewDidLoad that leads back here returns at once and the controls
    // are not built twice.
    loaded_ = true;
    viewDidLoad();
}

qint64 leadingIntegerValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        const int digit = c.unicode() - '0';
        // Tests before multiplying, since signed overflow is undefined. After 922337203685477580,
        // a 7 still gives the maximum while an 8 saturates; with a minus sign that 8 yields the
        // minimum, which is exact.
        if (value > (max - digit) / 10)
            saturated = true;
        else
            value = value * 10 + digit;
    }
    if (saturated)
        return negative ? std::numeric_limits<qint64>::min() : max;
    return negative ? -value : value;
}

} // namespace dravo
