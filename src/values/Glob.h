#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace dravo {

// A Redis glob (the syntax of SCAN's MATCH), matched byte for byte as the
// server matches it: "*" any run of bytes, "?" one byte, "[...]" one byte of
// a class ("^" first negates it, "a-z" is a range, a reversed range "z-a"
// means the same, "\x" is x), "\x" outside a class is x, and every other
// byte stands for itself. A "]" right after "[" or "[^" closes an empty
// class; a "[" that is never closed takes the rest of the pattern as its
// class; a backslash at the very end stands for itself. Ranges compare bytes
// as signed chars, as the server does on amd64 builds.
class Glob {
public:
    explicit Glob(QString pattern);

    const QString& pattern() const { return pattern_; }
    // Every pattern is one the server reads.
    bool isValid() const { return true; }

    // Whether the whole of the bytes (the text's UTF-8) matches.
    bool matches(const QByteArray& bytes) const { return match(utf8_, bytes); }
    bool matches(const QString& text) const { return match(utf8_, text.toUtf8()); }

    static bool match(QByteArrayView pattern, QByteArrayView subject);

    friend bool operator==(const Glob& a, const Glob& b) { return a.pattern_ == b.pattern_; }

private:
    QString pattern_;
    QByteArray utf8_;
};

} // namespace dravo
