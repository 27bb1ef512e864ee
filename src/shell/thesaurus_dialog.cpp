/*
 * Shows the thesaurus as a tree from which the user copies a term, optionally narrowed to one
 * category. The tree can also be edited in place and saved to path_. Rebuild turns the flat list
 * of terms with depths into tree items, each carrying its index into that list and its tag;
 * TreeToTerms turns the edited tree back into terms. Picking is refused while editing is on.
 * Switching editing off writes the tree into the thesaurus and saves it, and closing with unsaved
 * edits asks first.
 */
#include "shell/thesaurus_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

// Item data roles: the index role maps an item back to thesaurus_.terms(), and the tag role keeps
// the tag so TreeToTerms can restore it after in-place edits.
constexpr int kIndexRole = Qt::UserRole;
constexpr int kTagRole = Qt::UserRole + 1;

const QString kEnableEditing = QStringLiteral("Enable Thesaurus Editing");
const QString kDisableEditing = QStringLiteral("Disable Thesaurus Editing and Save");
const QString kNotSaved = QStringLiteral("The modified Thesaurus list is not saved.\nDo you want to save it now?");
const QString kEditFirst = QStringLiteral("Thesaurus editing must be disabled before you can copy the words.");

// Terms are stored as 8-bit Windows text unless they are valid UTF-8 already.
QString TermToQt(const std::string& bytes) {
    const QString utf8 = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // A replacement character means some byte sequence did not decode as UTF-8, so the bytes are
    // read as Latin-1 instead, one character per byte.
    if (!utf8.contains(QChar::ReplacementCharacter)) return utf8;
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

ThesaurusDialog::ThesaurusDialog(metadata::Thesaurus& thesaurus, std::string path, metadata::ThesaurusOptions& options,
                                 const QString& select_word, const std::vector<std::string>& categories,
                                 QWidget* parent)
    : QDialog(parent), thesaurus_(thesaurus), path_(std::move(path)), options_(options) {
    setWindowTitle(QStringLiteral("Thesaurus"));
    auto* layout = new QVBoxLayout(this);
    if (!categories.empty()) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Show Thesaurus for Category:")));
        category_ = new QComboBox;
        // The first entry carries an empty category, which ShowCategory passes to Rebuild just as
        // Rebuild({}) is used for the whole tree.
        category_->addItem(QStringLiteral("All Categories"), QString());
        for (const std::string& c : categories) category_->addItem(TextToQt(c), TextToQt(c));
        row->addWidget(category_, 1);
        layout->addLayout(row);
        connect(category_, &QComboBox::currentIndexChanged, this,
                [this] { ShowCategory(TextFromQt(category_->currentData().toString())); });
    }
    tree_ = new QTreeWidget;
    tree_->setHeaderHidden(true);
    layout->addWidget(tree_, 1);
    use_all_ = new QCheckBox(QStringLiteral("Copy all levels from root to end node"));
    use_all_->setChecked(options_.use_all);
    one_string_ = new QCheckBox(QStringLiteral("Store all levels as one string"));
    one_string_->setChecked(options_.as_one_string);
    layout->addWidget(use_all_);
    layout->addWidget(one_string_);
    // The checkboxes write straight into the caller's options, so a change stays even when the
    // dialog is cancelled.
    connect(use_all_, &QCheckBox::toggled, this, [this](bool on) { options_.use_all = on; });
    connect(one_string_, &QCheckBox::toggled, this, [this](bool on) { options_.as_one_string = on; });

    edit_ = new QPushButton(kEnableEditing);
    connect(edit_, &QPushButton::clicked, this, [this] { SetEditing(!editing_); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::AcceptRole);
    buttons->addButton(edit_, QDialogButtonBox::ActionRole);
    // Copy closes the dialog only when Pick produced a non-empty result; otherwise the dialog
    // stays open.
    connect(copy, &QPushButton::clicked, this, [this] {
        if (Pick()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!editing_ && Pick()) accept();
    });
    // Rebuild blocks signals while it fills the tree, so only the user's own edits mark the tree
    // modified.
    connect(tree_, &QTreeWidget::itemChanged, this, [this] {
        if (editing_) modified_ = true;
    });
    layout->addWidget(buttons);
    resize(360, 480);

    Rebuild({});
    // The index role is matched across every item, so the preselected word is found even when it
    // is nested deep in the tree.
    const int found = thesaurus_.Find(TextFromQt(select_word));
    if (found >= 0) {
        for (QTreeWidgetItemIterator it(tree_); *it; ++it)
            if ((*it)->data(0, kIndexRole).toInt() == found) tree_->setCurrentItem(*it);
    }
}

void ThesaurusDialog::Rebuild(const std::string& category) {
    // Without the blocker, setting each item's text would fire itemChanged and set modified_.
    const QSignalBlocker block(tree_);
    tree_->clear();
    const std::vector<metadata::ThesaurusTerm>& terms = thesaurus_.terms();
    // The open items above the current term, so a subtree shown on its own
    // starts at the top of the tree whatever its depth.
    std::vector<std::pair<int, QTreeWidgetItem*>> open;
    for (std::size_t i : thesaurus_.ShownForCategory(category)) {
        const metadata::ThesaurusTerm& term = terms[i];
        while (!open.empty() && open.back().first >= term.depth) open.pop_back();
        QTreeWidgetItem* item = open.empty() ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(open.back().second);
        item->setText(0, TermToQt(term.Word()));
        item->setData(0, kIndexRole, static_cast<int>(i));
        item->setData(0, kTagRole, TermToQt(term.tag));
        // Editability is fixed when an item is created, so SetEditing has to rebuild the tree
        // after changing editing_.
        if (editing_) item->setFlags(item->flags() | Qt::ItemIsEditable);
        open.emplace_back(term.depth, item);
    }
    tree_->expandAll();
}

void ThesaurusDialog::ShowCategory(const std::string& category) {
    if (editing_) return;  // the whole tree is edited, never a part of it
    Rebuild(category);
}

bool ThesaurusDialog::Pick() {
    if (editing_) {
        Ask(kEditFirst, false);
        return false;
    }
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr) return false;
    // The index role gives the term's position in the thesaurus list, which Pick expands using the
    // current options.
    picked_ = thesaurus_.Pick(static_cast<std::size_t>(item->data(0, kIndexRole).toInt()), options_);
    return !picked_.empty();
}

void ThesaurusDialog::TreeToTerms() {
    std::vector<metadata::ThesaurusTerm> terms;
    // The walk is pre-order, a parent before its children, with depth taken from nesting, which is
    // the order and depth layout Rebuild reads back.
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        metadata::ThesaurusTerm term;
        term.depth = depth;
        // Index roles still refer to the old list, which is replaced only after the whole walk.
        const std::string old_index_word =
            thesaurus_.terms()[static_cast<std::size_t>(item->data(0, kIndexRole).toInt())].text;
        term.text = TextFromQt(item->text(0));
        // Keep the stored blanks between a term and its tag when the word is unchanged.
        if (metadata::ThesaurusTerm{0, old_index_word, {}}.Word() == term.text) term.text = old_index_word;
        term.tag = TextFromQt(item->data(0, kTagRole).toString());
        terms.push_back(std::move(term));
        for (int k = 0; k < item->childCount(); ++k) walk(item->child(k), depth + 1);
    };
    for (int k = 0; k < tree_->topLevelItemCount(); ++k) walk(tree_->topLevelItem(k), 0);
    thesaurus_.terms() = std::move(terms);
}

// Returns false only when saving fails; editing then stays on with the edits kept.
bool ThesaurusDialog::SetEditing(bool on) {
    if (on == editing_) return true;
    if (on) {
        // Resetting the combo fires ShowCategory while editing_ is still false, and the rebuild
        // after the flag is set makes the items editable.
        if (category_) category_->setCurrentIndex(0);
        editing_ = true;
        Rebuild({});
        edit_->setText(kDisableEditing);
        return true;
    }
    if (modified_) {
        TreeToTerms();
        std::string error;
        if (!thesaurus_.Save(path_, &error)) {
            Ask(TextToQt(error), false);
            return false;
        }
    }
    editing_ = false;
    modified_ = false;
    Rebuild({});
    edit_->setText(kEnableEditing);
    return true;
}

void ThesaurusDialog::done(int result) {
    // Answering No closes without saving, and the thesaurus terms stay untouched. If the save
    // fails, the error is shown and the dialog still closes.
    if (editing_ && modified_ && Ask(kNotSaved, true)) SetEditing(false);
    QDialog::done(result);
}

bool ThesaurusDialog::Ask(const QString& text, bool question) {
    // The ask hook replaces both message boxes, and a plain notice always counts as true.
    if (ask) return ask(text, question);
    if (!question) {
        QMessageBox::information(this, windowTitle(), text);
        return true;
    }
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace kavio::shell
