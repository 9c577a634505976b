#pragma once

#include <QString>
#include <QStringView>

namespace dravo {

// Reflows JSON text without parsing it into values: one pass over the
// characters re-indents the text or strips its layout and leaves everything
// else as written. It does not validate; text that is not JSON is reflowed by
// the same rules, and both operations return a text for every input. Pure
// functions: safe to call from any thread (the editors call them off the main
// thread).
class JSONFormatter {
public:
    // Brackets nested deeper than this are written without line breaks or
    // indentation, so a run of opening brackets cannot make the output grow
    // with the square of the input.
    static constexpr int kMaxIndentLevel = 512;

    // One member or element per line, each level indented by `indent`, a
    // space after every colon; empty containers stay "{}" and "[]".
    // `parseUnicodeSequence` rewrites string literals so that unicode escapes
    // become the characters they stand for (literals that do not decode as
    // JSON strings stay as written).
    static QString prettyPrint(QStringView text, QStringView indent = u"  ", bool parseUnicodeSequence = false);

    // Every line break and space outside string literals removed.
    static QString minify(QStringView text, bool parseUnicodeSequence = false);
};

} // namespace dravo
