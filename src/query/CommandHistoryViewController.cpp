// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/CommandHistoryViewController.h"

#include "model/CommandText.h"
#include "model/DisplayHelpers.h"
#include "model/RedisCommandManager.h"
#include "query/QueryCommands.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace dravo {

namespace {

// The tooltip's cut: the whole text of a deletion of millions of names would
// take seconds to make and to lay out (and a tooltip wider than the screen
// is wrapped: 4,096 characters fill about fifteen lines of a wide screen).
constexpr qsizetype tipLength = 4096;
constexpr qsizetype cellLength = 50;
constexpr qsizetype unlimited = std::numeric_limits<qsizetype>::max() / 4;

// An argument's own characters (bytes that are not UTF-8 replaced), cut to
// its first `length`: what the masks look at.
QString plainText(const RedisArg& arg, qsizetype length)
{
    if (const QString* text = arg.text())
        return text->left(length);
    if (const QByteArray* bytes = arg.bytes())
        return QString::fromUtf8(bytes->constData(), std::min(bytes->size(), 3 * length + 3)).left(length);
    const vantor::RESPValue value = arg.toRESPValue();
    if (const auto bytes = value.data())
        return QString::fromUtf8(bytes->data(), qsizetype(std::min(bytes->size(), std::size_t(3 * length + 3)))).left(length);
    return QString();
}

// Whether an argument given as text is quoted: consoleArgumentNeedsQuotes
// of the bytes it is sent as, found without making them.
bool textNeedsQuotes(const QString& text)
{
    if (text.isEmpty())
        return true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F || u == u'\'' || u == u'"' || u == u'\\' || c.isSpace() || u == 0x85 ||
            u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// An argument as the console reads it (bare when that is safe, otherwise
// quoted with escapes, an empty one as ""), cut to its first `length`
// characters. Whether it is quoted depends on all of it; the characters
// shown are made from its first bytes only.
QString argumentText(const RedisArg& arg, qsizetype length)
{
    if (const QString* text = arg.text()) {
        if (!textNeedsQuotes(*text))
            return text->left(length);
        // The quote and at least one character per UTF-16 unit.
        return consoleArgumentText(text->left(length).toUtf8(), true).left(length);
    }
    QByteArray bytes;
    if (const QByteArray* data = arg.bytes()) {
        bytes = QByteArray::fromRawData(data->constData(), data->size());
    } else {
        const vantor::RESPValue value = arg.toRESPValue();
        const auto sent = value.data();
        if (!sent)
            return QString();
        bytes = QByteArray(sent->data(), qsizetype(sent->size()));
    }
    const bool quoted = consoleArgumentNeedsQuotes(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // Every whole character of the first bytes shows as at least one UTF-16
    // unit, and a character takes at most four bytes: these give more than
    // `length` units before a character the cut splits.
    const qsizetype prefix = length >= bytes.size() / 4 ? bytes.size() : 4 * length + 8;
    const QByteArray first = QByteArray::fromRawData(bytes.constData(), std::min(prefix, bytes.size()));
    if (!quoted)
        return QString::fromUtf8(first).left(length);
    return consoleArgumentText(first, true).left(length);
}

// The argument texts of as many first arguments as can show within `length`
// characters, each cut after `length` + 1: every argument but the first adds
// at least a space, no mask depends on a later argument, and no word a mask
// looks for is as long as a cut text, so what shows is what the whole list
// would show. The masks look at the arguments' own characters (bytes that
// are not UTF-8 replaced) and replace what the console form would show.
QStringList argumentTexts(const QString& command, const RedisArgs& args, qsizetype length)
{
    QStringList texts;
    QStringList plain;
    const std::size_t count = std::min(args.size(), std::size_t(length) + 2);
    texts.reserve(qsizetype(count));
    plain.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i) {
        texts << argumentText(args[i], length + 1);
        plain << plainText(args[i], length + 1);
    }
    const QStringList unmasked = plain;
    maskSecretArguments(command, plain);
    for (qsizetype i = 0; i < plain.size(); ++i)
        if (plain[i] != unmasked[i])
            texts[i] = plain[i];
    return texts;
}

// The texts joined by spaces, cut to `length` characters and an ellipsis.
QString joinedText(const QString& command, const RedisArgs& args, qsizetype length)
{
    QString text = argumentTexts(command, args, length).join(QLatin1Char(' '));
    if (text.size() > length) {
        qsizetype cut = length;
        if (text[cut - 1].isHighSurrogate())
            --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    return text;
}

} // namespace

QStringList historyArgumentTexts(const QString& command, const RedisArgs& args)
{
    return argumentTexts(command, args, unlimited);
}

QString historyArgumentCell(const QString& command, const RedisArgs& args)
{
    return joinedText(command, args, cellLength);
}

QString historyArgumentTip(const QString& command, const RedisArgs& args)
{
    return joinedText(command, args, tipLength);
}

void CommandHistoryModel::setAudit(std::shared_ptr<AuditRedis> audit)
{
    audit_ = std::move(audit);
    observer_.reset();
    if (audit_) {
        NotificationCenter& center = NotificationCenter::defaultCenter();
        observer_ = ObserverHandle(center, center.addObserver(commandHistoryChanged, [this](const Notification& note) {
                                       if (note.object == audit_.get())
                                           follow();
                                   }));
    }
    reload();
}

void CommandHistoryModel::reload()
{
    beginResetModel();
    first_ = audit_ ? audit_->trimmedCount() : 0;
    rows_ = audit_ ? qsizetype(audit_->history().size()) : 0;
    endResetModel();
}

void CommandHistoryModel::follow()
{
    const quint64 first = audit_->trimmedCount();
    const quint64 end = first + audit_->history().size();
    // Entries trimmed from the front: the oldest rows go.
    if (first > first_) {
        const auto gone = qsizetype(std::min<quint64>(first - first_, quint64(rows_)));
        if (gone > 0) {
            const int from = ascending_ ? 0 : int(rows_ - gone);
            beginRemoveRows({}, from, from + int(gone) - 1);
            rows_ -= gone;
            first_ = first;
            endRemoveRows();
        }
        first_ = first;
    }
    // Entries appended: rows for the newest.
    if (end > first_ + quint64(rows_)) {
        const auto added = qsizetype(end - first_ - quint64(rows_));
        const int from = ascending_ ? int(rows_) : 0;
        beginInsertRows({}, from, from + int(added) - 1);
        rows_ += added;
        endInsertRows();
    }
}

const CommandHistoryItem* CommandHistoryModel::item(int row) const
{
    if (!audit_ || row < 0 || row >= rows_)
        return nullptr;
    const quint64 number = first_ + quint64(ascending_ ? row : rows_ - 1 - row);
    const auto& history = audit_->history();
    if (number < audit_->trimmedCount() || number - audit_->trimmedCount() >= history.size())
        return nullptr;
    return &history[std::size_t(number - audit_->trimmedCount())];
}

int CommandHistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_);
}

int CommandHistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant CommandHistoryModel::data(const QModelIndex& index, int role) const
{
    const CommandHistoryItem* entry = index.isValid() ? item(index.row()) : nullptr;
    if (!entry)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case time:
            return entry->date.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
        case command:
            return entry->command.toUpper();
        default:
            return role == Qt::ToolTipRole ? historyArgumentTip(entry->command, entry->args)
                                           : historyArgumentCell(entry->command, entry->args);
        }
    }
    if (role == Qt::ForegroundRole && index.column() == command) {
        const bool dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
        if (const auto color = RedisCommandManager::shared().colorForCommand(
                entry->command, dark ? NamedAssets::Appearance::dark : NamedAssets::Appearance::light))
            return QColor(color->red, color->green, color->blue, color->alpha);
    }
    return {};
}

QVariant CommandHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case time:
        return tr("Time");
    case command:
        return tr("Command");
    default:
        return tr("Argument");
    }
}

void CommandHistoryModel::sort(int column, Qt::SortOrder order)
{
    if (column != time)
        return;
    ascending_ = order == Qt::AscendingOrder;
    reload();
}

CommandHistoryViewController::CommandHistoryViewController(QWidget* parent)
    : QWidget(parent), tableView_(new QTableView(this))
{
    setObjectName(QStringLiteral("commandHistory"));
    tableView_->setObjectName(QStringLiteral("historyTable"));
    tableView_->setModel(&model_);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setWordWrap(false);
    tableView_->setTextElideMode(Qt::ElideRight);
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setDefaultSectionSize(tableView_->fontMetrics().height() + 4);
    QHeaderView* header = tableView_->horizontalHeader();
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(68);
    header->resizeSection(CommandHistoryModel::time, 100);
    header->resizeSection(CommandHistoryModel::command, 110);
    // Only the time column sorts; its first order is newest first.
    header->setSortIndicatorShown(true);
    header->setSortIndicator(CommandHistoryModel::time, Qt::DescendingOrder);
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, [this, header](int section) {
        if (section != CommandHistoryModel::time) {
            header->setSortIndicator(CommandHistoryModel::time,
                                     model_.ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
            return;
        }
        model_.sort(CommandHistoryModel::time, header->sortIndicatorOrder());
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);
    setMinimumSize(500, 400);
}

void CommandHistoryViewController::setAudit(std::shared_ptr<AuditRedis> audit)
{
    model_.setAudit(std::move(audit));
}

void CommandHistoryViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.reload();
}

} // namespace dravo
