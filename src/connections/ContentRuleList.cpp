/*
 * Turns the content rules of one saved connection into table text and writes edits back. rules_ is
 * a snapshot taken by reload(), and row numbers refer to it; replace() and remove() therefore look
 * the connection up again and go on only if the stored list still holds the rule shown at that
 * row. Accepted changes end in store(), which saves a changed copy of the connection and takes a
 * new snapshot. The constructor reads nothing, so rows appear only after a first reload().
 */
#include "connections/ContentRuleList.h"

#include <QCoreApplication>
#include <QStringList>

#include "model/ConfigManager.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ContentRuleList", text); }

}  // namespace

ContentRuleList::ContentRuleList(ConfigManager& configs, std::optional<QString> configId)
    : configs_(configs), configId_(std::move(configId)) {}

bool ContentRuleList::hasConnection() const { return configId_ && configs_.find(*configId_); }

void ContentRuleList::reload() {
    rules_.clear();
    if (!configId_) return;
    if (const ConfigPtr config = configs_.find(*configId_); config && config->contentRules)
        rules_ = *config->contentRules;
}

ContentRulePtr ContentRuleList::rule(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return rules_[std::size_t(row)];
}

const QStringList& ContentRuleList::viewerNames() {
    static const QStringList names{tr("Plain"), tr("JSON"), tr("Hex")};
    return names;
}

std::optional<QString> ContentRuleList::cellText(int row, Column column) const {
    const ContentRulePtr r = rule(row);
    if (!r) return std::nullopt;
    switch (column) {
        case Column::pattern:
            return r->keyNamePattern && !r->keyNamePattern->isEmpty() ? *r->keyNamePattern : QStringLiteral("*");
        case Column::type:
            return r->keyType ? displayName(*r->keyType) : tr("Any");
        case Column::viewer:
            if (!r->preferredViewer) return tr("Auto");
            // An index with no name gives an empty cell instead of reading past the list: 2 shows
            // as "Hex", 3 as blank.
            if (*r->preferredViewer < 0 || *r->preferredViewer >= viewerNames().size()) return QString();
            return viewerNames()[qsizetype(*r->preferredViewer)];
        case Column::encoder:
            return r->preferredEncoder ? r->preferredEncoder->displayName() : tr("Auto");
    }
    return QString();
}

// Compares the rule pointers, not what the rules say, so an equal rule held in another object
// counts as changed. Both lengths are checked because the snapshot and the stored list may differ
// in size.
bool ContentRuleList::showsStoredRule(const Config& config, int row) const {
    return config.contentRules && row >= 0 && row < int(config.contentRules->size()) && row < rowCount() &&
           (*config.contentRules)[std::size_t(row)] == rules_[std::size_t(row)];
}

ContentRuleList::Change ContentRuleList::store(const Config& config, std::vector<ContentRulePtr> rules) {
    auto changed = std::make_shared<Config>(config);
    changed->contentRules = std::move(rules);
    const bool saved = configs_.update(changed);
    // Runs after a failed save too, so the rows show what the manager holds rather than the
    // attempted change.
    reload();
    return saved ? Change::saved : Change::notWritten;
}

ContentRuleList::Change ContentRuleList::add(const ContentRulePtr& rule) {
    const ConfigPtr config = configId_ ? configs_.find(*configId_) : nullptr;
    if (!config || !rule) return Change::notFound;
    // A connection without a rule list starts from an empty one. No row check is needed here,
    // since appending cannot hit the wrong rule.
    std::vector<ContentRulePtr> rules = config->contentRules.value_or(std::vector<ContentRulePtr>{});
    rules.push_back(rule);
    return store(*config, std::move(rules));
}

ContentRuleList::Change ContentRuleList::replace(int row, const ContentRulePtr& rule) {
    const ConfigPtr config = configId_ ? configs_.find(*configId_) : nullptr;
    if (!config || !rule || !showsStoredRule(*config, row)) {
        // The snapshot is out of date or the row is wrong; reading again lets the next attempt
        // start from the current rows.
        reload();
        return Change::notFound;
    }
    std::vector<ContentRulePtr> rules = *config->contentRules;
    rules[std::size_t(row)] = rule;
    return store(*config, std::move(rules));
}

ContentRuleList::Change ContentRuleList::remove(int row) {
    const ConfigPtr config = configId_ ? configs_.find(*configId_) : nullptr;
    if (!config || !showsStoredRule(*config, row)) {
        reload();
        return Change::notFound;
    }
    std::vector<ContentRulePtr> rules = *config->contentRules;
    rules.erase(rules.begin() + row);
    return store(*config, std::move(rules));
}

}  // namespace dravo
