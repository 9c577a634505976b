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
            if (*r->preferredViewer < 0 || *r->preferredViewer >= viewerNames().size()) return QString();
            return viewerNames()[qsizetype(*r->preferredViewer)];
        case Column::encoder:
            return r->preferredEncoder ? r->preferredEncoder->displayName() : tr("Auto");
    }
    return QString();
}

bool ContentRuleList::add(const ContentRulePtr& rule) {
    const ConfigPtr config = configId_ ? configs_.find(*configId_) : nullptr;
    if (!config || !rule) return false;
    std::vector<ContentRulePtr> rules = config->contentRules.value_or(std::vector<ContentRulePtr>{});
    rules.push_back(rule);
    config->contentRules = std::move(rules);
    const bool saved = configs_.update(config);
    reload();
    return saved;
}

bool ContentRuleList::replace(int row, const ContentRulePtr& rule) {
    const ConfigPtr config = configId_ ? configs_.find(*configId_) : nullptr;
    if (!config || !rule || !config->contentRules || row < 0 || row >= int(config->contentRules->size()))
        return false;
    (*config->contentRules)[std::size_t(row)] = rule;
    const bool saved = configs_.update(config);
    reload();
    return saved;
}

bool ContentRuleList::remove(int row) {
    const ConfigPtr config = configId_ ? configs_.find(*configId_) : nullptr;
    if (!config || !config->contentRules || row < 0 || row >= int(config->contentRules->size())) return false;
    config->contentRules->erase(config->contentRules->begin() + row);
    const bool saved = configs_.update(config);
    reload();
    return saved;
}

}  // namespace dravo
