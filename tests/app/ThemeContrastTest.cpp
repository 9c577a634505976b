// The status line, the protection level sheet and the colours of JSON and
// of the console read well in the light and the dark theme, also when the
// theme is switched while they are open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Theme.h"
#include "connect/ConnectionStatus.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "connect/widgets/ReadableColors.h"
#include "connections/Confirmer.h"
#include "connections/ConnectionFormViews.h"
#include "connections/ConnectionSettingViewController.h"
#include "connections/ExportConnectionViewController.h"
#include "connections/FavoriteCellDelegate.h"
#include "connections/FavoriteItemModel.h"
#include "connections/ProtectionLevelViewController.h"
#include "model/ConfigManager.h"
#include "model/ConnectionColor.h"
#include "model/DravoError.h"
#include "model/RedisCommandManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/JSONLines.h"
#include "editor/LazyLineView.h"
#include "query/QueryInputViewController.h"
#include "query/QueryOutputViewController.h"
#include "query/RedisAutoCompleteTextView.h"
#include "query/ReplyLines.h"

#include <QTextBlock>

namespace dravo {
namespace {

using ReadableColors::contrastRatio;

// Drops each alert it is given, so the sheets under test can report something without a dialog
// waiting for a user.
class NoAlerts : public AlertPresenter {
  public:
    // The body stays empty on purpose: the tests measure colours only and check no alert.
    void present(const Alert&, QObject*) override {}
};

// The colour painted at a point of the widget.
QColor pixel(QWidget& widget, QPoint at) {
    // Renders the widget to an image and reads one point of it. The image has physical pixels
    // while `at` is in widget coordinates, hence the factor: with a device pixel ratio of 2, the
    // point (3, 10) is read at (6, 20).
    const QImage image = widget.grab().toImage();
    return image.pixelColor(at * image.devicePixelRatio());
}

// The pixel of the rectangle that stands out most from `from`.
QColor mostDistinct(const QImage& image, QRect rect, const QColor& from) {
    // Starts from the reference colour itself, so a rectangle in which nothing is painted returns
    // `from`. The callers then compare a colour with itself and their contrast check fails, which
    // is the wanted outcome for invisible text.
    QColor best = from;
    const qreal ratio = image.devicePixelRatio();
    // The rectangle comes in widget coordinates and is scaled to the image's physical pixels here,
    // so callers must not scale it themselves.
    const QRect scaled(rect.topLeft() * ratio, rect.size() * ratio);
    // QRect's bottom() and right() are the last row and column inside the rectangle, so `<=`
    // covers it exactly: top 10 with height 16 gives rows 10 to 25. An empty rectangle has its
    // bottom above its top and the loop does not run.
    for (int y = scaled.top(); y <= scaled.bottom(); ++y)
        for (int x = scaled.left(); x <= scaled.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Antialiased glyph edges are mixtures of text and background, so the pixel with the
            // highest contrast is the one closest to the real text colour. On a tie the first one
            // found stays.
            if (contrastRatio(c, from) > contrastRatio(best, from)) best = c;
        }
    return best;
}

// Gives each test its own settings file, keychain and connection manager, and holds the two
// helpers that measure a status view and a protection level sheet. Both helpers grab the widgets
// as they are at that moment, so they can be called before and after a theme switch.
class ThemeContrast : public ::testing::Test {
  protected:
    // The settings path is built from `dir`, so `dir` has to be constructed before `settings`, and
    // both `settings` and `keychain` before `manager`. The order of the member declarations
    // decides this, not the order written here.
    ThemeContrast()
        : settings(dir.filePath(QStringLiteral("settings.ini"))), manager(settings, keychain) {}
    // The theme belongs to the whole application and the tests leave 1 or 2 applied. Going back to
    // 0 here, also after a failed assertion, keeps that from reaching the next test.
    ~ThemeContrast() override { applyTheme(0); }

    // Status texts against the box they stand in.
    void expectReadableStatus(ConnectionStatusToolbarView& view, const char* what, const char* theme) {
        // The same checks run for two views in four theme states, so each failure message needs
        // the tag, for example "connected, light".
        SCOPED_TRACE(std::string(what) + ", " + theme);
        // Left of the label, inside the box: its fill over the window.
        const QColor box = pixel(view, QPoint(3, view.height() / 2));
        // The text colour comes from the palette because thin antialiased strokes may never reach
        // it in the pixels. The box has to come from the pixels, since what counts is the fill as
        // it looks over the window.
        const QColor text = view.statusLabel()->palette().color(QPalette::WindowText);
        EXPECT_GE(contrastRatio(text, box), ReadableColors::textContrast) << text.name().toStdString() << " on "
                                                                           << box.name().toStdString();
        // The button on the right: its title against its own background.
        const QImage image = view.grab().toImage();
        // geometry() is relative to the button's parent, so it fits the image of `view` only while
        // the button is a direct child of the view.
        const QRect button = view.infoButton()->geometry();
        // Three pixels in from the left edge at half height: past the outline and before the
        // title, so this is the button's own fill.
        const QColor pill = image.pixelColor(QPoint(button.left() + 3, button.center().y()) * image.devicePixelRatio());
        // The margins keep the outline and the corners out of the search, where the box behind
        // could be taken for the title. A button of 80 by 20 is searched in its inner 72 by 16.
        const QColor title = mostDistinct(image, button.adjusted(4, 2, -4, -2), pill);
        EXPECT_GE(contrastRatio(title, pill), ReadableColors::textContrast)
            << title.name().toStdString() << " on " << pill.name().toStdString();
        // isVisible() is true only when the parents are shown too, so the window holding the view
        // must be on screen before this helper is called, or the name is skipped.
        if (view.connectionSwitchButton()->isVisible()) {
            const QColor name = view.connectionSwitchButton()->palette().color(QPalette::ButtonText);
            EXPECT_GE(contrastRatio(name, box), ReadableColors::textContrast)
                << name.name().toStdString() << " on " << box.name().toStdString();
        }
    }

    // The radio buttons' rings against the window, and a checked button's
    // dot against the inside of an unchecked one; the descriptions' text.
    void expectReadableSheet(ProtectionLevelViewController& sheet, const char* theme) {
        SCOPED_TRACE(theme);
        QRadioButton* checked = sheet.defaultButton();
        QRadioButton* unchecked = sheet.alertButton();
        // The dot is measured in this button, so it has to be the checked one. A failed ASSERT
        // leaves this helper only; the calling test goes on.
        ASSERT_TRUE(checked->isChecked());
        const QColor window = sheet.palette().color(QPalette::Window);
        // Asks the button's style where it draws the ring. The rectangle is in the button's own
        // coordinates, which match an image grabbed from that same button.
        auto indicator = [](QRadioButton* button) {
            QStyleOptionButton option;
            option.initFrom(button);
            return button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
        };
        const QImage off = unchecked->grab().toImage();
        const QImage on = checked->grab().toImage();
        const QRect offRect = indicator(unchecked);
        const QRect onRect = indicator(checked);
        // With an invalid rectangle the search below would find nothing and compare the window
        // colour with itself, so this gives the clearer failure.
        ASSERT_TRUE(offRect.isValid());
        // The ring is looked for in the unchecked button, which has no dot that could be mistaken
        // for it.
        const QColor ring = mostDistinct(off, offRect, window);
        EXPECT_GE(contrastRatio(ring, window), ReadableColors::graphicContrast)
            << ring.name().toStdString() << " on " << window.name().toStdString();
        const qreal ratio = off.devicePixelRatio();
        // The same spot, the middle of the indicator, is read in both buttons: empty inside when
        // unchecked, the dot when checked. mostDistinct scales its rectangle itself, but these
        // direct reads need the ratio applied here.
        const QColor inside = off.pixelColor(offRect.center() * ratio);
        const QColor dot = on.pixelColor(onRect.center() * ratio);
        EXPECT_GE(contrastRatio(dot, inside), ReadableColors::graphicContrast)
            << dot.name().toStdString() << " on " << inside.name().toStdString();
        for (QRadioButton* button : {checked, unchecked}) {
            const QColor text = button->palette().color(QPalette::WindowText);
            EXPECT_GE(contrastRatio(text, window), ReadableColors::textContrast)
                << button->text().toStdString() << ": " << text.name().toStdString();
        }
        // findChildren looks through all levels, so descriptions nested in other containers are
        // found too. Word wrap is what tells them from other labels, so a description without it
        // would not be checked.
        for (QLabel* label : sheet.findChildren<QLabel*>()) {
            if (!label->wordWrap()) continue;  // the descriptions
            const QColor text = label->palette().color(QPalette::WindowText);
            EXPECT_GE(contrastRatio(text, window), ReadableColors::textContrast)
                << label->text().toStdString() << ": " << text.name().toStdString();
        }
    }

    // Declared first, so it is destroyed last: the directory is removed only after the settings
    // that have their file in it are gone.
    QTemporaryDir dir;
    SettingsStore settings;
    InMemoryKeychain keychain;
    ConfigManager manager;
    NoAlerts alerts;
};

// Both themes in both orders: the second is switched to while the views are
// open.
const struct {
    // The numbers go to applyTheme as they are: 1 is light and 2 is dark. The names only label
    // failures.
    int first;
    const char* firstName;
    int second;
    const char* secondName;
} orders[] = {{1, "light", 2, "dark after light"}, {2, "dark", 1, "light after dark"}};

// Builds the views anew for each order. The first round of checks thus sees the colours chosen at
// construction, the second the colours the open views change to.
TEST_F(ThemeContrast, StatusTextAndRadioDotsReadInLightAndDarkAlsoAfterASwitch) {
    auto config = std::make_shared<Config>(QStringLiteral("C1"), QStringLiteral("Production cache"),
                                           QStringLiteral("127.0.0.1"), 6379, QString(), false, QString(),
                                           SSLMode::disabled);
    // The sheet below gets only the manager and the identifier "C1", so the connection must be in
    // the manager before the sheet is made.
    manager.update(config);
    for (const auto& order : orders) {
        applyTheme(order.first);
        // Owns the layout and both status views as its children; they go with it at the end of
        // each round, so no pointer to them may be kept longer.
        QWidget strip;
        auto* layout = new QVBoxLayout(&strip);
        auto* connected = new ConnectionStatusToolbarView(&strip);
        connected->setConfig(config);
        connected->updateStatus(ConnectionStatus::Kind::connected);
        auto* failed = new ConnectionStatusToolbarView(&strip);
        failed->setConfig(config);
        failed->updateStatus(ConnectionStatus::authenticationFailed(
            vantor::Error(DravoError::generalError(QStringLiteral("The password is wrong.")))));
        for (auto* view : {connected, failed}) {
            view->setFixedWidth(420);
            layout->addWidget(view);
        }
        strip.show();
        ProtectionLevelViewController sheet(manager, alerts, QStringLiteral("C1"));
        sheet.show();
        // Grabbing and visibility checks need shown widgets. If the window does not appear in
        // time, the test stops here instead of measuring something unpainted.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

        expectReadableStatus(*connected, "connected", order.firstName);
        expectReadableStatus(*failed, "failed", order.firstName);
        expectReadableSheet(sheet, order.firstName);

        applyTheme(order.second);
        // The colours follow on the next turns of the event loop.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        expectReadableStatus(*connected, "connected", order.secondName);
        expectReadableStatus(*failed, "failed", order.secondName);
        expectReadableSheet(sheet, order.secondName);

        // Pictures are written only when the variable is set, so a normal run leaves no files
        // behind.
        const QString shots = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            // The pictures are taken after the switch, so the name follows the second theme: the
            // first round writes the dark ones and the second the light ones, and neither
            // overwrites the other.
            const QString suffix = QString::fromLatin1(order.second == 2 ? "dark" : "light");
            strip.grab().save(shots + QStringLiteral("/status-contrast-%1.png").arg(suffix));
            sheet.grab().save(shots + QStringLiteral("/protection-level-%1.png").arg(suffix));
        }
    }
}

// The foreground a block's layout gives the character at `at` (a block
// position); none when it has no colour of its own.
QColor layoutColour(const QTextBlock& block, int at) {
    // A range covers its start but not its end: start 6 with length 1 holds position 6 and not 7.
    // The first range that fits wins.
    for (const auto& range : block.layout()->formats())
        if (at >= range.start && at < range.start + range.length) return range.format.foreground().color();
    // An invalid colour, which the caller reports as a role without a colour rather than comparing
    // it.
    return {};
}

// The foreground the lines give the character at `column` of `line`, drawn
// with `palette`, as the view draws it.
QColor linesColour(const LazyLines& lines, qsizetype line, qsizetype column, const QPalette& palette) {
    // The whole line is asked for from column 0, so the ranges can be compared with `column`
    // without an offset.
    for (const auto& range : lines.formats(line, 0, lines.text(line), palette))
        if (column >= range.start && column < range.start + range.length) return range.format.foreground().color();
    return {};
}

// Shows the same JSON in the editor and in the lazy view, a reply in the output and a typed
// command in the input, then runs one check on all of them before and after the switch.
TEST_F(ThemeContrast, JSONAndConsoleColoursReadOnTheTextInLightAndDarkAlsoAfterASwitch) {
    auto store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("console.ini")));
    // Installed before any view is created, so what the views read from the standard settings
    // comes from this new file and not from the settings of the person running the test.
    SettingsStore::setStandard(store);
    // Each value looked up later occurs once in this text, so a plain search finds the value and
    // not a key.
    const QString json = QStringLiteral("{\"s\": \"v\", \"n\": -1.5, \"b\": true, \"z\": null}");
    // Two commands, so that their lines show; a nested reply with a number
    // and a nil.
    const QueryResponse response = QueryResponse::success(
        {{{"GET", "missing"}, vantor::RESPValue::null()},
         {{"EVAL", "x", "0"}, vantor::RESPValue::array({vantor::RESPValue::integer(7), vantor::RESPValue::array({vantor::RESPValue::null()})})},
         {{"INCR", "s"}, vantor::RESPValue::error(vantor::RedisError("ERR value is not an integer or out of range"))}});
    for (const auto& order : orders) {
        applyTheme(order.first);
        CotViewController editor;
        editor.jsonMode = true;
        editor.loadView();
        editor.setString(json);
        editor.textView()->resize(480, 120);
        editor.textView()->show();
        LazyLineView lazy;
        lazy.setLines(JSONLines::make(json.toUtf8(), nullptr, false));
        lazy.resize(480, 200);
        lazy.show();
        QueryOutputViewController output;
        output.resize(480, 200);
        output.show();
        output.showResponse(response);
        QueryInputViewController input;
        input.resize(480, 120);
        input.show();
        input.textView()->setPlainText(QStringLiteral("set k \"a\\tb\""));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&input));

        // What each role is drawn in, and what it is drawn on.
        auto check = [&](const char* theme) {
            // Everything below is read again at each call from the views, which are captured by
            // reference. Colours kept from the first call would hide a view that does not follow
            // the switch.
            SCOPED_TRACE(theme);
            struct Row {
                const char* role;
                QColor text;
                QColor background;
            };
            std::vector<Row> rows;
            CotTextView* code = editor.textView();
            // The JSON is a single line, so an index in the string is also a position in the first
            // block.
            const QTextBlock block = code->document()->firstBlock();
            const QColor codeBase = code->palette().color(QPalette::Base);
            // The search gives the first character of each value: 6 for "v" with its quote, 16 for
            // -1.5, 27 for true and 38 for null.
            for (const auto& [role, token] : {std::pair("editor string", "\"v\""), std::pair("editor number", "-1.5"),
                                              std::pair("editor boolean", "true"), std::pair("editor null", "null")})
                rows.push_back({role, layoutColour(block, int(json.indexOf(QLatin1String(token)))), codeBase});
            // The lazy lines of the same text: "  \"s\": \"v\"," and so on.
            const LazyLines& lazyLines = *lazy.lines();
            const QColor lazyBase = lazy.palette().color(QPalette::Base);
            for (const auto& [role, line, column] : {std::tuple("lazy string", 1, 7), std::tuple("lazy number", 2, 7),
                                                     std::tuple("lazy boolean", 3, 7), std::tuple("lazy null", 4, 7)})
                rows.push_back({role, linesColour(lazyLines, line, column, lazy.palette()), lazyBase});
            // The roles are known only to ReplyLines, so the cast is needed to get at the spans.
            // When it fails, the return leaves only this lambda, and the switch and the second
            // check still take place.
            auto replyLines = std::dynamic_pointer_cast<const ReplyLines>(output.textView()->lines());
            if (!replyLines) {
                ADD_FAILURE() << "the output shows no reply";
                return;
            }
            const QPalette outputPalette = output.textView()->palette();
            std::map<OutputRole, QColor> roles;
            // Goes through all lines because the roles are spread over the three replies. emplace
            // keeps the colour of the first span found for a role; later spans of that role change
            // nothing.
            for (qsizetype line = 0; line < replyLines->lineCount(); ++line)
                for (const OutputSpan& span : replyLines->spans(line))
                    roles.emplace(span.role, linesColour(*replyLines, line, span.start, outputPalette));
            // A role that appeared in no line gets an invalid colour from the map's operator[], so
            // it ends as a failure below instead of being passed over.
            for (const auto& [role, name] : {std::pair(OutputRole::command, "console command"),
                                             std::pair(OutputRole::integer, "console integer"),
                                             std::pair(OutputRole::nil, "console nil"),
                                             std::pair(OutputRole::error, "console error")})
                rows.push_back({name, roles[role], outputPalette.color(QPalette::Base)});
            // The input: "set k "a\tb"", its quotes and the escape.
            const QTextBlock typed = input.textView()->document()->firstBlock();
            const QPalette inputPalette = input.textView()->palette();
            // Positions in the typed text: the command name starts at 0, the opening quote is at
            // 6, "a" at 7 and the backslash of the escape at 8.
            rows.push_back({"console quote", layoutColour(typed, 6), inputPalette.color(QPalette::Base)});
            rows.push_back({"console escape", layoutColour(typed, 8), inputPalette.color(QPalette::Base)});
            rows.push_back({"console command name", layoutColour(typed, 0), inputPalette.color(QPalette::Base)});
            // The command names of the history table and the protection
            // alert, in the colours they take for the application's palette.
            const QColor appBase = QGuiApplication::palette().color(QPalette::Base);
            // lightness() runs from 0 to 255, so the middle decides: a white base with 255 counts
            // as light, a base with 30 as dark. The appearance is taken from the palette in force,
            // so it follows the switch.
            const auto appearance =
                appBase.lightness() < 128 ? NamedAssets::Appearance::dark : NamedAssets::Appearance::light;
            for (const auto& [role, name] : {std::pair("read command name", "GET"), std::pair("write command name", "SET")}) {
                // A command without a colour becomes an invalid QColor, and so a failure below,
                // not a missing row.
                const auto c = RedisCommandManager::shared().colorForCommand(QString::fromLatin1(name), appearance);
                rows.push_back({role, c ? QColor(c->red, c->green, c->blue, c->alpha) : QColor(), appBase});
            }
            // The text over the mark of the command the caret is in.
            const auto marks = input.textView()->extraSelections();
            // The mark's colour can be translucent, so it is first laid over the base; the text is
            // compared with the mixture that is really behind it.
            if (marks.isEmpty())
                ADD_FAILURE() << "no command is marked";
            else
                rows.push_back({"text on the marked command", inputPalette.color(QPalette::Text),
                                ReadableColors::composite(marks.front().format.background().color(),
                                                          inputPalette.color(QPalette::Base))});
            // All rows are gathered before the comparison, and an invalid colour only skips its
            // own row, so one run names each role that cannot be read.
            for (const Row& row : rows) {
                if (!row.text.isValid()) {
                    ADD_FAILURE() << row.role << " has no colour";
                    continue;
                }
                EXPECT_GE(contrastRatio(row.text, row.background), ReadableColors::textContrast)
                    << row.role << ": " << row.text.name().toStdString() << " on "
                    << row.background.name().toStdString();
            }
        };
        check(order.firstName);
        applyTheme(order.second);
        // The colours follow on the next turns of the event loop.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        check(order.secondName);
    }
    // Takes the test's store out again while the fixture's directory, where its file lies, still
    // exists.
    SettingsStore::setStandard(nullptr);
}

// A connection's name (also the faded stand-in of a nameless one) and its
// buttons' titles stand out from the box they are drawn on, for every colour
// a connection can have, in both themes.
TEST_F(ThemeContrast, ConnectionBoxesReadOnEveryColour) {
    // The delegate paints straight into an image here, without a view, so the model only has to
    // supply the roles the delegate reads.
    FavoriteCellDelegate delegate;
    QStandardItemModel model;
    for (const auto& [name, entry] : connectionColors()) {
        auto* item = new QStandardItem(name);
        item->setData(int(FavoriteRowKind::connection), FavoriteItemModel::KindRole);
        // A colour entry without a fill leaves the role unset, so the box drawn for a connection
        // without a colour is measured as well.
        if (const auto fill = FavoriteItemModel::connectionColor(name)) item->setData(*fill, FavoriteItemModel::FillColorRole);
        model.appendRow(item);
    }
    for (const auto& [theme, themeName] : {std::pair{1, "light"}, std::pair{2, "dark"}}) {
        applyTheme(theme);
        for (int cell = 0; cell < 2 * model.rowCount(); ++cell) {
            // Each colour with a name, then with the faded "Untitled" stand-in.
            const QModelIndex index = model.index(cell % model.rowCount(), 0);
            const bool placeholder = cell >= model.rowCount();
            // Set for each cell in both directions: the light round leaves the role true on all
            // rows, and the dark round has to begin with false again.
            model.setData(index, placeholder, FavoriteItemModel::PlaceholderNameRole);
            SCOPED_TRACE(std::string(themeName) + ", " + index.data().toString().toStdString() +
                         (placeholder ? ", stand-in" : ""));
            QStyleOptionViewItem option;
            option.rect = QRect(0, 0, 480, 36);
            // Read after applyTheme, inside the loop, so that the delegate gets the palette of the
            // theme being checked.
            option.palette = QApplication::palette();
            option.font = QApplication::font();
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            // A new QImage has undefined content, and the fill drawn by the delegate may let the
            // background through, so the base goes under it first.
            image.fill(option.palette.color(QPalette::Base));
            {
                // The painter lives in its own block, so that painting has ended before the pixels
                // are read.
                QPainter painter(&image);
                delegate.paint(&painter, option, index);
            }
            const QFontMetrics metrics(option.font);
            // x = 8 lies inside the box and left of the name, which is searched from x = 15, so no
            // glyph can be hit here.
            const QColor box = image.pixelColor(8, option.rect.center().y());
            const QRect name(15, 10, metrics.horizontalAdvance(index.data().toString()), 16);
            const QColor text = mostDistinct(image, name, box);
            EXPECT_GE(contrastRatio(text, box), ReadableColors::graphicContrast)
                << text.name().toStdString() << " on " << box.name().toStdString();
            // Walks leftwards, from 459 down to 240 for this rectangle, until the delegate's own
            // hit test reports the Connect button. The test thus needs no copy of the button
            // layout.
            for (int x = option.rect.right() - 20; x > option.rect.center().x(); --x) {
                const QPoint at(x, option.rect.center().y());
                if (FavoriteCellDelegate::buttonAt(option.rect, at, metrics) != FavoriteCellDelegate::Button::connect)
                    continue;
                // Right of the title, inside the button: its fill.
                const QColor fill = image.pixelColor(at);
                // The title's width is laid off to the left of the point found: with x = 450 and a
                // title 50 wide, columns 400 to 449 are searched.
                const QRect title(x - metrics.horizontalAdvance(QStringLiteral("Connect")), 10,
                                  metrics.horizontalAdvance(QStringLiteral("Connect")), 16);
                const QColor label = mostDistinct(image, title, fill);
                EXPECT_GE(contrastRatio(label, fill), ReadableColors::graphicContrast)
                    << label.name().toStdString() << " on " << fill.name().toStdString();
                // The first hit is enough. Going on would move the point into the title, where a
                // glyph's colour would be taken for the fill.
                break;
            }
        }
    }
}

// The warning and error colours of the connection sheets (the export's
// warning, a file that cannot be found, Delete) read in both themes, also
// after a switch.
TEST_F(ThemeContrast, ConnectionSheetWarningsReadInLightAndDark) {
    class Yes : public Confirmer {
      public:
        // Agrees at once, so no question can hold up the test.
        bool confirm(const Confirmation&, QObject*) override { return true; }
    } confirmer;
    NotificationCenter center;
    auto config = std::make_shared<Config>(QStringLiteral("C1"), QStringLiteral("Cache"), QStringLiteral("127.0.0.1"),
                                           6379, QString(), false, QString(), SSLMode::disabled);
    // The form below is given only the identifier, so the connection has to be in the manager
    // already.
    manager.update(config);
    // The sheets are built in the light theme, so that the first round of the loop, the dark one,
    // is already a switch with open windows.
    applyTheme(1);
    auto* exportSheet = new ExportConnectionViewController(
        config, keychain, alerts, confirmer,
        [](QWidget*, const QString&, const QString&) { return std::optional<QString>(); });
    ConnectionFormServices services{manager, keychain, alerts, confirmer, center, {}, {}};
    auto* form = new ConnectionSettingViewController(services, QStringLiteral("C1"), nullptr);
    ElidedLabel path;
    path.setText(QStringLiteral("Failed to locate the file"));
    path.setErrorStyle(true);
    for (QWidget* window : std::initializer_list<QWidget*>{exportSheet, form, &path}) {
        // The test deletes the two sheets itself and `path` lives on the stack. If closing a
        // window deleted it as well, it would be destroyed twice.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
    }
    // A short password with the box for including passwords ticked is the state in which the
    // export sheet has to show its warning.
    exportSheet->findChild<QLineEdit*>(QStringLiteral("passwordTextField"))->setText(QStringLiteral("short"));
    exportSheet->findChild<QCheckBox*>(QStringLiteral("includePasswordsButton"))->setChecked(true);
    auto* warning = exportSheet->findChild<QLabel*>(QStringLiteral("warningLabel"));
    auto* remove = form->findChild<QPushButton*>(QStringLiteral("deleteButton"));
    // findChild returns null for a name it does not find, and both pointers are used in each round
    // below.
    ASSERT_TRUE(warning && remove);
    // A label without text still has a palette colour, so without this line the contrast check
    // could pass with no warning on screen.
    ASSERT_FALSE(warning->text().isEmpty());
    // Starts with dark because the windows were opened in light. Ending in dark again also covers
    // a colour that is updated on the first switch only.
    for (const auto& [theme, name] : {std::pair{2, "dark"}, std::pair{1, "light"}, std::pair{2, "dark again"}}) {
        SCOPED_TRACE(name);
        applyTheme(theme);
        // The windows take their new colours on later turns of the event loop, so reading the
        // palettes right after applyTheme could still give the old ones.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        const QColor window = QApplication::palette().color(QPalette::Window);
        const QColor button = remove->palette().color(QPalette::Button);
        // Filled anew in each round. Each text is paired with what lies under it: the window for
        // the warning, the button's own colour for Delete, and the label's background role for the
        // missing file.
        const struct {
            const char* what;
            QColor text;
            QColor under;
        } checks[] = {
            {"export warning", warning->palette().color(QPalette::WindowText), window},
            {"Delete", remove->palette().color(QPalette::ButtonText), button},
            {"missing file", path.textColor(), path.palette().color(path.backgroundRole())},
        };
        for (const auto& check : checks)
            EXPECT_GE(contrastRatio(check.text, check.under), ReadableColors::textContrast)
                << check.what << ": " << check.text.name().toStdString() << " on " << check.under.name().toStdString();
        const QString shots = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        // True in the first and the last round. The later pictures replace the earlier ones, so
        // the files show dark as it looks after a pass through light.
        if (!shots.isEmpty() && theme == 2) {
            QDir().mkpath(shots);
            exportSheet->grab().save(shots + QStringLiteral("/export-connection-dark.png"));
            form->grab().save(shots + QStringLiteral("/connection-form-dark.png"));
        }
    }
    // Neither sheet has a parent to delete it. They go while the connection, the confirmer and the
    // notification center they were given are still alive.
    delete form;
    delete exportSheet;
}

}  // namespace
}  // namespace dravo
