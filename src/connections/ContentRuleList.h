#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "model/ContentRule.h"

namespace dravo {

class ConfigManager;

// The content rules pane without its widgets: the rules of one saved
// connection as table rows, and adding, replacing and removing rules. Every
// change is made on the stored connection (read again first) and saved.
// Main thread only.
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
    // Appends (tried last) and saves.
    bool add(const ContentRulePtr& rule);
    // Replaces the rule at `row` of the stored list; false (nothing changes)
    // when that row no longer exists there.
    bool replace(int row, const ContentRulePtr& rule);
    // Removes the rule at `row` of the stored list; false when there is none.
    bool remove(int row);

  private:
    ConfigManager& configs_;
    std::optional<QString> configId_;
    std::vector<ContentRulePtr> rules_;
};

}  // namespace dravo
