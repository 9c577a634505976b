#pragma once

#include "browser/KeyContentHost.h"
#include "model/ContentRule.h"
#include "values/PagedCollection.h"
#include "values/KeyValueView.h"
#include "values/ValuePrompts.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QToolButton;

namespace dravo {

class CollectionTableModel;
class PagedCollectionModel;

// Told of every change of the table's selection: the row when exactly one
// row of the page shown is selected, else none and whether several are.
class PagedKeyContentEditorDelegate {
public:
    virtual ~PagedKeyContentEditorDelegate() = default;
    virtual void rowSelectionChanged(const std::optional<Field>& row, bool multiple) = 0;
    // The one selected row was changed by a write of the view (an edit
    // sheet, the editor's own Save); `row` is what it holds now.
    virtual void selectedRowChanged(const Field& row) { (void)row; }
    // Whether the editor of the selected row holds typing that is not known
    // to be saved (typing whose save is on its way included).
    virtual bool hasUnsavedChanges() const { return false; }
    // The same but the typing whose save is on its way.
    virtual bool hasTypingNotOnItsWay() const { return false; }
    // Whether a save of the editor's typing is on its way.
    virtual bool savesOnTheirWay() const { return false; }
    // Whether the editor's last save answered was made.
    virtual bool lastSaveMade() const { return false; }
    // The view is being left: a save's outcome is told over the window.
    virtual void tellSavesOverWindow() {}
    // The row the editor shows; none without an editor.
    virtual std::optional<Field> editedRow() const { return std::nullopt; }
    // Whether keys typed while the rows were read again wait for the row's
    // next editor.
    virtual bool holdsTypingForEditor() const { return false; }
};

// The widget of a collection value: the table of the page shown, a bottom
// bar (add, filter, row count, page control), a search bar and the row
// menu. The per-type views derive from it, own their request delegate and
// hand it over with setDelegate; everything that decides lives in
// PagedCollectionModel.
class PagedCollectionView : public QWidget, public KeyValueView {
    Q_OBJECT
public:
    struct Setup {
        QString name; // the name column's title
        SortingBehavior sorting = SortingBehavior::unsupported;
        NameColumnBehavior nameBehavior;
        bool supportsFilter = true;
        int nameColumnWidth = 120;
    };

    PagedCollectionView(KeyContentContext context, Setup setup, ValuePrompts prompts, QWidget* parent = nullptr);
    ~PagedCollectionView() override;

    // The first load: the length, the first page.
    void start();

    ContentRulePtr matchedRule;
    void setWrongTypeCallback(std::function<void()> callback);
    PagedKeyContentEditorDelegate* editorDelegate = nullptr;

    const KeyContentContext& context() const { return context_; }

    // Unsaved typing lives in the row sidebar.
    bool hasUnsavedChanges() const override { return editorDelegate && editorDelegate->hasUnsavedChanges(); }
    bool hasTypingNotOnItsWay() const override { return editorDelegate && editorDelegate->hasTypingNotOnItsWay(); }
    bool holdsTypingForEditor() const override { return editorDelegate && editorDelegate->holdsTypingForEditor(); }
    bool savesOnTheirWay() const override { return editorDelegate && editorDelegate->savesOnTheirWay(); }
    bool lastSaveMade() const override { return editorDelegate && editorDelegate->lastSaveMade(); }
    void tellSavesOverWindow() override
    {
        if (editorDelegate)
            editorDelegate->tellSavesOverWindow();
    }
    void followRename(const QByteArray& newName) override;
    // The table.
    void takeFocus() override;
    const Setup& setup() const { return setup_; }
    PagedCollectionModel* model() const { return model_; }
    PagedCollectionDelegate* delegate() const { return delegate_; }
    QTableView* tableView() const { return table_; }
    QMenu* rowMenu() const { return rowMenu_; }
    const ValuePrompts& prompts() const { return prompts_; }
    bool rowsEditable() const;

    // Row actions.
    virtual void addRow() {}
    void editName(int row);
    void editContent(int row);
    // Saves a row edited in the sidebar; the page is patched on success.
    // Like every row edit of the view, a row that another client changed
    // since it was shown (a WriteConflict) asks "The key has changed":
    // Overwrite writes again over what was found (and may ask again),
    // Reload fetches the page again and ends the edit (the future
    // succeeds: a sheet closes), Cancel fails with userCanceled (no alert;
    // the typing stays).
    vantor::Future<void> updateRow(int row, const Field& updated);
    void deleteSelectedRows();
    void copyContent(int row);
    // The user's refresh (F5, Control-R, in the table or the row
    // sidebar): the page shown is read again (asking first about the row's
    // typing), and `refreshing` is emitted.
    void refreshPage();
    // Selected rows of the page shown, in row order.
    std::vector<int> selectedRows() const;
    std::vector<Field> selectedFields() const;

    // The search bar.
    void setSearchBarShown(bool shown);
    bool searchBarShown() const { return searchBarShown_; }
    // Reads the search bar into the model's criteria (Return in its field).
    void applySearch();
    // The name header was clicked.
    void sortByName();
    // Sizes the columns to the first rows (once per filled cache).
    void resizeColumns();
    // Alternating row colours from the settings; again on every
    // "tableStyleChanged".
    void applyTableStyle();
    // The search field's recent searches, newest first, kept in the
    // settings per key type (all hash views share theirs).
    QStringList recentSearches() const;
    // The "Recents" menu of the search field, filled when it opens.
    QMenu* searchesMenu();

signals:
    // The user's refresh reads the page again: what the view shows of the
    // key beside it (the metadata bar) is read again too.
    void refreshing();

protected:
    // Called once, before the first load.
    void setDelegate(PagedCollectionDelegate* delegate);
    // `asked`: the user agreed to the delete question, which named the rows.
    void deleteRows(const std::vector<int>& rows, bool asked);
    void reloadKeepingSelection();
    // Fills the row menu; the base adds "Copy Content" and the delete item.
    virtual void buildRowMenu(QMenu* menu);
    // The row a context menu was opened on; -1 below the rows.
    int clickedRow() const { return clickedRow_; }
    void showError(const vantor::Error& error);
    // Reloads the page shown once `write` succeeded (an added row), while
    // the view exists; gives `write` back.
    vantor::Future<void> reloadAfter(vantor::Future<void> write);
    // Whether a JSON copy of the selected rows may go ahead: JSON holds text
    // only, so when a content (or with `namesToo` a name) is not UTF-8 the
    // user is asked first, with `message`; `copy` runs once it may.
    void confirmJSONCopy(bool namesToo, const QString& message, std::function<void()> copy);
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildBottomBar();
    void buildSearchBar();
    void updateLabels();
    // Tells the editor delegate of the rows selected now, unless the
    // editor stays.
    void selectionChanged(bool editorStays = false);
    // The user chose other rows: while the row's editor holds unsaved
    // typing, only once they agreed to drop it; refused, the edited row is
    // selected again and its editor stays.
    void rowsChosen();
    // `change` replaces the rows shown (another page, search or sort, the
    // page fetched again), and with them the row's editor: while that
    // editor holds unsaved typing, only once the user agreed to drop it.
    // Refused (or while another such question is open), nothing is sent and
    // `kept` puts the controls the user touched back to what is shown.
    void changeRowsShown(std::function<void()> change, std::function<void()> kept = {});
    // The search bar's controls show the search in force.
    void showAppliedSearch();
    // The name header's indicator shows the sort in force.
    void showAppliedSort();
    void selectEditedRow();
    void openRowMenu(const QPoint& position);
    // Where a row edit comes from: the row sidebar, or a sheet (which
    // closes without more words when the edit ends with nothing written as
    // the user chose or was told: it fails with WriteSettled).
    enum class EditFrom { sidebar, sheet };
    // `write` changes `row`, shown as `before`, to `updated`; a conflict
    // it meets is asked about (see updateRow). A conflict that finds the
    // field holding exactly `updated` after this typing's earlier save went
    // unanswered means that save was made: said by the view while it
    // shows, else the edit fails with EarlierSaveMade for the window to say.
    vantor::Future<void> resolvingConflicts(int row, const Field& before, const Field& updated,
                                            vantor::Future<void> write, EditFrom from = EditFrom::sidebar);
    void askAboutConflict(int row, const Field& before, const Field& updated, const QByteArray& found,
                          vantor::Promise<void> done, EditFrom from);
    void copyToClipboard(const QByteArray& bytes);
    QString recentSearchesKey() const;
    void rememberSearch(const QString& text);

    KeyContentContext context_;
    Setup setup_;
    ValuePrompts prompts_;
    PagedCollectionDelegate* delegate_ = nullptr;
    PagedCollectionModel* model_ = nullptr;
    CollectionTableModel* tableModel_ = nullptr;
    std::function<void()> wrongTypeCallback_;

    QTableView* table_;
    QWidget* searchBar_;
    QComboBox* searchTarget_;
    QComboBox* searchStrategy_;
    QLineEdit* searchField_;
    QPushButton* addButton_;
    QPushButton* filterButton_;
    QLabel* countLabel_;
    QPushButton* stopButton_;
    QToolButton* backButton_;
    QLabel* pageLabel_;
    QToolButton* nextButton_;
    QMenu* rowMenu_;
    QMenu* searchesMenu_ = nullptr;
    quint64 tableStyleObserver_ = 0;
    QAction* copyContentAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    int clickedRow_ = -1;
    bool searchBarShown_ = false;
    bool shouldResizeColumns_ = false;
    // The question about dropping the row's typing is open.
    bool askingToLeaveRow_ = false;
    // The search controls are being put back: their signals change nothing.
    bool showingAppliedSearch_ = false;
    // The row edit whose save was last sent and not answered.
    std::optional<Field> unansweredRow_;
};

} // namespace dravo
