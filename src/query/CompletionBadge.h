#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace dravo {

// The badge of a completion row: its label and the named colours to try for
// its fill, in order (none found: no fill).
struct CompletionBadge {
    QString label;
    QStringList colorNames;

    static CompletionBadge forGroup(const std::optional<QString>& group);
};

} // namespace dravo
