#pragma once

#include "editor/LazyLines.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <map>
#include <set>

namespace dravo::test {

// A LazyLines over lines given as a list, or as a length and a character
// function (for texts too big to hold), that notes which lines and how many
// columns it was asked for.
class CountingLines : public LazyLines {
public:
    explicit CountingLines(QStringList lines, QString lineBreak = QStringLiteral("\n"))
        : count_(lines.size()),
          length_([lines](qsizetype line) { return lines[line].size(); }),
          character_([lines](qsizetype line, qsizetype column) { return lines[line][column]; }),
          break_(std::move(lineBreak))
    {
    }
    CountingLines(qsizetype count, std::function<qsizetype(qsizetype)> length,
                  std::function<QChar(qsizetype, qsizetype)> character)
        : count_(count), length_(std::move(length)), character_(std::move(character)), break_(QStringLiteral("\n"))
    {
    }

    qsizetype lineCount() const override { return count_; }
    qsizetype lineLength(qsizetype line) const override { return length_(line); }
    QString text(qsizetype line, qsizetype from, qsizetype count) const override
    {
        const qsizetype length = length_(line);
        from = std::clamp<qsizetype>(from, 0, length);
        const qsizetype end = count < 0 ? length : std::min(length, from + count);
        if (onText_) onText_(line);
        {
            QMutexLocker lock(&mutex_);
            askedLines_.insert(line);
            if (auto at = askedFrom_.find(line); at == askedFrom_.end() || at->second > from) askedFrom_[line] = from;
            widestAsk_ = std::max(widestAsk_, end - from);
        }
        QString text(end - from, Qt::Uninitialized);
        for (qsizetype i = from; i < end; ++i) text[i - from] = character_(line, i);
        return text;
    }
    qsizetype longestLine() const override
    {
        qsizetype longest = 0;
        for (qsizetype line = 0; line < std::min<qsizetype>(count_, 1000); ++line)
            longest = std::max(longest, length_(line));
        return std::max(longest, longest_);
    }
    QString lineBreak(qsizetype) const override { return break_; }
    QList<QTextLayout::FormatRange> formats(qsizetype line, qsizetype from, const QString& shown,
                                            const QPalette&) const override
    {
        return colours_ ? colours_(line, from, shown) : QList<QTextLayout::FormatRange>{};
    }

    // What was asked since the last reset.
    std::set<qsizetype> askedLines() const
    {
        QMutexLocker lock(&mutex_);
        return askedLines_;
    }
    // The first column asked for of a line; -1 when it was not asked for.
    qsizetype firstColumnAsked(qsizetype line) const
    {
        QMutexLocker lock(&mutex_);
        const auto at = askedFrom_.find(line);
        return at == askedFrom_.end() ? -1 : at->second;
    }
    qsizetype widestAsk() const
    {
        QMutexLocker lock(&mutex_);
        return widestAsk_;
    }
    void resetAsked()
    {
        QMutexLocker lock(&mutex_);
        askedLines_.clear();
        askedFrom_.clear();
        widestAsk_ = 0;
    }

    // For sources whose long lines lie past the first thousand.
    qsizetype longest_ = 0;
    std::function<QList<QTextLayout::FormatRange>(qsizetype, qsizetype, const QString&)> colours_;
    // Called with the line of every text() call, on the caller's thread.
    std::function<void(qsizetype)> onText_;

private:
    qsizetype count_;
    std::function<qsizetype(qsizetype)> length_;
    std::function<QChar(qsizetype, qsizetype)> character_;
    QString break_;
    mutable QMutex mutex_;
    mutable std::set<qsizetype> askedLines_;
    mutable std::map<qsizetype, qsizetype> askedFrom_;
    mutable qsizetype widestAsk_ = 0;
};

}  // namespace dravo::test
