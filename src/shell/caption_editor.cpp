/*
 * A caption dialog built from a field table: each visible, known dataset becomes one Control (a
 * line edit, a multi-line text box, or an entry line over a list) in build order. The record flows
 * in through Fill and comes back through FromControls, which starts from the starting record,
 * applies the controls, then restores protected values and the separately kept image notes. Menus
 * come from the UI text tables plus a fixed Image menu, and every command is dispatched by number
 * through one shared lambda. An event filter on each input handles the whole-caption keys,
 * Alt+Down menus, Right-arrow completion and arrow moves between fields. Confirm checks required
 * fields and storage losses before it accepts, then records the result in the shared editor
 * memory.
 */
#include "shell/caption_editor.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "core/file_types.h"
#include "core/ini_store.h"
#include "core/quick_lists.h"
#include "core/ui_texts.h"
#include "metadata/caption_merge.h"
#include "metadata/caption_quick_lists.h"
#include "metadata/caption_template.h"
#include "metadata/text_template.h"
#include "platform/atomic_file.h"
#include "shell/text_convert.h"
#include "shell/quick_list_dialog.h"
#include "shell/thesaurus_dialog.h"

namespace kavio::shell {

namespace {

using metadata::IptcRecord;

// Fields in the order a desk fills them; visible fields not named here follow
// in dataset order.
constexpr int kFieldOrder[] = {5,  120, 121, 105, 40,  80,  85, 122, 110, 115, 116, 55, 60, 30,
                               35, 90,  95,  100, 101, 103, 15, 20,  25,  10,  75,  7,  22};

// The pages of the small editor and their fields ("&&" shows one "&").
struct SmallPage {
    const char* title;
    // Dataset numbers in display order; BuildFields uses them as the page's whole order, and any
    // that the table does not know or does not mark visible are skipped.
    std::initializer_list<int> fields;
};
// One tab of the small editor per entry, in this order.
const SmallPage kSmallPages[] = {
    {"Caption", {5, 105, 120, 121, 122, 80, 85, 110, 115, 116, 40}},
    {"Categories && Keywords", {15, 20, 25}},
    {"Date && Status", {55, 60, 30, 35, 10, 7, 75, 90, 92, 95, 101, 100, 103}},
};

// These datasets get a QPlainTextEdit, and every other dataset gets a QLineEdit; PickQuick, Fill
// and ControlValues pick c->text or c->line according to this split.
bool IsMultiLine(int dataset) { return dataset == 120 || dataset == 121 || dataset == 40; }
// List fields hold several values: a QListWidget fed from the entry line, sent back to the record
// as a list by ControlValues.
bool IsListField(int dataset) { return dataset == metadata::kIptcKeywords || dataset == metadata::kIptcSuppCategory; }
// The category field also gets a Thesaurus button, but it is single-valued, so ShowThesaurus sets
// it to the last value picked instead of adding entries.
bool HasThesaurus(int dataset) { return IsListField(dataset) || dataset == metadata::kIptcCategory; }

// Editor menu commands (the numbers the menu table gives them).
enum : int {
    kOpenText = 1001,
    kSaveTextAs = 1002,
    kUndo = 1050,
    kCut = 1051,
    kCopy = 1052,
    kPaste = 1053,
    kClear = 1054,
    kCopyAll = 1101,
    kPasteAll = 1102,
    kPastePrevious = 1103,
    kClearAll = 1104,
    kSaveTemplate = 1105,
    kRemoveTemplate = 1106,
    kUndoAll = 3005,
    // Template N of the list BuildMenus reads gets the command kFirstTemplate + N, and the run
    // lambda maps that number back to templates[N].
    kFirstTemplate = 3100,
};

// Key text that the menu shows after a tab; the actions carry no real shortcut, so this table and
// CommandOfKey must name the same keys.
QString CommandKeys(int command) {
    switch (command) {
        case kUndoAll: return QStringLiteral("Shift+Ctrl+Z");
        case kCopyAll: return QStringLiteral("Shift+Ctrl+C");
        case kPasteAll: return QStringLiteral("Shift+Ctrl+V");
        case kPastePrevious: return QStringLiteral("Ctrl+P");
        case kClearAll: return QStringLiteral("Ctrl+K");
        default: return {};
    }
}

// The whole-caption command of a key, or 0.
int CommandOfKey(const QKeyEvent& key) {
    // Only Shift, Ctrl and Alt are compared, so any other modifier does not block a match, while
    // an added Alt makes both tests fail and gives 0.
    const Qt::KeyboardModifiers mods = key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (mods == (Qt::ShiftModifier | Qt::ControlModifier)) {
        if (key.key() == Qt::Key_Z) return kUndoAll;
        if (key.key() == Qt::Key_C) return kCopyAll;
        if (key.key() == Qt::Key_V) return kPasteAll;
    }
    if (mods == Qt::ControlModifier) {
        if (key.key() == Qt::Key_P) return kPastePrevious;
        if (key.key() == Qt::Key_K) return kClearAll;
    }
    return 0;
}

// A 12x12 solid square in the priority colour, shown beside each priority menu entry.
QIcon ColourIcon(const metadata::PriorityColour& c) {
    QPixmap pixmap(12, 12);
    pixmap.fill(QColor(c.red, c.green, c.blue));
    return QIcon(pixmap);
}

}  // namespace

// Decided from the path's file type alone: image and movie types, and types with a caption block
// or a media caption.
bool CanCarryCaption(const std::string& path) {
    const core::FileType type = core::TypeFromPath(path);
    return core::IsImageType(type) || core::IsMovieType(type) || core::HasCaptionBlock(type) ||
           core::HasMediaCaption(type);
}

// The fixed size stops the layout from stretching the swatch beside the priority line.
PrioritySwatch::PrioritySwatch(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

// Repaints only on a change; UpdateSwatch calls this on every keystroke in the priority field.
void PrioritySwatch::SetIndex(int index) {
    if (index == index_) return;
    index_ = index;
    update();
}

void PrioritySwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // A negative index draws an empty outlined box, meaning no priority colour applies.
    if (index_ >= 0) {
        const metadata::PriorityColour c = metadata::IptcFieldTable::ColourOfPriority(index_);
        p.setBrush(QColor(c.red, c.green, c.blue));
    } else {
        p.setBrush(Qt::NoBrush);
    }
    // Shrunk by one pixel so the pen's right and bottom edges stay inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

CaptionEditor::CaptionEditor(const CaptionEditorSetup& setup, const IptcRecord& start, QWidget* parent)
    : QDialog(parent), setup_(setup), start_(start), protected_(metadata::ProtectedValues::Of(start)) {
    // Image notes get no control: notes_ keeps the value in stored form, and only EditImageNotes
    // changes it.
    if (const auto notes = metadata::IptcGetField(start, metadata::kIptcImageNotes)) notes_ = *notes;
    // Without a title from the setup, the title is the command label followed by the file name.
    setWindowTitle(!setup_.title.isEmpty()
                       ? setup_.title
                       : QStringLiteral("%1 : %2").arg(Ui("IDS_CMDLABEL"), TextToQt(setup_.file_name)));
    auto* layout = new QVBoxLayout(this);
    menu_bar_ = new QMenuBar(this);
    layout->setMenuBar(menu_bar_);
    // The menus are built before the fields exist; their slots look fields up by dataset only when
    // they are triggered or shown.
    BuildMenus();

    if (setup_.small) {
        // The small editor: the fields a desk fills most, on three pages.
        auto* tabs = new QTabWidget;
        for (const SmallPage& p : kSmallPages) {
            auto* page = new QWidget;
            // The initializer_list is copied into a vector because BuildFields takes its list of
            // datasets as a vector pointer.
            const std::vector<int> fields(p.fields.begin(), p.fields.end());
            BuildFields(page, &fields);
            tabs->addTab(page, QString::fromLatin1(p.title));
        }
        layout->addWidget(tabs, 1);
    } else {
        // The full editor: every visible field on one scrolling page.
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto* page = new QWidget;
        BuildFields(page);
        scroll->setWidget(page);
        layout->addWidget(scroll, 1);
    }

    auto* box = new QDialogButtonBox;
    // Kept so AddButton can add action buttons to the same box later.
    buttons_ = box;
    ok_ = box->addButton(Ui("IDS_OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = box->addButton(Ui("IDS_CANCEL"), QDialogButtonBox::RejectRole);
    // No button is default, so Return in a field never confirms the dialog; in list fields Return
    // adds the typed entry instead.
    ok_->setDefault(false);
    ok_->setAutoDefault(false);
    cancel->setAutoDefault(false);
    // A read-only editor cannot be confirmed, and Confirm checks read_only again in case it is
    // called directly.
    ok_->setEnabled(!setup_.read_only);
    // OK goes through Confirm, not accept, so the required-field and storage checks run first.
    connect(ok_, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(box);

    // Runs after every control exists; it also sets the swatch.
    Fill(start_);
    if (setup_.small) resize(600, 560);
    else resize(760, 820);
}

CaptionEditor::~CaptionEditor() = default;

QString CaptionEditor::Ui(const char* name) const {
    // Texts come from the setup's tables when given, otherwise from the built-in defaults.
    if (setup_.texts != nullptr) return TextToQt(setup_.texts->UiText(name));
    return TextToQt(core::DefaultUiText(name));
}

QPushButton* CaptionEditor::AddButton(const QString& text) {
    // The static_cast relies on buttons_ being the QDialogButtonBox made in the constructor.
    auto* box = static_cast<QDialogButtonBox*>(buttons_);
    QPushButton* b = box->addButton(text, QDialogButtonBox::ActionRole);
    b->setAutoDefault(false);
    return b;
}

void CaptionEditor::BuildMenus() {
    std::vector<core::Menu> menus;
    std::vector<std::string> templates;
    const std::string template_folder = metadata::CaptionTemplateFolder(setup_.work_folder);
    // The template list is read once, here; run keeps this copy, so a template saved or removed
    // now reaches the menu only when an editor is built again.
    if (!setup_.work_folder.empty()) templates = metadata::ListCaptionTemplates(template_folder);
    // Text-driven menus appear only when both the texts and the ini are set; otherwise the bar
    // holds just the Image menu.
    if (setup_.texts != nullptr && setup_.ini != nullptr) {
        menus = const_cast<core::UiTexts*>(setup_.texts)
                    ->BuildTextEditorMenus(*setup_.ini, setup_.main_ini, templates, kFirstTemplate);
    }
    // The edit commands act on whichever line or text edit has the focus when triggered, and do
    // nothing when focus is elsewhere.
    auto run = [this, templates, template_folder](int command) {
        QWidget* focus = QApplication::focusWidget();
        auto* line = qobject_cast<QLineEdit*>(focus);
        auto* text = qobject_cast<QPlainTextEdit*>(focus);
        switch (command) {
            case kUndo:
                if (line) line->undo();
                if (text) text->undo();
                return;
            case kCut:
                if (line) line->cut();
                if (text) text->cut();
                return;
            case kCopy:
                if (line) line->copy();
                if (text) text->copy();
                return;
            case kPaste:
                if (line) line->paste();
                if (text) text->paste();
                return;
            case kClear:
                if (line) line->del();
                // QLineEdit::del removes the selection or the character after the caret; in a text
                // box only a selection is removed.
                if (text) text->textCursor().removeSelectedText();
                return;
            case kUndoAll: UndoAll(); return;
            case kCopyAll: CopyAllFields(); return;
            case kPasteAll: PasteAllFields(); return;
            case kPastePrevious: PastePrevious(); return;
            case kClearAll: ClearAllFields(); return;
            // A chosen text file is applied like a template over the current fields, with line
            // breaks normalised; on failure the error is shown and the fields stay as they were.
            case kOpenText: {
                const QString path = QFileDialog::getOpenFileName(this, QString(), PathToQt(template_folder));
                if (path.isEmpty()) return;
                metadata::TemplateContext context;
                context.file_name = setup_.file_name;
                metadata::CaptionTemplateOptions options;
                options.normalise_line_breaks = true;
                // Built from the controls, so unsaved edits are the base the file is applied over.
                IptcRecord record = Current();
                std::string error;
                if (!metadata::ApplyCaptionTemplate(record, PathFromQt(path), context, options, &error))
                    Ask(TextToQt(error), false);
                else Fill(record);
                return;
            }
            case kSaveTextAs: {
                const QString path = QFileDialog::getSaveFileName(this);
                if (path.isEmpty()) return;
                std::string error;
                // Writes the current caption as an IPTC stream into any file the user picks.
                if (!platform::ReplaceFileContents(PathFromQt(path), metadata::IptcFileStream(Current()), {}, &error))
                    Ask(TextToQt(error), false);
                return;
            }
            case kSaveTemplate: {
                bool ok = false;
                const QString name = QInputDialog::getText(this, Ui("IDS_TEMPLATENAME"), Ui("IDS_TEMPLATENAME"),
                                                           QLineEdit::Normal, QString(), &ok);
                std::string error;
                // A cancelled name dialog leaves ok false and nothing is saved.
                if (ok && !metadata::SaveCaptionTemplate(template_folder, TextFromQt(name), Current(), &error))
                    Ask(TextToQt(error), false);
                return;
            }
            case kRemoveTemplate: {
                QStringList names;
                for (const std::string& t : templates) names << TextToQt(t);
                // With no templates listed when the menu was built, no dialog is shown.
                if (names.isEmpty()) return;
                bool ok = false;
                const QString name =
                    QInputDialog::getItem(this, Ui("IDS_DELTEMPLATE"), Ui("IDS_DELTEMPLATE"), names, 0, false, &ok);
                std::string error;
                if (ok && !metadata::RemoveCaptionTemplate(template_folder, TextFromQt(name), &error))
                    Ask(TextToQt(error), false);
                return;
            }
            default: break;
        }
        // For example, command 3102 picks templates[2]; any other number outside the table does
        // nothing.
        if (command >= kFirstTemplate && command < kFirstTemplate + static_cast<int>(templates.size())) {
            metadata::TemplateContext context;
            context.file_name = setup_.file_name;
            IptcRecord record = Current();
            std::string error;
            const std::string path =
                metadata::CaptionTemplatePath(template_folder, templates[std::size_t(command - kFirstTemplate)]);
            // Templates from the menu use the default options, unlike Open Text, which normalises
            // line breaks.
            if (!metadata::ApplyCaptionTemplate(record, path, context, {}, &error)) Ask(TextToQt(error), false);
            else Fill(record);
        }
    };
    std::function<void(QMenu*, const std::vector<core::MenuItem>&)> fill =
        [&](QMenu* menu, const std::vector<core::MenuItem>& items) {
            for (const core::MenuItem& item : items) {
                if (item.separator) {
                    menu->addSeparator();
                    continue;
                }
                QString label = TextToQt(item.label);
                const QString keys = CommandKeys(item.command);
                // A label that already contains a tab keeps its own key text; otherwise, for
                // example, command 1101 gets "\tShift+Ctrl+C" appended.
                if (!keys.isEmpty() && !label.contains(QLatin1Char('\t'))) label += QLatin1Char('\t') + keys;
                QAction* action = menu->addAction(label);
                action->setData(item.command);
                // Switching between the small and the full editor is not offered.
                action->setEnabled(item.command != 2005 && item.command != 2006);
                const int command = item.command;
                // Each action keeps its own command number and runs it through the shared run.
                connect(action, &QAction::triggered, this, [run, command] { run(command); });
            }
        };
    for (const core::Menu& m : menus) fill(menu_bar_->addMenu(TextToQt(m.title)), m.items);
    // Added by code after the text-driven menus, so every editor has it.
    QMenu* image = menu_bar_->addMenu(QStringLiteral("&Image"));
    connect(image->addAction(Ui("IDS_NOTES") + QStringLiteral("...")), &QAction::triggered, this,
            [this] { EditImageNotes(); });
    QAction* tag = image->addAction(QStringLiteral("Tag Image"));
    connect(tag, &QAction::triggered, this, [this] { ToggleTag(); });
    // The entry says what it will do to the priority the field holds now.
    connect(image, &QMenu::aboutToShow, this, [this, tag] {
        // PriorityCode maps the label in the field back to a code, and only code "7" counts as
        // tagged.
        const bool tagged = setup_.table->PriorityCode(TextFromQt(FieldText(10))) == "7";
        tag->setText(tagged ? QStringLiteral("Untag Image") : QStringLiteral("Tag Image"));
    });
}

void CaptionEditor::BuildFields(QWidget* page, const std::vector<int>* only) {
    const metadata::IptcFieldTable& table = *setup_.table;
    // The default order is kFieldOrder, then every remaining dataset from 1 to 255 in ascending
    // order; only replaces this entirely.
    std::vector<int> order(std::begin(kFieldOrder), std::end(kFieldOrder));
    for (int d = 1; d < 256; ++d)
        if (std::find(order.begin(), order.end(), d) == order.end()) order.push_back(d);
    if (only != nullptr) order = *only;

    auto* grid = new QGridLayout(page);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Each shown field appends one Control to controls_, so controls_ order is the order arrow
    // keys move through, across all pages.
    for (int d : order) {
        // Unknown or invisible datasets get no Control, so ControlOf returns null for them, and
        // Fill and ControlValues never touch them.
        if (!table.IsField(d)) continue;
        const metadata::IptcFieldRow& field = table.Row(d);
        if (!(field.flags & metadata::kFieldVisible)) continue;
        // Protected datasets stay read-only even when the table allows editing; their values
        // return through protected_.
        const bool editable = (field.flags & metadata::kFieldEdit) && !metadata::IsProtectedDataset(d);
        Control c;
        c.dataset = d;
        // Falls back to the field's name when it has no label.
        auto* label = new QLabel(TextToQt(field.label.empty() ? field.name : field.label));
        label->setAlignment(Qt::AlignRight | (IsMultiLine(d) || IsListField(d) ? Qt::AlignTop : Qt::AlignVCenter));
        grid->addWidget(label, row, 0);
        auto* cell = new QHBoxLayout;
        QWidget* input = nullptr;
        if (IsMultiLine(d)) {
            c.text = new QPlainTextEdit;
            c.text->setTabChangesFocus(true);
            c.text->setFixedHeight(d == 120 ? 110 : 60);
            c.text->setReadOnly(!editable);
            input = c.text;
            cell->addWidget(c.text, 1);
        } else {
            c.line = new QLineEdit;
            // A max_length of zero or less sets no limit.
            if (field.max_length > 0) c.line->setMaxLength(field.max_length);
            c.line->setReadOnly(!editable);
            input = c.line;
        }
        // The line edit made above becomes the entry box, placed in the column over the list
        // rather than directly in the cell.
        if (IsListField(d)) {
            // An entry box over the list; Return or Add puts the entry into the list.
            auto* column = new QVBoxLayout;
            column->addWidget(c.line);
            c.list = new QListWidget;
            c.list->setFixedHeight(80);
            column->addWidget(c.list);
            cell->addLayout(column, 1);
            auto* side = new QVBoxLayout;
            auto* add = new QPushButton(QStringLiteral("Add"));
            auto* remove = new QPushButton(QStringLiteral("Remove"));
            for (QPushButton* b : {add, remove}) b->setAutoDefault(false);
            side->addWidget(add);
            side->addWidget(remove);
            side->addStretch();
            cell->addLayout(side);
            QLineEdit* entry = c.line;
            connect(add, &QPushButton::clicked, this, [this, d, entry] { AddListEntry(d, entry->text()); });
            connect(entry, &QLineEdit::returnPressed, this, [this, d, entry] { AddListEntry(d, entry->text()); });
            QListWidget* list = c.list;
            // With nothing selected, currentItem is null and the delete does nothing.
            connect(remove, &QPushButton::clicked, this, [list] { delete list->currentItem(); });
        } else if (c.line) {
            cell->addWidget(c.line, 1);
        }
        // Only dataset 10 gets the swatch, refreshed on each change of its text.
        if (d == 10) {
            swatch_ = new PrioritySwatch;
            cell->addWidget(swatch_);
            connect(c.line, &QLineEdit::textChanged, this, [this] { UpdateSwatch(); });
        }
        // Quick-list fields and the datasets BuildFieldMenu has fixed entries for get a drop-down
        // button.
        const bool has_menu = (field.flags & metadata::kFieldQuicklist) || d == 10 || d == 75 || d == 30 || d == 55 ||
                              d == 35 || d == 60 || d == 100 || d == 101 || d == 15;
        // Read-only fields get no button, so Alt+Down on them opens nothing.
        if (has_menu && editable) {
            c.button = new QToolButton;
            c.button->setText(QStringLiteral("▾"));
            c.button->setToolTip(QStringLiteral("Alt+Down"));
            cell->addWidget(c.button, 0, Qt::AlignTop);
            // The menu is rebuilt on every click so it shows the current quick lists, and it is
            // deleted after exec returns.
            connect(c.button, &QToolButton::clicked, this, [this, d] {
                const Control* ctl = ControlOf(d);
                QMenu* menu = BuildFieldMenu(d);
                menu->exec(ctl->button->mapToGlobal(QPoint(0, ctl->button->height())));
                menu->deleteLater();
            });
        }
        if (HasThesaurus(d) && editable) {
            auto* thesaurus = new QToolButton;
            thesaurus->setText(QStringLiteral("Thesaurus..."));
            cell->addWidget(thesaurus, 0, Qt::AlignTop);
            connect(thesaurus, &QToolButton::clicked, this, [this, d] { ShowThesaurus(d); });
        }
        grid->addLayout(cell, row, 1);
        // The filter sees only the input's own keys; for list fields that input is the entry line,
        // not the list.
        input->installEventFilter(this);
        // Names like "field120" let tests find each input.
        input->setObjectName(QStringLiteral("field%1").arg(d));
        controls_.push_back(c);
        ++row;
    }
    // Stretch below the last row keeps the fields packed at the top.
    grid->setRowStretch(row, 1);
}

const CaptionEditor::Control* CaptionEditor::ControlOf(int dataset) const {
    // Linear search; the first Control with the dataset wins.
    for (const Control& c : controls_)
        if (c.dataset == dataset) return &c;
    return nullptr;
}

const CaptionEditor::Control* CaptionEditor::ControlOf(const QObject* widget) const {
    // Matches only a line or text edit, never a list or button, so eventFilter passes their events
    // on untouched.
    for (const Control& c : controls_)
        if (widget == c.line || widget == c.text) return &c;
    return nullptr;
}

QWidget* CaptionEditor::FieldControl(int dataset) const {
    const Control* c = ControlOf(dataset);
    if (c == nullptr) return nullptr;
    return c->line ? static_cast<QWidget*>(c->line) : c->text;
}

QListWidget* CaptionEditor::FieldList(int dataset) const {
    const Control* c = ControlOf(dataset);
    return c ? c->list : nullptr;
}

QToolButton* CaptionEditor::FieldMenuButton(int dataset) const {
    const Control* c = ControlOf(dataset);
    return c ? c->button : nullptr;
}

QString CaptionEditor::FieldText(int dataset) const {
    const Control* c = ControlOf(dataset);
    // Unknown datasets give an empty string, as empty fields do; for a list field this is the
    // entry line's text, not the list's.
    if (c == nullptr) return {};
    return c->line ? c->line->text() : c->text->toPlainText();
}

void CaptionEditor::SetFieldText(int dataset, const QString& text) {
    const Control* c = ControlOf(dataset);
    // An unknown dataset is ignored.
    if (c == nullptr) return;
    if (c->line) c->line->setText(text);
    else c->text->setPlainText(text);
}

void CaptionEditor::Fill(const IptcRecord& record) {
    for (const Control& c : controls_) {
        // Each stored value becomes one list item, converted to UTF-8, and any pending text in the
        // entry line is dropped.
        if (c.list) {
            c.list->clear();
            for (const std::string& v : metadata::IptcAllValues(record, c.dataset))
                c.list->addItem(TextToQt(metadata::IptcValueToUtf8(record, v)));
            c.line->clear();
            continue;
        }
        // Stored line breaks show as line breaks whatever their form.
        QString text = TextToQt(metadata::DisplayValue(record, c.dataset, *setup_.table));
        if (c.text) {
            // CR LF goes first so it becomes one newline; lone CRs follow.
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        }
        SetFieldText(c.dataset, text);
    }
    UpdateSwatch();
}

std::vector<metadata::ControlValue> CaptionEditor::ControlValues() const {
    std::vector<metadata::ControlValue> values;
    for (const Control& c : controls_) {
        // Protected datasets are left out, so BuildRecordFromControls never sees them.
        if (metadata::IsProtectedDataset(c.dataset)) continue;
        metadata::ControlValue v;
        v.dataset = c.dataset;
        if (c.list) {
            v.list = true;
            for (int k = 0; k < c.list->count(); ++k) v.values.push_back(TextFromQt(c.list->item(k)->text()));
        } else {
            QString text = FieldText(c.dataset);
            // Captions keep CR LF line breaks in the file, as other programs expect.
            if (c.text) text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
            v.values.push_back(TextFromQt(text));
        }
        values.push_back(std::move(v));
    }
    return values;
}

IptcRecord CaptionEditor::FromControls(metadata::CaptionQuickLists* auto_add) const {
    // Starting from start_ keeps the stored values of datasets without a Control.
    IptcRecord record = start_;
    // auto_add goes to BuildRecordFromControls; only Confirm passes the quick lists here.
    metadata::BuildRecordFromControls(record, ControlValues(), *setup_.table, auto_add);
    // Protected values go back in after the controls are applied, so no control value can replace
    // them.
    protected_.RestoreInto(record);
    // Notes are written last from notes_, and an empty notes_ clears the dataset.
    metadata::IptcSetValues(record, metadata::kIptcImageNotes,
                            notes_.empty() ? std::vector<std::string>{} : std::vector<std::string>{notes_});
    return record;
}

// Never passes quick lists, so copying, saving files and templates add nothing to them.
IptcRecord CaptionEditor::Current() const { return FromControls(nullptr); }

void CaptionEditor::CopyAllFields() {
    // The clipboard lives in the shared memory and outlasts this editor; without memory the
    // command does nothing.
    if (setup_.memory == nullptr) return;
    setup_.memory->clipboard = Current();
    setup_.memory->has_clipboard = true;
}

void CaptionEditor::PasteAllFields() {
    if (setup_.memory != nullptr && setup_.memory->has_clipboard) Fill(setup_.memory->clipboard);
}

void CaptionEditor::PastePrevious() {
    if (setup_.memory != nullptr && setup_.memory->has_previous) Fill(setup_.memory->previous);
}

// Empties every control; notes_ and the protected values are untouched and return through
// FromControls.
void CaptionEditor::ClearAllFields() { Fill(IptcRecord{}); }

// Puts back the caption this editor opened with.
void CaptionEditor::UndoAll() { Fill(start_); }

bool CaptionEditor::EditImageNotes() {
    IptcRecord probe = start_;
    const QString note = notes_.empty() ? QString() : TextToQt(metadata::IptcValueToUtf8(probe, notes_));
    std::optional<QString> changed;
    // ask_notes stands in for the dialog when set.
    if (ask_notes) {
        changed = ask_notes(note);
    } else {
        bool ok = false;
        const QString text = QInputDialog::getMultiLineText(
            this, QStringLiteral("%1 - %2").arg(Ui("IDS_NOTES"), TextToQt(setup_.file_name)), Ui("IDS_NOTES"), note,
            &ok);
        if (ok) changed = text;
    }
    // Returns false on cancel; an empty text clears the notes.
    if (!changed) return false;
    // Converted against start_ into stored form; it reaches the result only through FromControls
    // on Confirm.
    notes_ = changed->isEmpty() ? std::string() : metadata::IptcValueFromUtf8(start_, TextFromQt(*changed));
    return true;
}

void CaptionEditor::ToggleTag() {
    // The label in the field is mapped to its code, TaggedPriority picks the new code with "7" as
    // the tag, and the field gets that code's label, which also refreshes the swatch.
    const std::string code = setup_.table->PriorityCode(TextFromQt(FieldText(10)));
    SetFieldText(10, TextToQt(setup_.table->PriorityLabel(metadata::TaggedPriority(code, "7"))));
}

void CaptionEditor::UpdateSwatch() {
    if (swatch_ != nullptr) swatch_->SetIndex(metadata::PrioritySwatchIndex(*setup_.table, TextFromQt(FieldText(10))));
}

void CaptionEditor::ColourRequired(bool on) {
    // With on false every style sheet is cleared; otherwise only empty required fields are
    // highlighted and the rest are reset, so a field filled since the last check loses its colour.
    for (const Control& c : controls_) {
        QWidget* w = c.list ? static_cast<QWidget*>(c.list) : FieldControl(c.dataset);
        const bool empty = c.list ? c.list->count() == 0 : FieldText(c.dataset).isEmpty();
        if (on && empty && setup_.required.test(static_cast<std::size_t>(c.dataset))) {
            // Light yellow, and pure yellow while the field has the focus.
            w->setStyleSheet(
                QStringLiteral("%1 { background: rgb(255,255,160); } %1:focus { background: rgb(255,255,0); }")
                    .arg(QString::fromLatin1(w->metaObject()->className())));
        } else {
            w->setStyleSheet(QString());
        }
    }
}

bool CaptionEditor::Ask(const QString& text, bool question) {
    // A non-question message always returns true; a question defaults to No.
    if (ask) return ask(text, question);
    if (!question) {
        QMessageBox::warning(this, Ui("IDS_CMDLABEL"), text);
        return true;
    }
    return QMessageBox::question(this, Ui("IDS_CMDLABEL"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

bool CaptionEditor::Confirm() {
    // Returns true only when the dialog accepted. Steps: add pending list entries, build the
    // record (adding to the quick lists), check required fields, check storage losses, then store
    // the result.
    if (setup_.read_only) return false;
    // An entry typed into a list's box but not yet added still counts.
    for (const Control& c : controls_)
        if (c.list && !c.line->text().isEmpty()) AddListEntry(c.dataset, c.line->text());
    IptcRecord record = FromControls(setup_.quick_lists);
    const std::vector<int> missing = metadata::MissingRequired(record, setup_.required);
    if (!missing.empty()) {
        QString message = TextToQt(
            metadata::RequiredFieldsMessage(TextFromQt(Ui("IDS_REQUIREDTEXTMISSING")), missing, *setup_.table));
        // When colouring is off, this call clears any earlier highlight instead.
        ColourRequired(setup_.colour_required);
        // With bypass the user may save anyway; without it the message is shown and the dialog
        // stays open.
        if (setup_.bypass_required) {
            message += Ui("IDS_SAVETEXTANYWAY");
            // last_message_ keeps the text for tests.
            last_message_ = message;
            if (!Ask(message, true)) return false;
        } else {
            last_message_ = message;
            Ask(message, false);
            return false;
        }
    }
    // Characters the storage set lacks would reach the file as "?": the user
    // hears which before anything is saved, and may go back to change them.
    if (const QStringList lost = setup_.storage_losses ? setup_.storage_losses(record) : QStringList();
        !lost.isEmpty()) {
        last_message_ = QStringLiteral(
                            "The character set captions are stored in has no form for these characters; they would "
                            "be saved as \"?\":\n%1\n\nSave anyway?")
                            .arg(lost.join(QLatin1Char('\n')));
        if (!Ask(last_message_, true)) return false;
    }
    // Set before accept so the caller can read it once exec returns Accepted.
    result_ = record;
    if (setup_.memory != nullptr) {
        // Paste Previous in the next editor offers this record.
        setup_.memory->previous = record;
        setup_.memory->has_previous = true;
    }
    accept();
    return true;
}

void CaptionEditor::AddListEntry(int dataset, const QString& text) {
    const Control* c = ControlOf(dataset);
    // Blank or whitespace-only text is ignored.
    if (c == nullptr || c->list == nullptr || text.trimmed().isEmpty()) return;
    // An exact duplicate is not added again, but the entry line is still cleared.
    if (c->list->findItems(text, Qt::MatchExactly).isEmpty()) c->list->addItem(text);
    c->line->clear();
}

QMenu* CaptionEditor::BuildFieldMenu(int dataset) {
    // Parented to the editor; the caller runs and deletes it. The branch is chosen by dataset:
    // dates, times, priority, object cycles, countries, else quick lists.
    auto* menu = new QMenu(this);
    const metadata::IptcFieldTable& table = *setup_.table;
    auto set_text = [this, dataset](const QString& text) {
        return [this, dataset, text] { SetFieldText(dataset, text); };
    };
    // Taken once so all the date shortcuts share one moment.
    const std::time_t now = std::time(nullptr);
    const QString alias = QStringLiteral("%1 %2").arg(Ui("IDS_TODAY"), Ui("IDS_ALIAS"));
    if (dataset == 30 || dataset == 55) {
        const std::vector<metadata::DateShortcut> dates =
            dataset == 30 ? metadata::ReleaseDateShortcuts(now, TextFromQt(alias))
                          : metadata::CreatedDateShortcuts(now, setup_.file_time, TextFromQt(alias));
        for (const metadata::DateShortcut& d : dates)
            connect(menu->addAction(TextToQt(d.label)), &QAction::triggered, this, set_text(TextToQt(d.value)));
    } else if (dataset == 35 || dataset == 60) {
        // Expanded when the menu is built, so "Now" inserts the time the menu opened.
        const QString time =
            TextToQt(metadata::ExpandTextTemplateUtf8(IptcRecord{}, std::string(metadata::kInsertTimeMacro)));
        connect(menu->addAction(QStringLiteral("Now")), &QAction::triggered, this, set_text(time));
    } else if (dataset == 10) {
        for (int i = 0; i < metadata::IptcFieldTable::kPriorities; ++i) {
            const QString label = TextToQt(table.Priorities()[std::size_t(i)].label);
            QAction* a = menu->addAction(ColourIcon(metadata::IptcFieldTable::ColourOfPriority(i)), label);
            connect(a, &QAction::triggered, this, set_text(label));
        }
    } else if (dataset == 75) {
        for (const metadata::CodeLabel& c : table.ObjectCycles())
            connect(menu->addAction(TextToQt(c.label)), &QAction::triggered, this, set_text(TextToQt(c.label)));
    } else if (dataset == 100 || dataset == 101) {
        // Grouped by first letter: a few hundred names do not fit one menu.
        QMenu* group = nullptr;
        QChar letter;
        for (const metadata::CountryRow& row : table.Countries()) {
            const QString name = TextToQt(row.name);
            if (name.isEmpty()) continue;
            // A new submenu starts whenever the upper-cased first letter changes, so rows in name
            // order give one submenu per letter.
            if (group == nullptr || name.at(0).toUpper() != letter) {
                letter = name.at(0).toUpper();
                group = menu->addMenu(QString(letter));
            }
            const QString code = TextToQt(row.code);
            connect(group->addAction(QStringLiteral("%1 (%2)").arg(name, code)), &QAction::triggered, this,
                    [this, name, code] {
                        // Picking from either country field's menu fills both the name (101) and
                        // the code (100).
                        SetFieldText(101, name);
                        SetFieldText(100, code);
                    });
        }
    } else if (setup_.quick_lists != nullptr) {
        std::vector<std::string> values = setup_.quick_lists->Values(dataset);
        // Sorted only for this menu; the stored list keeps its order.
        if (table.Row(dataset).flags & metadata::kFieldSort) std::sort(values.begin(), values.end());
        for (const std::string& v : values) {
            // Category entries show their description but set only the code.
            if (dataset == metadata::kIptcCategory) {
                const QString code = TextToQt(metadata::CategoryCode(v));
                connect(menu->addAction(TextToQt(metadata::CategoryDescription(v))), &QAction::triggered, this,
                        set_text(code));
            } else {
                // Other entries go through PickQuick for template expansion and dependent lists.
                connect(menu->addAction(TextToQt(v)), &QAction::triggered, this,
                        [this, dataset, v] { PickQuick(dataset, v); });
            }
        }
        // "Add" only counts on a field that has a quick list to maintain.
        const unsigned flags = table.Row(dataset).flags;
        if ((flags & metadata::kFieldAdd) && (flags & metadata::kFieldQuicklist)) {
            if (!menu->isEmpty()) menu->addSeparator();
            connect(menu->addAction(Ui("IDS_ADDREMIPTCLIST")), &QAction::triggered, this,
                    [this, dataset] { EditQuickList(dataset); });
        }
    }
    return menu;
}

bool CaptionEditor::EditQuickList(int dataset) {
    // Returns true only when the dialog was accepted and the list replaced.
    if (setup_.quick_lists == nullptr || !setup_.table->IsField(dataset)) return false;
    const metadata::IptcFieldRow& field = setup_.table->Row(dataset);
    const QuickListDialog::Kind kind = dataset == metadata::kIptcCategory ? QuickListDialog::Kind::kCategory
                                       : IsMultiLine(dataset)             ? QuickListDialog::Kind::kMultiLine
                                                                          : QuickListDialog::Kind::kLine;
    QString title = Ui("IDS_ADDREMIPTCLIST");
    while (title.endsWith(QLatin1Char('.'))) title.chop(1);
    title += QStringLiteral(" - ") + TextToQt(field.label.empty() ? field.name : field.label);
    QuickListDialog dialog(title, kind, setup_.quick_lists->Values(dataset), FieldText(dataset), field.max_length,
                           this);
    // The zero timer runs the hook once the dialog's event loop has started, so tests can drive
    // the open dialog.
    if (on_quick_list) QTimer::singleShot(0, &dialog, [this, &dialog] { on_quick_list(dialog); });
    if (dialog.exec() != QDialog::Accepted) return false;
    // The list becomes the dialog's entries in the dialog's order.
    const std::vector<std::string> old = setup_.quick_lists->Values(dataset);
    // Removing every entry and then adding the dialog's entries drops the deleted ones and keeps
    // the dialog's order.
    for (const std::string& v : old) setup_.quick_lists->Remove(dataset, v);
    for (const std::string& v : dialog.entries()) setup_.quick_lists->Add(dataset, v);
    if (setup_.save_quick_lists) setup_.save_quick_lists();
    return true;
}

void CaptionEditor::PickQuick(int dataset, const std::string& entry) {
    metadata::TemplateContext context;
    context.file_name = setup_.file_name;
    const Control* c = ControlOf(dataset);
    if (c == nullptr) return;
    // The entry is expanded as a text template, with the file name as context.
    auto expand = [&](const IptcRecord& against, const std::string& text) {
        return TextToQt(metadata::ExpandTextTemplateUtf8(against, text, context));
    };
    if (IsMultiLine(dataset)) {
        // Multi-line fields insert at the caret against the current caption; line fields replace
        // their text and expand against an empty record.
        c->text->insertPlainText(expand(Current(), entry));
    } else if (IsListField(dataset)) {
        AddListEntry(dataset, expand(Current(), entry));
    } else {
        c->line->setText(expand(IptcRecord{}, entry));
    }
    // A parent value with exactly one child value fills the child field too.
    if (setup_.dependent_lists == nullptr) return;
    for (const core::DependentQuickList& dep : setup_.dependent_lists->dependent_lists) {
        if (dep.parent_dataset != dataset) continue;
        for (const auto& [parent, children] : dep.entries) {
            // Parents match case-insensitively; when several rows match, each one with a single
            // child sets the child field, and the last wins.
            if (QString::compare(TextToQt(parent), TextToQt(entry), Qt::CaseInsensitive) != 0) continue;
            // A parent with several children leaves the child field alone.
            if (children.size() == 1) SetFieldText(dep.child_dataset, expand(IptcRecord{}, children[0]));
        }
    }
}

bool CaptionEditor::Complete(int dataset) {
    const Control* c = ControlOf(dataset);
    if (c == nullptr || c->line == nullptr) return false;
    QLineEdit* line = c->line;
    // The typed part is the text before the selection, so the selected tail of an earlier
    // completion is replaced by a fresh match.
    const QString typed = line->hasSelectedText() ? line->text().left(line->selectionStart()) : line->text();
    if (typed.isEmpty()) return false;
    std::vector<std::string> entries;
    // The code field completes from country codes, the name field from names.
    if (dataset == 100 || dataset == 101) {
        for (const metadata::CountryRow& row : setup_.table->Countries())
            entries.push_back(dataset == 100 ? row.code : row.name);
    } else if (setup_.quick_lists != nullptr) {
        entries = setup_.quick_lists->Values(dataset);
        // Categories complete to their code only.
        if (dataset == metadata::kIptcCategory)
            for (std::string& e : entries) e = metadata::CategoryCode(e);
    }
    const std::optional<std::string> found = metadata::CompleteText(entries, TextFromQt(typed));
    if (!found) return false;
    const QString full = TextToQt(*found);
    line->setText(full);
    // For example, "Ger" completed to "Germany" selects from position 3 for 4 characters, so
    // further typing replaces the suggestion.
    line->setSelection(int(typed.size()), int(full.size() - typed.size()));
    return true;
}

void CaptionEditor::ShowThesaurus(int dataset) {
    std::vector<std::string> values;
    // pick_thesaurus stands in for the dialog when set.
    if (pick_thesaurus) {
        values = pick_thesaurus(dataset);
    } else {
        const bool keywords = dataset == metadata::kIptcKeywords;
        // Both thesauri load together on first use; if either fails, the error is shown, nothing
        // is picked, and the load is tried again next time.
        if (!thesauri_loaded_) {
            std::string error;
            if (!keywords_.Load(metadata::ThesaurusPath(setup_.work_folder, metadata::ThesaurusKind::kKeywords),
                                &error) ||
                !categories_.Load(metadata::ThesaurusPath(setup_.work_folder, metadata::ThesaurusKind::kCategories),
                                  &error)) {
                Ask(TextToQt(error), false);
                return;
            }
            thesauri_loaded_ = true;
        }
        metadata::ThesaurusOptions options;
        if (setup_.ini != nullptr) options = metadata::LoadThesaurusOptions(*setup_.ini, setup_.work_folder);
        std::vector<std::string> categories;
        if (setup_.quick_lists != nullptr)
            for (const std::string& e : setup_.quick_lists->Values(metadata::kIptcCategory))
                categories.push_back(metadata::CategoryCode(e));
        const metadata::ThesaurusKind kind =
            keywords ? metadata::ThesaurusKind::kKeywords : metadata::ThesaurusKind::kCategories;
        ThesaurusDialog dialog(keywords ? keywords_ : categories_, metadata::ThesaurusPath(setup_.work_folder, kind),
                               options, FieldText(dataset), categories, this);
        const bool picked = dialog.exec() == QDialog::Accepted;
        // The options are saved whether or not a value was picked.
        if (setup_.ini != nullptr) metadata::SaveThesaurusOptions(*setup_.ini, setup_.work_folder, options);
        if (picked) values = dialog.picked();
    }
    // List fields add every pick; other fields take only the last one.
    if (IsListField(dataset)) {
        for (const std::string& v : values) AddListEntry(dataset, TextToQt(v));
    } else if (!values.empty()) {
        SetFieldText(dataset, TextToQt(values.back()));
    }
}

// Steps through controls_ in build order and stops at either end without wrapping; index ends at
// the last Control with the dataset.
void CaptionEditor::MoveFocus(int from, int step) {
    int index = -1;
    for (std::size_t k = 0; k < controls_.size(); ++k)
        if (controls_[k].dataset == from) index = static_cast<int>(k);
    if (index < 0) return;
    const int next = index + step;
    if (next < 0 || next >= static_cast<int>(controls_.size())) return;
    const Control& c = controls_[std::size_t(next)];
    // Selecting everything lets typing replace the field's text.
    if (c.line) {
        c.line->setFocus();
        c.line->selectAll();
    } else {
        c.text->setFocus();
        c.text->selectAll();
    }
}

bool CaptionEditor::eventFilter(QObject* watched, QEvent* event) {
    const Control* c = ControlOf(watched);
    // Events on other objects, or of other types, go to the base filter.
    if (c == nullptr || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys do nothing while a menu is open over the editor.
    if (QApplication::activePopupWidget() != nullptr) return false;
    if (const int command = CommandOfKey(*key)) {
        if (event->type() == QEvent::ShortcutOverride) {
            // Claim the key before the field's own shortcuts (redo, delete to end) see it.
            event->accept();
            return true;
        }
        switch (command) {
            case kUndoAll: UndoAll(); break;
            case kCopyAll: CopyAllFields(); break;
            case kPasteAll: PasteAllFields(); break;
            case kPastePrevious: PastePrevious(); break;
            case kClearAll: ClearAllFields(); break;
            default: break;
        }
        // On KeyPress the whole-caption command runs and the key is consumed.
        return true;
    }
    // Past here only KeyPress is handled; unclaimed ShortcutOverrides go on as usual.
    if (event->type() != QEvent::KeyPress) return false;
    const bool alt = key->modifiers() & Qt::AltModifier;
    const bool arrow = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_Right;
    if (!arrow) return false;
    // Arrows act once per press: a held key must not run through every field.
    if (key->isAutoRepeat()) return true;
    // Alt+Up or Alt+Down opens the field's drop-down menu when it has one, and the key is consumed
    // either way.
    if (alt && key->key() != Qt::Key_Right) {
        if (c->button != nullptr) c->button->click();
        return true;
    }
    // An arrow with any other modifier is left to the widget.
    if (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) return false;
    if (key->key() == Qt::Key_Right) {
        if (c->line == nullptr) return false;
        // Completion only from the end of the text: inside it Right moves the caret.
        const bool at_end = c->line->cursorPosition() == c->line->text().size() ||
                            (c->line->hasSelectedText() &&
                             c->line->selectionStart() + c->line->selectedText().size() == c->line->text().size());
        if (!at_end || c->line->text().isEmpty()) return false;
        const QString before = c->line->text();
        // Consumed only when completion changed the text; otherwise Right acts as usual.
        if (Complete(c->dataset) && c->line->text() != before) return true;
        return false;
    }
    if (c->text) {
        const QTextCursor cursor = c->text->textCursor();
        QTextCursor probe = cursor;
        // In a text box Up and Down move inside the text first, and move to another field only
        // from the first or last line.
        const bool moved = probe.movePosition(key->key() == Qt::Key_Down ? QTextCursor::Down : QTextCursor::Up);
        if (moved) return false;
    }
    // Down moves to the next field, Up to the previous one.
    MoveFocus(c->dataset, key->key() == Qt::Key_Down ? 1 : -1);
    return true;
}

}  // namespace kavio::shell
