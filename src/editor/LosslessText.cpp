/*
 * Takes a text apart into what a document can show and what it would lose, and puts the two
 * together again. load strips the byte-order mark and notes the one line-ending style in use;
 * restore takes that record and the document's raw text, where breaks are paragraph separators,
 * and writes the noted style back. The record has to stay with its text between the two calls.
 */
#include "editor/LosslessText.h"

namespace dravo {

namespace {
constexpr char16_t paragraphSeparator = 0x2029;
constexpr char16_t byteOrderMark = 0xFEFF;
// Characters the document reads as the start and end of a frame; they come
// back as paragraph separators.
constexpr char16_t frameStart = 0xFDD0;
constexpr char16_t frameEnd = 0xFDD1;
}  // namespace

QString LosslessText::terminator(LineEnding ending)
{
    switch (ending) {
    case LineEnding::crlf:
        return QStringLiteral("\r\n");
    case LineEnding::cr:
        return QStringLiteral("\r");
    case LineEnding::paragraphSeparator:
        return QString(QChar(paragraphSeparator));
    case LineEnding::lf:
    case LineEnding::none:
        break;
    }
    return QStringLiteral("\n");
}

LosslessText::Loaded LosslessText::load(const QString& text)
{
    Loaded loaded;
    QStringView body(text);
    if (!body.isEmpty() && body.front() == QChar(byteOrderMark)) {
        loaded.leadingByteOrderMark = true;
        body = body.mid(1);
    }
    // Without a mark the shown text shares the given one's characters.
    loaded.shown = loaded.leadingByteOrderMark ? body.toString() : text;
    // The first break sets the style and a different one later makes the text unfaithful:
    // "a\r\nb\n" notes crlf, then meets lf. The scan stops there, as nothing later can change the
    // answer.
    auto note = [&](LineEnding seen) {
        if (loaded.ending == LineEnding::none)
            loaded.ending = seen;
        else if (loaded.ending != seen)
            loaded.faithful = false;
    };
    // Values run to many megabytes: most characters are none of the ones
    // looked for and are passed over by one test.
    const char16_t* p = body.utf16();
    const char16_t* const end = p + body.size();
    for (; p < end && loaded.faithful; ++p) {
        const char16_t u = *p;
        if (u > u'\r' && u != paragraphSeparator && u != frameStart && u != frameEnd) continue;
        switch (u) {
        case u'\r':
            if (p + 1 < end && p[1] == u'\n') {
                note(LineEnding::crlf);
                // Steps over the LF, which would otherwise be noted as a second style.
                ++p;
            } else {
                note(LineEnding::cr);
            }
            break;
        case u'\n':
            note(LineEnding::lf);
            break;
        case paragraphSeparator:
            note(LineEnding::paragraphSeparator);
            break;
        case frameStart:
        case frameEnd:
            loaded.faithful = false;
            break;
        default:
            break;
        }
    }
    return loaded;
}

// Does not look at faithful: for a text with mixed breaks, every break would come out in the style
// seen first, so such a text has to be read back from the original.
QString LosslessText::restore(const QString& rawText, const Loaded& loaded)
{
    QString out;
    const QString end = terminator(loaded.ending);
    // Only CR LF is longer than the separator it replaces, by one unit for each break.
    out.reserve(rawText.size() + (loaded.leadingByteOrderMark ? 1 : 0) +
                (end.size() > 1 ? rawText.count(QChar(paragraphSeparator)) : 0));
    if (loaded.leadingByteOrderMark) out += QChar(byteOrderMark);
    // The raw text already has this style's breaks, so there is nothing to replace.
    if (end == QChar(paragraphSeparator)) {
        out += rawText;
        return out;
    }
    qsizetype from = 0;
    while (true) {
        const qsizetype at = rawText.indexOf(QChar(paragraphSeparator), from);
        if (at < 0) break;
        out += QStringView(rawText).mid(from, at - from);
        out += end;
        from = at + 1;
    }
    out += QStringView(rawText).mid(from);
    return out;
}

}  // namespace dravo
