// The caption editor over a real folder: typing with completion and saving
// into the file, the required-field check, the editor's keys, and copy-to-all
// over marked pictures.
#include "shell/caption_editing.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "browse/browser.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "fileops/history.h"
#include "imaging/jpeg_codec.h"
#include "metadata/caption_batch.h"
#include "metadata/caption_file.h"
#include "metadata/caption_merge.h"
#include "metadata/caption_quick_lists.h"
#include "metadata/caption_template.h"
#include "metadata/iptc_record.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/quick_list_dialog.h"
#include "shell/thesaurus_dialog.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_view.h"
#include "shell_test_util.h"
#include "window_fixtures.h"

namespace kavio::shell {
namespace {

using kavio::testing::BinaryDir;
using metadata::IptcRecord;

// Runs the exiftool command line on one file and returns a single tag's value; -s3 prints only the
// bare value. If the tool cannot start or does not finish within 30 seconds, the output is empty
// and the comparisons fail. The first test skips itself when exiftool is absent.
std::string Exiftool(const std::string& path, const std::string& tag) {
    QProcess p;
    p.start(QStringLiteral("exiftool"),
            {QStringLiteral("-s3"), QString::fromStdString("-" + tag), QString::fromStdString(path)});
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed().toStdString();
}

// A desk of captioned pictures whose captions come from CaptionOf, with editing attached and a
// question hook that records every message and answers No.
class CaptionEditorTest : public kavio::testing::CaptionedDeskTest {
protected:
    // Every field contains the picture number, so a test can tell whose value survived a merge;
    // 187, 188, 230 and 232 are the fields checked later as ones a copy-to-all keeps per picture.
    IptcRecord CaptionOf(int n) const override {
        IptcRecord record;
        const std::string id = std::to_string(n);
        metadata::IptcSetField(record, 5, "Title " + id);
        metadata::IptcSetField(record, 120, "Caption " + id);
        metadata::IptcSetField(record, 187, "UID-" + id);
        metadata::IptcSetField(record, 188, "Owner-" + id);
        metadata::IptcSetField(record, 230, "Note " + id);
        metadata::IptcSetField(record, 232, "Camera " + id);
        return record;
    }
    void Attach() override {
        editing_ = AttachCaptionEditing(*window_, *folders_, *session_);
        // Replaces the user's answer: each message text goes to messages_ and each question gets
        // No, unless a test swaps the hook.
        editing_->ask = [this](const QString& text, bool) {
            messages_ << text;
            return false;
        };
    }

    CaptionEditing* editing_ = nullptr;
    QStringList messages_;
};

TEST_F(CaptionEditorTest, TypingWithCompletionSavesIntoTheFileAndTheList) {
    QProcess probe;
    probe.start(QStringLiteral("exiftool"), {QStringLiteral("-ver")});
    // The checks below read the saved file through exiftool, so without it the test cannot verify
    // anything.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) GTEST_SKIP() << "no exiftool";
    // Seeds the by-line quick list, which the field offers as completions.
    editing_->quick_lists().Add(80, "Jane Doe");
    editing_->quick_lists().Add(80, "John Smith");
    // current is a list position, so 1 is the second picture, P2.
    folders_->browser()->list().current = 1;
    bool ran = false;
    editing_->on_editor = [&](CaptionEditor& editor) {
        ran = true;
        // The title uses the file name in upper case.
        EXPECT_EQ(editor.windowTitle(), QStringLiteral("LABEL : P2.JPG"));
        EXPECT_EQ(editor.FieldText(5), QStringLiteral("Title 2"));
        auto* byline = qobject_cast<QLineEdit*>(editor.FieldControl(80));
        ASSERT_NE(byline, nullptr);
        byline->setFocus();
        // Typing jo matches only John Smith among the entries; after Right the field holds the
        // full name, with the completed part still selected.
        QTest::keyClicks(byline, QStringLiteral("jo"));
        QTest::keyClick(byline, Qt::Key_Right);
        EXPECT_EQ(byline->text(), QStringLiteral("John Smith"));
        EXPECT_EQ(byline->selectedText(), QStringLiteral("hn Smith"));
        // Priority typed as a label; the swatch follows it.
        editor.SetFieldText(10, QStringLiteral("High"));
        // The priority label High sets the swatch to index 1 and is stored as urgency 1.
        EXPECT_EQ(editor.swatch()->index(), 1);
        // Keywords go into the list through the entry box.
        auto* entry = qobject_cast<QLineEdit*>(editor.FieldControl(25));
        QTest::keyClicks(entry, QStringLiteral("harbour"));
        // Return in the entry box moves the typed keyword into the field's list.
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_EQ(editor.FieldList(25)->count(), 1);
        editor.SetFieldText(120, QStringLiteral("Fishing boats\nat dawn"));
        Grab(editor, "caption_editor.png");
        EXPECT_TRUE(editor.Confirm());
    };
    EXPECT_EQ(editing_->EditCaptions(), 1);
    ASSERT_TRUE(ran);
    const std::string path = Pic(2);
    // exiftool reads the standard IPTC tags from the file to confirm that the save wrote what
    // another reader sees.
    EXPECT_EQ(Exiftool(path, "IPTC:By-line"), "John Smith");
    EXPECT_EQ(Exiftool(path, "IPTC:Urgency#"), "1");
    EXPECT_EQ(Exiftool(path, "IPTC:Keywords"), "harbour");
    EXPECT_EQ(Exiftool(path, "IPTC:ObjectName"), "Title 2");
    const IptcRecord r = Read(2);
    // A line break typed as \n is stored as CR LF, while the per-picture fields not touched in the
    // editor keep their values.
    EXPECT_EQ(metadata::IptcGetField(r, 120), "Fishing boats\r\nat dawn");
    EXPECT_EQ(metadata::IptcGetField(r, 187), "UID-2");
    EXPECT_EQ(metadata::IptcGetField(r, 230), "Note 2");
    EXPECT_EQ(metadata::IptcCountValues(r, 231), 1) << "one history line for the save";
    EXPECT_NE(metadata::IptcGetField(r, 231).value_or("").find("Text Saved"), std::string::npos);
    // The list entry shows the new caption without a re-read.
    const browse::ImageListEntry& entry = folders_->browser()->list()[1];
    EXPECT_NE(entry.caption.stream.find("John Smith"), std::string::npos);
    // Auto Add: the by-line was already there, the keyword is learnt.
    EXPECT_EQ(editing_->quick_lists().Values(25), std::vector<std::string>{"harbour"});
    // The confirmed text is the previous text of the next edit.
    EXPECT_EQ(metadata::IptcGetField(editing_->memory().previous, 80), "John Smith");
}

TEST_F(CaptionEditorTest, AnEmptyRequiredFieldKeepsTheEditorOpenAndTheFileUnchanged) {
    // Makes the by-line required; the first picture's caption has no by-line, so Confirm must
    // refuse.
    editing_->table().Row(80).flags |= metadata::kFieldRequired;
    // Keeps the file's bytes to show afterwards that the refused edit wrote nothing.
    const std::string before = kavio::testing::ReadFile(Pic(1));
    QStringList shown;
    bool stayed_open = false;
    editing_->on_editor = [&](CaptionEditor& editor) {
        // An ask set on the editor itself handles this editor's messages; the required-field
        // report is a plain message, not a question.
        editor.ask = [&](const QString& text, bool question) {
            shown << text;
            EXPECT_FALSE(question);
            return true;
        };
        EXPECT_FALSE(editor.Confirm());
        stayed_open = editor.isVisible();
        Grab(editor, "caption_editor_required.png");
        // Closing with reject after the refused Confirm means EditCaptions counts no saved
        // picture.
        editor.reject();
    };
    EXPECT_EQ(editing_->EditCaptions(), 0);
    ASSERT_EQ(shown.size(), 1);
    // The report lists missing fields by their label, so field 80 appears as Photographer.
    EXPECT_EQ(shown[0], QStringLiteral("Some required fields are empty.\nThe following fields where not filled in:"
                                       "\n\nPhotographer\n\n"));
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(kavio::testing::ReadFile(Pic(1)), before);

    // With bypass on, the question decides; Yes saves.
    session_->ini().IniSetString("TEXTEDITOR", "ALLOW_BYPASS", "1", session_->paths().main_ini);
    editing_->on_editor = [&](CaptionEditor& editor) {
        editor.ask = [&](const QString& text, bool question) {
            EXPECT_TRUE(question);
            EXPECT_TRUE(text.endsWith(QStringLiteral("Do you want to save the text anyway?")));
            return true;
        };
        EXPECT_TRUE(editor.Confirm());
    };
    EXPECT_EQ(editing_->EditCaptions(), 1);
}

TEST_F(CaptionEditorTest, WholeCaptionKeysAndArrowKeys) {
    editing_->on_editor = [&](CaptionEditor& editor) {
        auto* title = qobject_cast<QLineEdit*>(editor.FieldControl(5));
        title->setFocus();
        QTest::keyClick(title, Qt::Key_C, Qt::ShiftModifier | Qt::ControlModifier);  // copy all
        QTest::keyClick(title, Qt::Key_K, Qt::ControlModifier);                      // clear all
        EXPECT_TRUE(editor.FieldText(5).isEmpty());
        EXPECT_TRUE(editor.FieldText(120).isEmpty());
        QTest::keyClick(title, Qt::Key_V, Qt::ShiftModifier | Qt::ControlModifier);  // paste all
        EXPECT_EQ(editor.FieldText(5), QStringLiteral("Title 1"));
        editor.SetFieldText(5, QStringLiteral("changed"));
        editor.SetFieldText(120, QStringLiteral("changed too"));
        // Undo all goes back to the text the editor opened with, not to the pasted state.
        QTest::keyClick(title, Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);  // undo all
        EXPECT_EQ(editor.FieldText(5), QStringLiteral("Title 1"));
        EXPECT_EQ(editor.FieldText(120), QStringLiteral("Caption 1"));

        // Down from a one-line field goes to the next field with its text selected;
        // a held key moves once.
        QTest::keyClick(title, Qt::Key_Down);
        auto* caption = qobject_cast<QPlainTextEdit*>(editor.FieldControl(120));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(editor.focusWidget(), caption);
        EXPECT_EQ(caption->textCursor().selectedText(), QStringLiteral("Caption 1"));
        // A key press flagged as auto-repeat is ignored, so focus stays in the caption; only the
        // fresh Up press after it moves back to the title.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(caption, &repeat);
        EXPECT_EQ(editor.focusWidget(), caption);
        QTest::keyClick(caption, Qt::Key_Up);
        EXPECT_EQ(editor.focusWidget(), title);

        // The release-date menu's alias entry puts the macro into the field.
        QMenu* menu = editor.BuildFieldMenu(30);
        QAction* alias = menu->actions().last();
        EXPECT_EQ(alias->text(), QStringLiteral("Today Alias"));
        alias->trigger();
        EXPECT_EQ(editor.FieldText(30), QStringLiteral("%%INSDATE"));
        delete menu;
        editor.reject();
    };
    // Nothing was confirmed, so no picture counts as saved.
    EXPECT_EQ(editing_->EditCaptions(), 0);
}

TEST_F(CaptionEditorTest, CopyTextToAllMergesIntoEveryMarkedPictureKeepingItsOwnIdentity) {
    // Each picture has a history of its own already.
    for (int n = 1; n <= kPictures; ++n) {
        IptcRecord r = Read(n);
        fileops::AddHistoryLine(r, "Earlier " + std::to_string(n));
        std::string error;
        ASSERT_TRUE(metadata::TextSave(Pic(n), r, {}, &error)) << error;
    }
    browse::Browser& b = *folders_->browser();
    for (int i = 0; i < kPictures; ++i) ASSERT_TRUE(b.Mark(i));
    editing_->on_editor = [&](CaptionEditor& editor) {
        EXPECT_EQ(editor.windowTitle(), QStringLiteral("Copy text to all"));
        EXPECT_TRUE(editor.FieldText(5).isEmpty()) << "the text starts empty";
        editor.SetFieldText(105, QStringLiteral("Same headline"));
        editor.SetFieldText(80, QStringLiteral("Desk"));
        EXPECT_TRUE(editor.Confirm());
    };
    // Stands in for the merge options question. With add off and clear on, fields with text
    // replace the old ones and the others are emptied, as the check on field 5 shows.
    editing_->ask_merge = [] {
        metadata::MergeOptions o;
        o.add = false;
        o.clear = true;
        return std::optional<metadata::MergeOptions>(o);
    };
    // One sync pass covers the set, not two per picture.
    int syncs = 0;
    // Called with the batch before it runs; the trace counts each sync event, so one pass over the
    // whole set shows up as a small count rather than one or two per picture.
    editing_->on_batch = [&](metadata::CaptionSaveBatch& batch) {
        batch.trace = [&](const char* event, const std::string&, std::uint64_t) {
            if (std::string_view(event) == "sync") ++syncs;
        };
    };
    EXPECT_EQ(editing_->CopyTextToAll(), kPictures);
    EXPECT_GE(syncs, 1);
    EXPECT_LE(syncs, 2);
    for (int n = 1; n <= kPictures; ++n) {
        SCOPED_TRACE(n);
        const IptcRecord r = Read(n);
        const std::string id = std::to_string(n);
        EXPECT_EQ(metadata::IptcGetField(r, 105), "Same headline");
        EXPECT_EQ(metadata::IptcGetField(r, 80), "Desk");
        EXPECT_FALSE(metadata::IptcGetField(r, 5)) << "replace and clear empties the other fields";
        // Per-picture fields survive the clear, each still holding that picture's own number.
        EXPECT_EQ(metadata::IptcGetField(r, 187), "UID-" + id);
        EXPECT_EQ(metadata::IptcGetField(r, 188), "Owner-" + id);
        EXPECT_EQ(metadata::IptcGetField(r, 230), "Note " + id);
        EXPECT_EQ(metadata::IptcGetField(r, 232), "Camera " + id);
        // Field 231 holds a single value whose lines HistoryLines splits: the earlier line is kept
        // and exactly one save line is added.
        EXPECT_EQ(metadata::IptcCountValues(r, 231), 1);
        const std::vector<std::string> history = fileops::HistoryLines(r);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].c_str(), "Earlier " + id);
        EXPECT_NE(history[1].find("Text Saved"), std::string::npos);
    }

    // Tagging the marked pictures: each one's priority becomes 7, a second tagging clears it.
    EXPECT_EQ(editing_->TagMarked(), kPictures);
    EXPECT_EQ(metadata::IptcGetField(Read(2), 10), "7");
    EXPECT_EQ(editing_->TagMarked(), kPictures);
    EXPECT_EQ(metadata::IptcGetField(Read(2), 10), "0");
}

TEST_F(CaptionEditorTest, APictureWhoseCaptionCannotBeReadIsSkippedWithAMessageAndKeptAsItIs) {
    // P2's caption resource is there but holds no dataset that loads; P3 has
    // no caption at all and must still take the text.
    std::string damaged = kavio::testing::ReadFile(Pic(2));
    // Finds the caption resource by its marker and reads its data length as a big-endian 32-bit
    // number from bytes 8 to 11 past the marker.
    const std::size_t res = damaged.find(std::string("8BIM\x04\x04", 6));
    ASSERT_NE(res, std::string::npos);
    const std::size_t size = (std::uint8_t(damaged[res + 8]) << 24) | (std::uint8_t(damaged[res + 9]) << 16) |
                             (std::uint8_t(damaged[res + 10]) << 8) | std::uint8_t(damaged[res + 11]);
    // Each 0x1C byte in the resource data becomes 'X', which keeps the size the same but leaves no
    // byte where an IPTC dataset can begin.
    for (std::size_t i = res + 12; i < res + 12 + size; ++i)
        if (damaged[i] == '\x1C') damaged[i] = 'X';
    kavio::testing::WriteFile(Pic(2), damaged);
    std::string bare;
    {
        // A freshly encoded 16 by 16 JPEG with every sample 90 and no caption resource at all.
        std::vector<std::uint8_t> rows(imaging::RowStride(16, 3) * 16, 90);
        ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), 16, 16, 3, 72, 85, {}, &bare));
    }
    kavio::testing::WriteFile(Pic(3), bare);

    browse::Browser& b = *folders_->browser();
    for (int i = 0; i < kPictures; ++i) ASSERT_TRUE(b.Mark(i));
    metadata::IptcRecord text;
    metadata::IptcSetField(text, 105, "Same headline");
    // Both paths run through the same checks: the damaged P2 is skipped and reported once, while
    // the caption-less P3 still takes the text.
    struct Run {
        const char* what;
        std::function<int()> run;
    };
    const Run runs[] = {
        {"copy to all",
         [&] {
             return editing_->MergeTextInto({Pic(1), Pic(2), Pic(3)}, text, {});
         }},
        {"tagging", [&] { return editing_->TagMarked(); }},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        messages_.clear();
        EXPECT_EQ(run.run(), 2);
        // The damaged bytes are left exactly as they were.
        EXPECT_EQ(kavio::testing::ReadFile(Pic(2)), damaged) << "the unreadable caption is not replaced";
        ASSERT_EQ(messages_.size(), 1);
        EXPECT_TRUE(messages_[0].contains(QStringLiteral("P2.JPG: the caption cannot be read")))
            << messages_[0].toStdString();
        // A picture with no caption at all is not an error and gets no message.
        EXPECT_FALSE(messages_[0].contains(QStringLiteral("P3.JPG")));
    }
    EXPECT_EQ(metadata::IptcGetField(Read(3), 105), "Same headline");
    EXPECT_EQ(metadata::IptcGetField(Read(3), 10), "7");
    EXPECT_EQ(metadata::IptcGetField(Read(1), 187), "UID-1");

    // The editor asks first: No leaves the picture alone, Yes starts from an empty caption.
    bool opened = false;
    editing_->on_editor = [&](CaptionEditor& editor) {
        opened = true;
        EXPECT_TRUE(editor.FieldText(105).isEmpty());
        editor.reject();
    };
    messages_.clear();
    // EditPaths asks before opening; the fixture's hook answers No, so the editor never opens.
    EXPECT_EQ(editing_->EditPaths({Pic(2)}), 0);
    EXPECT_FALSE(opened);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains(QStringLiteral("cannot be read"))) << messages_[0].toStdString();
    // The new hook answers Yes to questions and acknowledges plain messages. The editor then opens
    // on an empty caption, and rejecting it writes nothing.
    editing_->ask = [](const QString&, bool question) { return question; };
    EXPECT_EQ(editing_->EditPaths({Pic(2)}), 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(kavio::testing::ReadFile(Pic(2)), damaged);
}

TEST_F(CaptionEditorTest, NewIptcFileAndNewImageFileWriteTheEditedCaptionToNewFiles) {
    int edits = 0;
    editing_->on_editor = [&](CaptionEditor& editor) {
        ++edits;
        EXPECT_TRUE(editor.FieldText(5).isEmpty()) << "a new file starts with an empty caption";
        editor.SetFieldText(5, QStringLiteral("Fresh"));
        editor.SetFieldText(120, QStringLiteral("Große Straße"));
        EXPECT_TRUE(editor.Confirm());
    };
    const std::string ipt = dir_ / "new.ipt";
    const std::string jpg = dir_ / "pics/New.jpg";
    // Stands in for the save dialog: it returns the image path when asked for an image and the
    // .ipt path otherwise.
    editing_->ask_new_path = [&](bool image) { return QString::fromStdString(image ? jpg : ipt); };
    EXPECT_TRUE(window_->RunCommand(CaptionEditing::kNewIptcFileCommand));
    IptcRecord text;
    std::string error;
    ASSERT_TRUE(metadata::LoadCaptionTemplate(ipt, text, &error)) << error;
    EXPECT_EQ(metadata::IptcGetField(text, 5), "Fresh");
    // The stored value is turned back into UTF-8 before comparing, so the test does not depend on
    // the storage set.
    EXPECT_EQ(metadata::IptcValueToUtf8(text, *metadata::IptcGetField(text, 120)), "Große Straße");
    EXPECT_FALSE(metadata::IptcGetField(text, 231)) << "a caption file has no history";

    // The spy is created before the command, so a list re-read that happens during it is caught
    // too.
    QSignalSpy read(folders_, &FolderBrowser::listRead);
    EXPECT_TRUE(window_->RunCommand(CaptionEditing::kNewImageFileCommand));
    EXPECT_EQ(edits, 2);
    IptcRecord picture;
    ASSERT_TRUE(metadata::ReadCaption(jpg, picture));
    EXPECT_EQ(metadata::IptcGetField(picture, 5), "Fresh");
    EXPECT_EQ(metadata::IptcCountValues(picture, 231), 1);
    EXPECT_EQ(Exiftool(jpg, "ImageWidth"), "160");
    // It is in the folder being browsed, so the list shows it.
    if (folders_->browser()->list().count() != kPictures + 1) {
        ASSERT_TRUE(read.wait(5000));
    }
    EXPECT_EQ(folders_->browser()->list().count(), kPictures + 1);

    // Cancelling the file name writes nothing.
    editing_->ask_new_path = [](bool) { return QString(); };
    // Cancelling the file name returns an empty path and writes no file.
    EXPECT_EQ(editing_->NewCaptionFile(false), "");
}

TEST_F(CaptionEditorTest, AccentedTextIsStoredInTheConfiguredEightBitSetAndReadsBack) {
    struct Row {
        int storage;
        std::string stored;
    };
    // Each storage setting paired with the exact bytes the typed title must be stored as.
    const Row rows[] = {
        {metadata::kStorageMac, "Caf\x8E Z\x9Frich"},
        {metadata::kStorageDos, "Caf\x82 Z\x81rich"},  // the DOS code page is CP850 unless set otherwise
        {metadata::kStorageNone, "Caf\xE9 Z\xFCrich"},
    };
    const QString typed = QStringLiteral("Café Zürich");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.storage);
        // The setting is read when the edit runs, which options().storage confirms after the save.
        session_->ini().IniSetString("TEXTEDITOR", "CAPTION_STORAGE", std::to_string(row.storage),
                                     session_->paths().main_ini);
        // Edits the first picture, Pic(1), in each round.
        folders_->browser()->list().current = 0;
        editing_->on_editor = [&](CaptionEditor& editor) {
            editor.SetFieldText(5, typed);
            editor.SetFieldText(120, QStringLiteral("line one\nline two"));
            EXPECT_TRUE(editor.Confirm());
        };
        ASSERT_EQ(editing_->EditCaptions(), 1);
        EXPECT_EQ(editing_->options().storage, row.storage);
        const IptcRecord r = Read(1);
        EXPECT_EQ(metadata::IptcGetField(r, 5), row.stored);
        EXPECT_EQ(metadata::IptcGetField(r, 187), "UID-1");
        const std::string caption = metadata::IptcGetField(r, 120).value_or("");
        // Only the Mac storage is checked for a lone CR as the line break.
        if (row.storage == metadata::kStorageMac) {
            EXPECT_EQ(caption, "line one\rline two");
        }
        // The history line stays as written, whatever the storage.
        const std::vector<std::string> history = metadata::IptcAllValues(r, 231);
        ASSERT_FALSE(history.empty());
        EXPECT_NE(history.back().find("Text Saved"), std::string::npos);

        // Reopening shows the typed text again, because reading converts back from the storage
        // set.
        editing_->on_editor = [&](CaptionEditor& editor) {
            EXPECT_EQ(editor.FieldText(5), typed);
            EXPECT_EQ(editor.FieldText(120), QStringLiteral("line one\nline two"));
            editor.reject();
        };
        EXPECT_EQ(editing_->EditCaptions(), 0);
    }
}

TEST_F(CaptionEditorTest, CopyTextToAllMergesStoredEightBitAndUtf8CaptionsAsTheyRead) {
    session_->ini().IniSetString("TEXTEDITOR", "CAPTION_STORAGE", std::to_string(metadata::kStorageMac),
                                 session_->paths().main_ini);
    // P1 holds Mac text, P2 a caption that declares UTF-8.
    IptcRecord mac = Read(1);
    metadata::IptcSetField(mac, 120, "Caf\x8E");
    IptcRecord utf8 = Read(2);
    // Switching the record to UTF-8 first makes the caption bytes set next count as UTF-8.
    metadata::IptcSwitchToUtf8(utf8);
    metadata::IptcSetField(utf8, 120, "Z\xC3\xBCrich");
    std::string error;
    ASSERT_TRUE(metadata::TextSave(Pic(1), mac, {}, &error)) << error;
    ASSERT_TRUE(metadata::TextSave(Pic(2), utf8, {}, &error)) << error;
    browse::Browser& b = *folders_->browser();
    ASSERT_TRUE(b.Mark(0));
    ASSERT_TRUE(b.Mark(1));
    // With add on, the typed headline is merged into each picture and the fields that have no new
    // text are kept.
    editing_->ask_merge = [] {
        metadata::MergeOptions o;
        o.add = true;
        return std::optional<metadata::MergeOptions>(o);
    };
    struct Row {
        QString headline;    // typed into the copy-to-all editor
        std::string in_mac;  // P1's headline as stored afterwards
    };
    const Row rows[] = {
        {QStringLiteral("Crème"), "Cr\x8Fme"},  // Mac text stays Mac text
        // Cyrillic needs UTF-8: P1 switches to it, its Mac bytes read as Mac.
        {QStringLiteral("Москва"), "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.headline.toStdString());
        editing_->on_editor = [&](CaptionEditor& editor) {
            editor.SetFieldText(105, row.headline);
            EXPECT_TRUE(editor.Confirm());
        };
        ASSERT_EQ(editing_->CopyTextToAll(), 2);
        const IptcRecord p1 = Read(1), p2 = Read(2);
        EXPECT_EQ(metadata::IptcGetField(p1, 105), row.in_mac);
        // P1's caption still reads in its own set: it keeps its Mac bytes unless the Cyrillic
        // headline switched the record to UTF-8, in which case the same text is stored again as
        // UTF-8.
        EXPECT_EQ(metadata::IptcGetField(p1, 120), std::string(metadata::IptcIsUtf8(p1) ? "Caf\xC3\xA9" : "Caf\x8E"));
        EXPECT_TRUE(metadata::IptcIsUtf8(p2));
        EXPECT_EQ(metadata::IptcGetField(p2, 105), row.headline.toStdString());
        EXPECT_EQ(metadata::IptcGetField(p2, 120), "Z\xC3\xBCrich");
        EXPECT_EQ(metadata::IptcGetField(p1, 187), "UID-1");
        // Each row starts from the pictures without a headline.
        IptcRecord r1 = p1, r2 = p2;
        metadata::IptcDeleteField(r1, 105);
        metadata::IptcDeleteField(r2, 105);
        ASSERT_TRUE(metadata::TextSave(Pic(1), r1, {}, &error)) << error;
        ASSERT_TRUE(metadata::TextSave(Pic(2), r2, {}, &error)) << error;
    }
}

TEST_F(CaptionEditorTest, CharactersTheStorageSetLacksAreNamedBeforeSavingAndNoKeepsTheEditorOpen) {
    session_->ini().IniSetString("TEXTEDITOR", "CAPTION_STORAGE", std::to_string(metadata::kStorageMac),
                                 session_->paths().main_ini);
    const std::string before = kavio::testing::ReadFile(Pic(1));
    folders_->browser()->list().current = 0;
    QString asked;
    editing_->on_editor = [&](CaptionEditor& editor) {
        // The euro sign has no Mac form, while é does; the fixture's hook answers No to the
        // question.
        editor.SetFieldText(105, QStringLiteral("Price 5 € at Café"));
        EXPECT_FALSE(editor.Confirm()) << "No goes back to the text";
        ASSERT_EQ(messages_.size(), 1);
        asked = messages_[0];
        EXPECT_TRUE(editor.isVisible());
        editor.SetFieldText(105, QStringLiteral("Price 5 EUR at Café"));
        EXPECT_TRUE(editor.Confirm());
    };
    EXPECT_EQ(editing_->EditCaptions(), 1);
    // The question names each character the set cannot hold, after a colon.
    EXPECT_TRUE(asked.contains(QStringLiteral(": €"))) << asked.toStdString();
    EXPECT_FALSE(asked.contains(QStringLiteral("é"))) << "é has a Mac form";
    // The accepted text is stored with é in its Mac form.
    EXPECT_EQ(metadata::IptcGetField(Read(1), 105), "Price 5 EUR at Caf\x8E");
    EXPECT_NE(kavio::testing::ReadFile(Pic(1)), before);

    // Yes saves what the set can hold; without a storage set nothing is asked.
    editing_->ask = [&](const QString& text, bool) {
        messages_ << text;
        return true;
    };
    for (const int storage : {metadata::kStorageMac, metadata::kStorageNone}) {
        SCOPED_TRACE(storage);
        session_->ini().IniSetString("TEXTEDITOR", "CAPTION_STORAGE", std::to_string(storage),
                                     session_->paths().main_ini);
        messages_.clear();
        editing_->on_editor = [&](CaptionEditor& editor) {
            editor.SetFieldText(105, QStringLiteral("Price 5 €"));
            EXPECT_TRUE(editor.Confirm());
        };
        EXPECT_EQ(editing_->EditCaptions(), 1);
        // Only the Mac storage asks. With Yes, the euro sign is replaced by '?'; with no storage
        // set it goes in as a single byte without a question.
        EXPECT_EQ(messages_.size(), storage == metadata::kStorageMac ? 1 : 0);
        EXPECT_EQ(metadata::IptcGetField(Read(1), 105),
                  storage == metadata::kStorageMac ? "Price 5 ?" : "Price 5 \x80");
    }
}

TEST_F(CaptionEditorTest, TheSmallEditorAndTheQuickListMaintenance) {
    // SMALL_EDITOR switches to the tabbed form.
    session_->ini().IniSetString("TEXTEDITOR", "SMALL_EDITOR", "1", session_->paths().main_ini);
    editing_->quick_lists().Add(80, "Jane Doe");
    editing_->quick_lists().Add(80, "John Smith");
    bool ran = false;
    editing_->on_editor = [&](CaptionEditor& editor) {
        ran = true;
        auto* tabs = editor.findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->count(), 3);
        EXPECT_EQ(tabs->tabText(1), QStringLiteral("Categories && Keywords"));
        ASSERT_NE(editor.FieldControl(25), nullptr);
        EXPECT_EQ(editor.FieldText(5), QStringLiteral("Title 1"));
        Grab(editor, "caption_form_small.png");
        editor.SetFieldText(80, QStringLiteral("Zoe Quill"));

        // The byline's quick list: the typed name offered, added, one entry removed, sorted.
        editor.on_quick_list = [&](QuickListDialog& dialog) {
            EXPECT_EQ(dialog.entryLine()->text(), QStringLiteral("Zoe Quill"));
            dialog.AddEntry();
            dialog.list()->setCurrentRow(0);  // Jane Doe
            dialog.RemoveEntry();
            dialog.entryLine()->setText(QStringLiteral("Adam Ant"));
            dialog.AddEntry();
            dialog.SortEntries();
            EXPECT_EQ(dialog.entries(), (std::vector<std::string>{"Adam Ant", "John Smith", "Zoe Quill"}));
            Grab(dialog, "quick_list_dialog.png");
            QTest::keyClick(&dialog, Qt::Key_Return);
        };
        // Returns true when the list window is accepted, which saves the changed list.
        EXPECT_TRUE(editor.EditQuickList(80));
        // Escape leaves the list as it was; Tab goes from the entry to the list, then the buttons.
        editor.on_quick_list = [&](QuickListDialog& dialog) {
            dialog.entryLine()->setFocus();
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(dialog.focusWidget(), dialog.list());
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
            auto* add = qobject_cast<QPushButton*>(dialog.focusWidget());
            ASSERT_NE(add, nullptr);
            EXPECT_EQ(add->text(), QStringLiteral("&Add"));
            dialog.list()->setCurrentRow(0);
            dialog.RemoveEntry();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        };
        // Escape returns false and drops the removal made in the window.
        EXPECT_FALSE(editor.EditQuickList(80));
        EXPECT_EQ(editing_->quick_lists().Values(80).size(), 3u);
        // Categories are edited as code and description.
        editor.on_quick_list = [&](QuickListDialog& dialog) {
            ASSERT_NE(dialog.codeLine(), nullptr);
            dialog.codeLine()->setText(QStringLiteral("SPO"));
            dialog.entryLine()->setText(QStringLiteral("Sport"));
            dialog.AddEntry();
            dialog.accept();
        };
        EXPECT_TRUE(editor.EditQuickList(15));
        EXPECT_TRUE(editor.Confirm());
    };
    EXPECT_EQ(editing_->EditCaptions(), 1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(editing_->quick_lists().Values(80), (std::vector<std::string>{"Adam Ant", "John Smith", "Zoe Quill"}));
    EXPECT_EQ(editing_->quick_lists().Values(15), std::vector<std::string>{"SPO=Sport"});
    EXPECT_EQ(metadata::IptcGetField(Read(1), 80), "Zoe Quill");
    // The lists are saved where they live.
    const std::string lists = kavio::testing::ReadFile(session_->paths().quick_list_file);
    EXPECT_NE(lists.find("Adam Ant"), std::string::npos);
    EXPECT_NE(lists.find("SPO=Sport"), std::string::npos);
    EXPECT_EQ(lists.find("Jane Doe"), std::string::npos);
}

TEST_F(CaptionEditorTest, ADoubleClickOnTheLabelOpensTheEditorForThatPicture) {
    AttachThumbnails(*window_, *folders_, *session_);
    ThumbnailView* view = folders_->view();
    // The resize and event processing lay the cells out before CellRect is asked for.
    window_->resize(900, 700);
    QApplication::processEvents();
    QStringList titles;
    editing_->on_editor = [&](CaptionEditor& editor) {
        titles << editor.windowTitle();
        editor.reject();
    };
    const QRect cell = view->CellRect(1);
    ASSERT_FALSE(cell.isEmpty());
    // A double click on the picture area of the cell does not open the editor.
    QTest::mouseDClick(view, Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(titles.isEmpty()) << "the picture itself is not the label";
    // Six pixels above the cell's bottom edge is the label, where a double click opens the editor.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(cell.center().x(), cell.bottom() - 6));
    EXPECT_EQ(titles, QStringList{QStringLiteral("LABEL : P2.JPG")});
    // The double-clicked picture becomes the current one.
    EXPECT_EQ(folders_->browser()->list().current, 1);
}

TEST_F(CaptionEditorTest, TheImageLabelCommandIsRegisteredAndOpensTheEditor) {
    EXPECT_TRUE(window_->commands().Enabled(CaptionEditing::kEditCaptionCommand));
    bool opened = false;
    editing_->on_editor = [&](CaptionEditor& editor) {
        opened = true;
        editor.reject();
    };
    EXPECT_TRUE(window_->RunCommand(CaptionEditing::kEditCaptionCommand));
    EXPECT_TRUE(opened);
}

TEST_F(CaptionEditorTest, IptcIniIsSeededAtStartAndItsLabelsReachTheEditorWhenTheSettingsAreRead) {
    const std::string path = session_->paths().caption_field_file;
    // Attaching the editor read the file and wrote every missing key.
    session_->ini().FlushIniFile();
    EXPECT_EQ(session_->ini().IniGetString("IPTC_LABLES", "IPTC_FIELD_105", "", path), "Headline");
    EXPECT_FALSE(session_->ini().IniGetString("COUNTRIES", "COUNTRY_0", "", path).empty());

    // A label configured there shows once the settings are read again (a log-in, a new configuration).
    session_->ini().IniSetString("IPTC_LABLES", "IPTC_FIELD_105", "Schlagzeile", path);
    session_->ini().FlushIniFile();
    // The label is taken over only when the settings are read again, not when the file changes.
    session_->LoadSettings();
    EXPECT_EQ(window_->caption_fields().table().Row(105).label, "Schlagzeile");
    bool seen = false;
    editing_->on_editor = [&](CaptionEditor& editor) {
        for (QLabel* l : editor.findChildren<QLabel*>())
            if (l->text() == QStringLiteral("Schlagzeile")) seen = true;
        // Without a tab widget the editor is the full form.
        EXPECT_EQ(editor.findChild<QTabWidget*>(), nullptr) << "the full form";
        editor.reject();
    };
    EXPECT_TRUE(window_->RunCommand(CaptionEditing::kEditCaptionCommand));
    EXPECT_TRUE(seen);

    // The editor type kept there picks the small form too.
    session_->ini().IniSetString("EDITOR_TYPE", "TYPE_SELECTED", "1", path);
    session_->ini().FlushIniFile();
    session_->LoadSettings();
    bool small = false;
    editing_->on_editor = [&](CaptionEditor& editor) {
        small = editor.findChild<QTabWidget*>() != nullptr;
        editor.reject();
    };
    EXPECT_TRUE(window_->RunCommand(CaptionEditing::kEditCaptionCommand));
    EXPECT_TRUE(small);
}

}  // namespace
}  // namespace kavio::shell

namespace kavio::shell {
namespace {

TEST(ThesaurusDialogTest, PickNarrowByCategoryAndEditWithBackup) {
    kavio::testing::App();
    kavio::testing::ScratchFolder dir;
    const std::string path = dir / "KeywordList.txt";
    // A tab before a word gives its depth in the tree, and a code in brackets marks a top-level
    // category; lines end in CR LF.
    const std::string bytes = "Sport [SPO]\r\n\tFootball\r\n\t\tWorld Cup\r\nPolitics [POL]\r\n\tElections\r\n";
    kavio::testing::WriteFile(path, bytes);
    metadata::Thesaurus thesaurus;
    ASSERT_TRUE(thesaurus.Load(path));
    metadata::ThesaurusOptions options;
    // Opened with World Cup preselected and with the categories SPO and POL offered.
    ThesaurusDialog dialog(thesaurus, path, options, QStringLiteral("World Cup"), {"SPO", "POL"});
    QStringList messages;
    dialog.ask = [&](const QString& text, bool) {
        messages << text;
        return true;
    };
    ASSERT_NE(dialog.tree()->currentItem(), nullptr);
    EXPECT_EQ(dialog.tree()->currentItem()->text(0), QStringLiteral("World Cup"));
    dialog.resize(360, 320);
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/thesaurus_dialog.png")));
    // Pick returns the words on the path from the top of the tree down to the selected one.
    ASSERT_TRUE(dialog.Pick());
    EXPECT_EQ(dialog.picked(), (std::vector<std::string>{"Sport", "Football", "World Cup"}));

    // Showing one category leaves only its top-level item in the tree.
    dialog.ShowCategory("POL");
    EXPECT_EQ(dialog.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.tree()->topLevelItem(0)->text(0), QStringLiteral("Politics"));

    // Editing: picking is refused, a rename is saved with the tag kept and a backup left.
    ASSERT_TRUE(dialog.SetEditing(true));
    EXPECT_FALSE(dialog.Pick());
    EXPECT_EQ(messages.value(0), QStringLiteral("Thesaurus editing must be disabled before you can copy the words."));
    EXPECT_EQ(dialog.tree()->topLevelItemCount(), 2) << "editing works on the whole tree";
    dialog.tree()->topLevelItem(1)->child(0)->setText(0, QStringLiteral("Votes"));
    ASSERT_TRUE(dialog.SetEditing(false));
    // Turning editing off saves the tree in the same format, keeping the category codes, and
    // leaves the previous bytes in a .bak file beside it.
    EXPECT_EQ(kavio::testing::ReadFile(path),
              "Sport [SPO]\r\n\tFootball\r\n\t\tWorld Cup\r\nPolitics [POL]\r\n\tVotes\r\n");
    EXPECT_EQ(kavio::testing::ReadFile(dir / "KeywordList.bak"), bytes);
}

}  // namespace
}  // namespace kavio::shell
