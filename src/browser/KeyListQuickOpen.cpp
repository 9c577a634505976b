/*
 * Answers the quick-open window in two steps. itemsForPhrase gathers candidates (the console,
 * saved connections, a database, matching keys) and ranks them by score against the typed phrase.
 * The identifier stored in an item later comes back to handleFloatingFilterSelection, where its
 * C++ type alone decides what happens. An identifier type added on one side therefore needs a
 * branch on the other.
 */
#include "browser/KeyListQuickOpen.h"

#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "model/ConfigManager.h"
#include "model/ConnectionColor.h"
#include "model/DisplayHelpers.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace dravo {

using FloatingFilterModule::Item;

namespace {

// Characters as people count them, so an accented title is not longer.
qsizetype characterCount(const QString& text)
{
    // toNextBoundary returns -1 once the end is passed, so an empty text counts 0. An "e" followed
    // by a combining accent is one grapheme and counts 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

std::optional<qint64> wholeInteger(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    // toLongLong allows surrounding spaces; the phrase must be the number alone.
    if (text.trimmed() != text)
        return std::nullopt;
    return value;
}

Item commandItem()
{
    return Item{KeyListQuickOpen::commandIdentifier,
                QCoreApplication::translate("KeyListQuickOpen", "Command Query"),
                QStringLiteral("terminal.fill"),
                std::nullopt,
                std::nullopt,
                std::nullopt};
}

Item keyItem(const RedisKey& key)
{
    // A key whose type is not loaded yet is still listed, under the name UNKNOWN.
    const QString name = key.type ? rawValue(*key.type) : QStringLiteral("UNKNOWN");
    return Item{key, displayString(key.name), name, NamedAssets::color(name), NamedColor{0, 0, 0, 51},
                NamedAssets::color(QStringLiteral("keyLabel"))};
}

} // namespace

KeyListQuickOpen::KeyListQuickOpen(KeyListViewController* list, ConfigManager& configs, OpenConnection openConnection)
    : list_(list), configs_(configs), openConnection_(std::move(openConnection))
{
}

double KeyListQuickOpen::score(const QString& title, const QString& phrase)
{
    if (title == phrase)
        return 1.0;
    if (phrase.isEmpty() || title.isEmpty())
        return 0.0;
    const QString lowerTitle = title.toLower();
    const QString lowerPhrase = phrase.toLower();
    if (lowerTitle == lowerPhrase)
        return 0.99;
    // Longer titles earn less of the 0.1, so the shorter of two similar matches wins. For "user",
    // "user:1" gets 0.1 / 6 + 0.8 = 0.817 and "my:user" gets 0.1 / 7 + 0.5 = 0.514. The guard
    // above keeps the length from being zero.
    return 0.1 / double(characterCount(title)) + (lowerTitle.startsWith(lowerPhrase) ? 0.8 : 0.5);
}

std::optional<qint64> KeyListQuickOpen::databaseForPhrase(const QString& lower)
{
    if (lower.startsWith(QLatin1String("db")) || lower.startsWith(QLatin1String("database"))) {
        // Digits are collected wherever they stand, so "db 1x2" gives 12. A number too large for
        // qint64 falls through to the last test, which fails on the letters.
        QString digits;
        for (QChar c : lower) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits += c;
        }
        if (!digits.isEmpty()) {
            if (auto n = wholeInteger(digits))
                return n;
        }
    }
    if (!lower.isEmpty())
        return wholeInteger(lower);
    return std::nullopt;
}

QList<Item> KeyListQuickOpen::itemsForPhrase(const QString& phrase)
{
    QList<Item> items;
    const QString lower = phrase.toLower();

    const Item command = commandItem();
    // Also matched against fixed English words, so a translated title can still be found by its
    // English name.
    const bool commandStays = lower.isEmpty() || command.title.toLower().contains(lower) ||
                              QStringLiteral("command query").contains(lower) ||
                              QStringLiteral("mingling").contains(lower);
    if (commandStays)
        items.append(command);

    qsizetype connectionCount = 0;
    for (const ConfigPtr& config : configs_.configs()) {
        if (config->id == Config::quickConnectId)
            continue;
        // An unnamed connection is matched as "untitled", whatever title displayName() gives it.
        const QString name = config->name.isEmpty() ? QStringLiteral("untitled") : config->name.toLower();
        if (!lower.isEmpty() && !name.contains(lower))
            continue;
        items.append(Item{config, config->displayName(), QStringLiteral("bookmark.fill"), connectionColor(*config),
                          std::nullopt, std::nullopt});
        ++connectionCount;
    }

    KeyListController* controller = list_ ? &list_->controller() : nullptr;
    // The database count is known once the list browses a connection.
    if (controller && controller->scanManager()) {
        const qint64 count = controller->dbItems().size();
        if (const auto n = databaseForPhrase(lower); n && *n < count) {
            items.append(Item{DatabaseItem{QStringLiteral("db"), *n}, QStringLiteral("DB %1").arg(*n),
                              QStringLiteral("server.rack"), std::nullopt, std::nullopt, std::nullopt});
        }
    }

    if (controller && !phrase.isEmpty()) {
        const QByteArray bytes = phrase.toUtf8();
        // Keys fill what is left of six rows, but get at least three. With the console and one
        // connection shown the limit is 6 - 1 - 1 = 4; with two connections it would be 3, and
        // with ten it is still 3.
        qsizetype limit = 6 - (commandStays ? 1 : 0) - connectionCount;
        if (limit < 4)
            limit = 3;
        const TreeFolder& root = controller->model().root();
        const QList<RedisKey> keys = root.search(bytes, limit);
        bool exactListed = false;
        for (const RedisKey& key : keys) {
            items.append(keyItem(key));
            exactListed = exactListed || items.last().title == phrase;
        }
        if (!exactListed) {
            // The limited search may have cut off the key typed in full, so it is looked up
            // directly by its bytes.
            if (const TreeLeaf* leaf = root.keyLeafMap().find(bytes))
                items.append(keyItem(leaf->key));
        }
    }

    // Best first; equal scores keep the order above.
    std::vector<std::pair<double, qsizetype>> order;
    order.reserve(std::size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        order.emplace_back(score(items.at(i).title, phrase), i);
    // With an empty phrase no title scores above another, so stability alone keeps the console
    // first.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<Item> ranked;
    ranked.reserve(items.size());
    for (const auto& [value, index] : order)
        ranked.append(items.at(index));
    return ranked;
}

void KeyListQuickOpen::handleFloatingFilterSelection(const std::any& identifier)
{
    if (!list_)
        return;
    KeyListController& controller = list_->controller();
    // The pointer form of any_cast returns null on a type mismatch instead of throwing, which lets
    // this chain try one type after another.
    if (const auto* text = std::any_cast<QString>(&identifier)) {
        if (*text != commandIdentifier)
            return;
        const QModelIndex row = controller.model().indexOf(KeyListMarker::command);
        if (row.isValid()) {
            list_->outlineView()->selectRows({row});
            list_->outlineView()->scrollTo(row);
        }
    } else if (const auto* key = std::any_cast<RedisKey>(&identifier)) {
        controller.revealKey(key->name);
    } else if (const auto* config = std::any_cast<ConfigPtr>(&identifier)) {
        if (*config && openConnection_)
            openConnection_(*config);
    } else if (const auto* db = std::any_cast<DatabaseItem>(&identifier)) {
        // The string is a tag: a pair with another first part is ignored.
        if (db->first == QLatin1String("db"))
            controller.chooseDB(db->second);
    }
}

} // namespace dravo
