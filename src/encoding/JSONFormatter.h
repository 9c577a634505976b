#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <optional>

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

    // prettyPrint of the text of valid UTF-8 bytes (a leading byte-order
    // mark kept as U+FEFF), decoded a piece at a time: the text of a long
    // value is never held whole beside its formatted form. Once `stop` is
    // set (from any thread) it gives up between pieces and returns what it
    // has made.
    static QString prettyPrintUtf8(QByteArrayView utf8, QStringView indent = u"  ",
                                   bool parseUnicodeSequence = false, const std::atomic<bool>* stop = nullptr);

    // Where a line of prettyPrintUtf8's output begins, for a reader that
    // makes lines when it needs them: formatting the bytes from `offset`
    // (the character whose line break ends the line before) at nesting
    // level `level` makes that line break first, then the line.
    // `innerBreaks` counts the NEL, U+2028 and U+2029 in the output before
    // it (inside string literals: a text view breaks lines there too).
    struct LineBreak {
        qsizetype offset = 0;
        qsizetype level = 0;
        qsizetype innerBreaks = 0;
    };
    // Formats the bytes as prettyPrintUtf8 does, keeping none of the
    // output: tells `onLine` of every line but the last, with its length
    // (UTF-16 code units) and the break that ends it. Returns the last
    // line's length; -1 when `stop` was set meanwhile.
    static qsizetype scanLinesUtf8(QByteArrayView utf8, QStringView indent, bool parseUnicodeSequence,
                                   const std::function<void(qsizetype length, const LineBreak& end)>& onLine,
                                   const std::atomic<bool>* stop = nullptr);
    // At most `count` lines of prettyPrintUtf8(utf8, indent,
    // parseUnicodeSequence), joined by "\n": the lines after the break
    // `after` (one that scanLinesUtf8 told of), or from the first line when
    // there is none.
    static QString linesUtf8(QByteArrayView utf8, const std::optional<LineBreak>& after, qsizetype count,
                             QStringView indent = u"  ", bool parseUnicodeSequence = false);

    // Where a text can be cut so that the formatted text before the cut
    // begins the formatted whole: before a comma outside string literals
    // (read as the formatter reads them: a line break ends a literal), at
    // or after index `from`; -1 when there is none. The output up to such
    // a comma never depends on what follows it. The UTF-8 form gives a
    // byte offset.
    static qsizetype pieceEnd(QStringView text, qsizetype from);
    static qsizetype pieceEnd(QByteArrayView utf8, qsizetype from);

    // Every line break and space outside string literals removed.
    static QString minify(QStringView text, bool parseUnicodeSequence = false);
    // minify for a text someone edited: a control character inside a
    // string literal stays in the string, written as JSON writes it (a line
    // feed as \n, a tab as \t, a null as \u0000), and a line break there
    // does not end the literal. Line breaks and spaces outside literals go
    // as in minify; other control characters there stay as they are.
    static QString minifyEscapingStringControls(QStringView text);
    // The index of the first control character that stands outside string
    // literals and is no white space (which minify drops), the text read as
    // minifyEscapingStringControls reads it; -1 when there is none. JSON
    // has no way to write such a character.
    static qsizetype controlOutsideLiterals(QStringView text);
};

} // namespace dravo
