#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "model/Config.h"
#include "model/ContentRule.h"

namespace dravo {

class ConfigManager;

// The content rules pane without its widgets: the rules of one saved
// connection as table rows, and adding, replacing and removing rules. Every
// change is made on a copy of the stored connection (read again first) and
// saved; a row changes only while it still holds the rule shown. The rows
// are read again after every change. Main thread only.
class ContentRuleList {
  public:
    enum class Column { pattern, type, viewer, encoder };

    ContentRuleList(ConfigManager& configs, std::optional<QString> configId);

    // Copies the stored rules; empty without a connection.
    void reload();
    const std::vector<ContentRulePtr>& rules() const { return rules_; }
    int rowCount() const { return int(rules_.size()); }
    // The rule shown at a row; null beyond the end.
    ContentRulePtr rule(int row) const;

    // The cell text of a row; none beyond the end.
    std::optional<QString> cellText(int row, Column column) const;

    // The viewer names a rule can prefer, by index.
    static const QStringList& viewerNames();

    // False when there is no connection.
    bool hasConnection() const;

    // What a change did. Nothing changes unless it is `saved`.
    enum class Change {
        saved,
        // No connection, no rule, or the row does not hold the rule shown
        // there any more (another window changed the rules).
        notFound,
        // The settings file could not be written.
        notWritten,
    };
    // Appends (tried last) and saves.
    Change add(const ContentRulePtr& rule);
    // Replaces the rule shown at `row`, when the stored list still holds it
    // there, and saves.
    Change replace(int row, const ContentRulePtr& rule);
    // Removes the rule shown at `row`, when the stored list still holds it
    // there, and saves.
    Change remove(int row);

  private:
    ConfigManager& configs_;
    std::optional<QString> configId_;
    // Whether the stored rules hold the rule shown at `row` at that row.
    bool showsStoredRule(const Config& config, int row) const;
    Change store(const Config& config, std::vector<ContentRulePtr> rules);

    std::vector<ContentRulePtr> rules_;
};

}  // namespace dravo
