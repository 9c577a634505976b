#include "EditorTestSupport.h"

#include "editor/CotTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <variant>

namespace dravo {
namespace {

using test::markedSelections;
using test::setMarkedSelections;

// One step of what the user does: text typed key by key, a key, a standard
// key sequence (undo, redo, paste), text an input method composes (shown,
// not yet in the text) or commits.
struct Typed {
    QString text;
};
struct Key {
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
struct Composed {
    QString preedit;
};
struct Committed {
    QString text;
};
using Step = std::variant<Typed, Key, QKeySequence::StandardKey, Composed, Committed>;

void perform(CotTextView& view, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        if (const auto* typed = std::get_if<Typed>(&step)) {
            QTest::keyClicks(&view, typed->text);
        } else if (const auto* key = std::get_if<Key>(&step)) {
            QTest::keyClick(&view, Qt::Key(key->key), key->modifiers);
        } else if (const auto* composed = std::get_if<Composed>(&step)) {
            QInputMethodEvent event(composed->preedit, {});
            QApplication::sendEvent(&view, &event);
        } else if (const auto* committed = std::get_if<Committed>(&step)) {
            QInputMethodEvent event;
            event.setCommitString(committed->text);
            QApplication::sendEvent(&view, &event);
        } else {
            QTest::keySequence(&view, std::get<QKeySequence::StandardKey>(step));
        }
    }
}

// The same line three times, one below the other: a caret on each.
QString threeTimes(const QString& line)
{
    return QStringList{line, line, line}.join(u'\n');
}

// A closing character that typing put in is stepped over only while it is
// still there and every edit since was typing (keys or an input method's
// commit): after undo, redo, paste or deleting, a typed closing goes in as
// typed, at one caret and at three.
TEST(ClosingStepOverTest, OnlyClosingsTypingInsertedAndNothingElseChanged)
{
    const QKeySequence::StandardKey undo = QKeySequence::Undo;
    const QKeySequence::StandardKey redo = QKeySequence::Redo;
    const QKeySequence::StandardKey paste = QKeySequence::Paste;
    struct Case {
        const char* name;
        QString before;
        std::vector<Step> steps;
        QString after;
        // Each line at three carets, when it differs (redo brings back the
        // carets of an edit at several, but leaves a single caret after it).
        QString afterAtThree = {};
    };
    const Case cases[] = {
        {"typing steps over the closing it put in", "^", {Typed{"{a}"}}, "{a}^"},
        {"typing inside a pair keeps it", "x^", {Typed{"[\"k\"]"}}, "x[\"k\"]^"},
        {"undo, then the same closing", "x^}", {Typed{"{"}, undo, Typed{"}"}}, "x}^}"},
        {"undo, then another closing", "x^]", {Typed{"{"}, undo, Typed{"]"}}, "x]^]"},
        {"undo of brackets, then a bracket", "x^]", {Typed{"["}, undo, Typed{"]"}}, "x]^]"},
        {"undo, redo, then the closing", "^}", {Typed{"{"}, undo, redo, Typed{"}"}}, "{}}^}", "{}^}}"},
        {"paste inside the pair", "^}", {Typed{"{"}, paste, Typed{"}"}}, "{p}^}}"},
        {"backspace over the opening", "^", {Typed{"{"}, Key{Qt::Key_Backspace}, Typed{"}"}}, "}^}"},
        {"delete, then typing up to a closing", "^]", {Typed{"[a"}, Key{Qt::Key_Delete}, Typed{"]"}}, "[a]^]"},
        {"an input method's commit", "^", {Typed{"{"}, Committed{"é"}, Typed{"}"}}, "{é}^"},
        {"a composition, then its commit", "^", {Typed{"{"}, Composed{"n"}, Composed{"ni"}, Committed{"你"}, Typed{"}"}},
         "{你}^"},
        {"a commit after keys inside nested pairs", "^", {Typed{"[{a"}, Committed{"é"}, Typed{"}]"}}, "[{aé}]^"},
        {"backspace over the opening, then a commit", "^", {Typed{"{"}, Key{Qt::Key_Backspace}, Committed{"é"}, Typed{"}"}},
         "é}^}"},
    };
    QApplication::clipboard()->setText(QStringLiteral("p"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("one caret");
            CotTextView view;
            setMarkedSelections(view, c.before);
            perform(view, c.steps);
            EXPECT_EQ(markedSelections(view), c.after);
        }
        {
            SCOPED_TRACE("three carets");
            CotTextView view;
            setMarkedSelections(view, threeTimes(c.before));
            ASSERT_EQ(view.selections().size(), 3u);
            perform(view, c.steps);
            EXPECT_EQ(markedSelections(view), threeTimes(c.afterAtThree.isEmpty() ? c.after : c.afterAtThree));
        }
    }
}

// Shift+Return, and the keypad's Enter with or without Shift, do what Return
// does: the value's own line break with Return's indentation and brackets,
// at every caret. No key puts in a line or paragraph separator.
TEST(ReturnKeysTest, ShiftReturnIsReturn)
{
    struct Case {
        const char* name;
        QString before;
        QString after;
    };
    const Case cases[] = {
        {"at the end of an indented line", "    abc^", "    abc\n    ^"},
        {"between braces", "  {^}", "  {\n    ^\n  }"},
        {"inside a JSON string", "{\"a\": \"x^y\"}", "{\"a\": \"x\n^y\"}"},
        {"over a selection", "a<bc>d", "a\n^d"},
        {"a value with CR LF line breaks", "  {^}\r\nz", "  {\r\n    ^\r\n  }\r\nz"},
        {"at several carets", "  a^\n    b^", "  a\n  ^\n    b\n    ^"},
        {"between braces at several carets", "  {^}\n{^}", "  {\n    ^\n  }\n{\n  ^\n}"},
        {"over several selections", "<ab>-<cd>", "\n^-\n^"},
    };
    const std::pair<const char*, Key> keys[] = {
        {"Return", {Qt::Key_Return}},
        {"Shift+Return", {Qt::Key_Return, Qt::ShiftModifier}},
        {"Enter", {Qt::Key_Enter, Qt::KeypadModifier}},
        {"Shift+Enter", {Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier}},
    };
    for (const Case& c : cases) {
        for (const auto& [keyName, key] : keys) {
            SCOPED_TRACE(std::string(c.name) + ", " + keyName);
            CotTextView view;
            setMarkedSelections(view, c.before);
            perform(view, {key});
            EXPECT_EQ(markedSelections(view), c.after);
            EXPECT_FALSE(view.text().contains(QChar(QChar::LineSeparator)));
            EXPECT_FALSE(view.text().contains(QChar(QChar::ParagraphSeparator)));
        }
    }
}

TEST(ReturnKeysTest, NoKeyPutsInASeparator)
{
    // Return with Control or Alt puts in nothing; a key whose text is a line
    // or paragraph separator (a keyboard layout may send one) is Return.
    const std::pair<const char*, Key> nothing[] = {
        {"Control+Return", {Qt::Key_Return, Qt::ControlModifier}},
        {"Control+Shift+Return", {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier}},
        {"Alt+Return", {Qt::Key_Return, Qt::AltModifier}},
        {"Alt+Shift+Return", {Qt::Key_Return, Qt::AltModifier | Qt::ShiftModifier}},
        {"Control+Enter", {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier}},
    };
    for (const QString& before : {QStringLiteral("  ab^c"), QStringLiteral("  a^b^c")}) {
        for (const auto& [name, key] : nothing) {
            SCOPED_TRACE(before.toStdString() + ", " + name);
            CotTextView view;
            setMarkedSelections(view, before);
            perform(view, {key});
            EXPECT_EQ(markedSelections(view), before);
        }
    }
    for (const QChar separator : {QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)}) {
        for (const auto& [before, after] :
             {std::pair{QStringLiteral("  ab^c"), QStringLiteral("  ab\n  ^c")},
              std::pair{QStringLiteral("  a^b^c"), QStringLiteral("  a\n  ^b\n  ^c")}}) {
            SCOPED_TRACE(before.toStdString() + ", U+" + QString::number(separator.unicode(), 16).toStdString());
            CotTextView view;
            setMarkedSelections(view, before);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(separator));
            QApplication::sendEvent(&view, &press);
            EXPECT_EQ(markedSelections(view), after);
            EXPECT_FALSE(view.text().contains(separator));
        }
    }
}

}  // namespace
}  // namespace dravo
