#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace dravo {

// A Redis glob (the syntax of SCAN's MATCH: "*", "?", bracket classes,
// backslash escapes) as an expression anchored at both ends of the text.
// Every other character is literal, regular-expression metacharacters
// included. A pattern that cannot compile (an unclosed "[") has no regex:
// it matches nothing and callers treat it as invalid.
class Glob {
public:
    explicit Glob(QString pattern);

    const QString& pattern() const { return pattern_; }
    const std::optional<QRegularExpression>& regex() const { return regex_; }
    bool isValid() const { return regex_.has_value(); }

    // Whether the whole text matches; case-sensitive, "*" and "?" never
    // match a line break.
    bool matches(const QString& text) const;

    // The expression text made from a glob, none when the glob is malformed.
    static std::optional<QString> expressionFor(const QString& pattern);

    friend bool operator==(const Glob& a, const Glob& b) { return a.pattern_ == b.pattern_; }

private:
    QString pattern_;
    std::optional<QRegularExpression> regex_;
};

} // namespace dravo
