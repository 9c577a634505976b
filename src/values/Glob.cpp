#include "values/Glob.h"

namespace dravo {

namespace {

QString literal(QChar c)
{
    return QRegularExpression::escape(QString(c));
}

} // namespace

Glob::Glob(QString pattern) : pattern_(std::move(pattern))
{
    if (const auto expression = expressionFor(pattern_)) {
        QRegularExpression regex(*expression);
        if (regex.isValid())
            regex_ = std::move(regex);
    }
}

bool Glob::matches(const QString& text) const
{
    return regex_ && regex_->match(text).hasMatch();
}

std::optional<QString> Glob::expressionFor(const QString& pattern)
{
    // \A and \z, not ^ and $: "$" would also accept a trailing line feed.
    QString out = QStringLiteral("\\A(?:");
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == u'*') {
            out += QStringLiteral("[^\\n\\r]*");
        } else if (c == u'?') {
            out += QStringLiteral("[^\\n\\r]");
        } else if (c == u'\\') {
            // A trailing backslash stands for itself.
            out += literal(i + 1 < n ? pattern[++i] : c);
        } else if (c == u'[') {
            qsizetype j = i + 1;
            QString cls = QStringLiteral("[");
            if (j < n && (pattern[j] == u'^' || pattern[j] == u'!')) {
                cls += u'^';
                ++j;
            }
            bool closed = false;
            bool first = true;
            for (; j < n; ++j) {
                const QChar d = pattern[j];
                if (d == u']' && !first) {
                    closed = true;
                    break;
                }
                first = false;
                if (d == u'\\' && j + 1 < n) {
                    cls += u'\\';
                    cls += pattern[++j];
                } else if (d == u'-') {
                    cls += d;
                } else if (d.isLetterOrNumber()) {
                    cls += d;
                } else {
                    // Everything else inside a class is literal, "[" and "^" included.
                    cls += u'\\';
                    cls += d;
                }
            }
            if (!closed)
                return std::nullopt;
            cls += u']';
            out += cls;
            i = j;
        } else {
            out += literal(c);
        }
    }
    out += QStringLiteral(")\\z");
    return out;
}

} // namespace dravo
