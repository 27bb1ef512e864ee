// The album windows driven as a user does, against real pictures and a real
// albums folder: names checked and corrected, marked pictures added and shown
// as the list view, missing members asked about, disks scanned with options.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>

#include "browse/browser.h"
#include "collections/albums.h"
#include "core/ui_texts.h"
#include "picture_fixtures.h"
#include "shell/album_commands.h"
#include "shell/album_dialogs.h"
#include "shell/caption_editing.h"
#include "shell/caption_editor.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell/window_grab.h"
#include "shell_test_util.h"
#include "window_fixtures.h"

namespace kavio::shell {
namespace {

namespace fs = std::filesystem;
namespace col = kavio::collections;

using kavio::testing::ModalScript;

// Drives the album windows of a browser window as a user would, over six captioned pictures in a
// scratch folder and the albums folder that the attached store uses. Each test queues ModalScript
// steps, each keyed by the class name of the modal window it expects, then runs a command or call
// that opens those windows; the steps answer them in order and record their titles and texts.
// Results are checked afterwards by reading albums back through a separate AlbumStore, through the
// browser's list and through the album items in the folder panel. Caption editing must be attached
// before albums, because AttachAlbums is given the CaptionEditing it uses when album text is
// copied to new members.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Keys that pair each scripted step with the modal window it must answer, written as the window's
// full class name including its namespace.
const QString kNameDialog = QStringLiteral("kavio::shell::AlbumNameDialog");
const QString kMessageBox = QStringLiteral("QMessageBox");
const QString kAlbumsDialog = QStringLiteral("kavio::shell::AlbumsDialog");
const QString kAddDialog = QStringLiteral("kavio::shell::AddToAlbumDialog");

// Types a name into the name prompt and confirms it.
ModalScript::Step TypeName(const QString& name, const QString& window_class = kNameDialog) {
    // The name is captured by value because the step runs later, once the prompt is open.
    // window_class lets the same step fill the album name field of the add-to-album window. The
    // field is found by its object name albumName, and a failed ASSERT ends only this lambda,
    // reporting the window title.
    return {window_class, [name](QWidget* w) {
                auto* edit = w->findChild<QLineEdit*>(QStringLiteral("albumName"));
                ASSERT_NE(edit, nullptr) << w->windowTitle().toStdString();
                edit->setText(name);
                QTest::keyClick(edit, Qt::Key_Return);
            }};
}
ModalScript::Step Press(Qt::Key key) {
    // The key goes to the message box itself, so the box's own default or escape button decides
    // the answer.
    return {kMessageBox, [key](QWidget* w) { QTest::keyClick(w, key); }};
}
ModalScript::Step Click(QMessageBox::StandardButton button) {
    // Clicks the named button directly, for answers where the default button would give the other
    // one.
    return {kMessageBox, [button](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(button)->click(); }};
}
// A click made here that opens a further modal is answered by the following steps before the click
// returns, which is how one InAlbums step hands over to a name prompt or question.
ModalScript::Step InAlbums(std::function<void(QWidget*)> act) { return {kAlbumsDialog, std::move(act)}; }

// Six pictures P0 to P5 are shown as the desk, with caption editing and album commands attached to
// the window.
class AlbumDialogsTest : public kavio::testing::BrowserWindowTest {
protected:
    void SetUp() override {
        BrowserWindowTest::SetUp();
        // Returns early if the base fixture failed, so nothing is created under an unset scratch
        // folder.
        if (HasFatalFailure()) return;
        pics_ = dir_ / "pics";
        fs::create_directories(pics_);
        // Picture i gets seed i and the same two caption values; later tests read these back as
        // Head in field 105 and Cap in field 120 to show that a picture was left unchanged.
        for (int i = 0; i < 6; ++i) {
            kavio::testing::WriteCaptionedJpeg(pics_ + "/P" + std::to_string(i) + ".jpg", i, "Head", "Cap");
            if (HasFatalFailure()) return;
        }
        SetDesk(pics_);
        // Both attach calls run inside OpenWindow's callback. Captions come first because their
        // pointer is handed to the album commands.
        OpenWindow(true, [this] {
            captions_ = AttachCaptionEditing(*window_, *folders_, *session_);
            albums_ = AttachAlbums(*window_, *folders_, *session_, captions_);
        });
        if (HasFatalFailure()) return;
        // Every test indexes pictures 0 to 5, so the desk is opened expecting exactly six.
        OpenDesk(6);
    }

    // Takes picture numbers, not list positions, and marks each picture by its full path in the
    // browser's marked set.
    void Mark(std::initializer_list<int> picks) {
        browse::Browser* b = folders_->browser();
        for (int i : picks) b->marked().Mark(pics_ + "/P" + std::to_string(i) + ".jpg");
    }
    std::string AlbumsFolder() const { return albums_->Store()->folder(); }
    // The members of an album as a fresh store reads them from disk.
    std::vector<std::string> Members(const std::string& name) {
        // A separate store reads from disk, so the result shows what was saved rather than what
        // the attached store holds in memory. The EXPECTs record a failure but still carry on to
        // the return.
        col::AlbumStore store(AlbumsFolder());
        EXPECT_TRUE(store.LoadAlbums());
        const int index = store.Find(name);
        EXPECT_GE(index, 0) << name;
        search::PathList list;
        EXPECT_TRUE(store.LoadMembers(index, list));
        std::vector<std::string> paths;
        for (const search::PathItem& item : list.items()) paths.push_back(item.Path());
        // The count kept in the album header must equal the number of paths in the member list, so
        // the two stay in step.
        EXPECT_EQ(store.albums()[std::size_t(index)].count, int(paths.size()));
        return paths;
    }
    // Only panel items that carry the album role are albums; folder items are skipped, and names
    // come back in panel order.
    QStringList PanelAlbums() const {
        QStringList names;
        QListWidget* panel = window_->folderPanel();
        for (int i = 0; i < panel->count(); ++i)
            if (panel->item(i)->data(AlbumCommands::kAlbumRole).isValid())
                names << panel->item(i)->data(AlbumCommands::kAlbumRole).toString();
        return names;
    }
    // Returns null when no item has that album name. Items without the role give an empty string
    // and so never match a real name.
    QListWidgetItem* PanelItem(const QString& album) const {
        QListWidget* panel = window_->folderPanel();
        for (int i = 0; i < panel->count(); ++i)
            if (panel->item(i)->data(AlbumCommands::kAlbumRole).toString() == album) return panel->item(i);
        return nullptr;
    }

    // Kept as a string so that paths can be joined with +.
    std::string pics_;
    CaptionEditing* captions_ = nullptr;
    AlbumCommands* albums_ = nullptr;
};

TEST_F(AlbumDialogsTest, AdministrationCreatesFillsRenamesAndRemovesAlbumsFromTheKeyboard) {
    // These three marked pictures are the ones the add-marked button puts into the new album later
    // in the script.
    Mark({1, 3, 4});
    AlbumsDialog* dialog = nullptr;
    // Steps run in this order: create an album, give a name with illegal characters, accept the
    // warning, accept the corrected name, add the marked pictures, fail to create a
    // case-duplicate, create Quays, rename, remove with No and then Yes, and close.
    ModalScript script({
        InAlbums([&](QWidget* w) {
            dialog = qobject_cast<AlbumsDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            // Only the default album so far: it can be shown but neither renamed nor removed.
            EXPECT_EQ(dialog->list()->count(), 1);
            EXPECT_FALSE(dialog->rename_button()->isEnabled());
            EXPECT_FALSE(dialog->remove_button()->isEnabled());
            dialog->new_button()->click();
        }),
        TypeName(QStringLiteral("Harbour: 2003?")),
        // The illegal characters are reported; OK asks again with them replaced.
        Press(Qt::Key_Return),
        {kNameDialog,
         [](QWidget* w) {
             auto* edit = w->findChild<QLineEdit*>(QStringLiteral("albumName"));
             ASSERT_NE(edit, nullptr);
             // Both ':' and '?' were replaced by '!' in the name offered again.
             EXPECT_EQ(edit->text(), QStringLiteral("Harbour! 2003!"));
             QTest::keyClick(edit, Qt::Key_Return);
         }},
        InAlbums([&](QWidget* w) {
            // After the nested prompts close, control returns to the same dialog instance.
            ASSERT_EQ(w, dialog);
            ASSERT_EQ(dialog->list()->count(), 2);
            EXPECT_TRUE(dialog->list()->currentItem()->text().startsWith("Harbour! 2003!"));
            EXPECT_TRUE(dialog->add_marked_button()->isEnabled());
            dialog->add_marked_button()->click();  // the album text is offered; No leaves the pictures alone
            // The list entry shows the name followed by the member count in parentheses.
            EXPECT_EQ(dialog->list()->currentItem()->text(), QStringLiteral("Harbour! 2003! (3)"));
            const QString png = QString::fromStdString(kavio::testing::BinaryDir() + "/albums_dialog.png");
            // The screenshot goes to the binary folder for inspection and is not compared with
            // anything.
            EXPECT_TRUE(dialog->grab().save(png));
            // A second album whose name differs only in case from the first is refused.
            dialog->new_button()->click();
        }),
        Click(QMessageBox::No),
        TypeName(QStringLiteral("HARBOUR! 2003!")),
        Press(Qt::Key_Return),  // "already exists!"
        TypeName(QStringLiteral("Quays")),
        InAlbums([&](QWidget*) {
            // Three entries: the default album, the first album made and Quays. Row 1 is the first
            // album made, which is renamed next.
            ASSERT_EQ(dialog->list()->count(), 3);
            dialog->list()->setCurrentRow(1);
            dialog->rename_button()->click();
        }),
        TypeName(QStringLiteral("Harbour")),
        InAlbums([&](QWidget*) {
            // Remove: the question, answered No, then again Yes.
            dialog->list()->setCurrentRow(2);
            // The first removal is answered No and the album stays; the next click on the same row
            // is answered Yes.
            dialog->remove_button()->click();
        }),
        Click(QMessageBox::No),
        InAlbums([&](QWidget*) { dialog->remove_button()->click(); }),
        Click(QMessageBox::Yes),
        InAlbums([&](QWidget*) { QTest::keyClick(dialog, Qt::Key_Escape); }),
    });
    // Every window opened here is modal, so this call returns only after the Escape in the final
    // step.
    window_->RunCommand(core::cmd::kAlbums);
    EXPECT_TRUE(script.done()) << script.titles().join(", ").toStdString();
    // Titles of steps 1 to 3 in script order: the first name prompt, the invalid-name warning and
    // the prompt asking again.
    EXPECT_EQ(script.titles().mid(1, 3), QStringList({"Albums", "Album Name is not valid", "Albums"}));
    EXPECT_TRUE(script.texts().contains("Album HARBOUR! 2003! already exists!"));
    EXPECT_TRUE(script.texts().contains("Remove Album : Quays?"));

    // A store reading from disk finds the default album plus the renamed one, with Quays gone.
    col::AlbumStore store(AlbumsFolder());
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_EQ(store.albums().size(), 2u);
    EXPECT_EQ(store.albums()[1].name, "Harbour");
    EXPECT_EQ(Members("Harbour"), (std::vector<std::string>{pics_ + "/P1.jpg", pics_ + "/P3.jpg", pics_ + "/P4.jpg"}));
    // Renaming and removal delete the album files, so neither the old name nor Quays leaves a .PRJ
    // file behind.
    EXPECT_FALSE(fs::exists(AlbumsFolder() + "/Harbour! 2003!.PRJ"));
    EXPECT_FALSE(fs::exists(AlbumsFolder() + "/Quays.PRJ"));
    // The folder panel is refreshed to match, with the default album first.
    EXPECT_EQ(PanelAlbums(), QStringList({col::kDefaultAlbumName, "Harbour"}));
}

TEST_F(AlbumDialogsTest, AddingFromTheAdministrationCopiesTheEditedAlbumTextToTheNewImages) {
    col::AlbumStore* store = albums_->Store();
    // The album is set up directly through the attached store before any window opens.
    ASSERT_TRUE(store->NewAlbum("Story"));
    // P3 is a member already: only the pictures new to the album get the text.
    ASSERT_TRUE(store->AddToAlbum(store->Find("Story"), {{pics_ + "/P3.jpg", 0}}));
    {
        col::AlbumHeader& h = store->album(store->Find("Story"));
        metadata::IptcRecord text;
        // The album's own text is a headline stored in the header as a caption stream.
        metadata::IptcSetField(text, 105, "Harbour story");
        h.caption = metadata::IptcFileStream(text);
        h.copy_options = col::kAlbumReplaceContent;  // fields with text replace, empty ones keep
        // Setting changed makes SaveAlbumHeaders write this header.
        h.changed = true;
        ASSERT_TRUE(store->SaveAlbumHeaders());
    }
    Mark({1, 2, 3});
    bool edited = false;
    // Runs in place of the user when the editor opens: it checks that the album headline arrived,
    // types a caption and confirms.
    captions_->on_editor = [&](CaptionEditor& editor) {
        edited = true;
        EXPECT_EQ(editor.FieldText(105), QStringLiteral("Harbour story"));
        editor.SetFieldText(120, QStringLiteral("Boats at dawn"));
        EXPECT_TRUE(editor.Confirm());
    };
    ModalScript script({
        InAlbums([](QWidget* w) {
            auto* dialog = qobject_cast<AlbumsDialog*>(w);
            dialog->list()->setCurrentRow(1);
            dialog->add_marked_button()->click();
            QTest::keyClick(dialog, Qt::Key_Escape);
        }),
        Click(QMessageBox::Yes),
    });
    window_->RunCommand(core::cmd::kAlbums);
    ASSERT_TRUE(script.done());
    EXPECT_EQ(script.titles().value(1), QStringLiteral("Album Text"));
    EXPECT_EQ(script.texts().value(0), QStringLiteral("Do you want to copy the project text\nto the new images?"));
    ASSERT_TRUE(edited);
    // Absent fields read as "", so the comparisons need no optional.
    auto field = [](const std::string& path, int dataset) {
        metadata::IptcRecord r;
        metadata::ReadCaption(path, r);
        return metadata::IptcGetField(r, dataset).value_or("");
    };
    // P1 and P2 are new to the album and get both the album headline and the caption typed in the
    // editor.
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        const std::string p = pics_ + "/P" + std::to_string(i) + ".jpg";
        EXPECT_EQ(field(p, 105), "Harbour story");
        EXPECT_EQ(field(p, 120), "Boats at dawn");
    }
    // P3 was already a member, so its own headline stays; P0 was never marked, so its caption
    // stays.
    EXPECT_EQ(field(pics_ + "/P3.jpg", 105), "Head");
    EXPECT_EQ(field(pics_ + "/P0.jpg", 120), "Cap");
    // The edited text is the album's text from now on.
    col::AlbumStore fresh(AlbumsFolder());
    ASSERT_TRUE(fresh.LoadAlbums());
    metadata::IptcRecord kept;
    ASSERT_TRUE(metadata::IptcLoadStream(kept, fresh.albums()[std::size_t(fresh.Find("Story"))].caption));
    EXPECT_EQ(metadata::IptcGetField(kept, 120).value_or(""), "Boats at dawn");
}

TEST_F(AlbumDialogsTest, AlbumInThePanelShowsItsMembersAndMarkedOnesLeaveIt) {
    Mark({0, 2, 5});
    // One step only: typing the name in the add-to-album window creates the album and adds the
    // three marked pictures.
    ModalScript script({TypeName(QStringLiteral("Story"), kAddDialog)});
    window_->RunCommand(core::cmd::kAddToAlbum);  // no other album yet: the new-album choice is preselected
    ASSERT_TRUE(script.done());
    ASSERT_EQ(Members("Story").size(), 3u);

    // A click on the album in the folder panel shows it as the list view.
    QListWidgetItem* item = PanelItem("Story");
    ASSERT_NE(item, nullptr);
    QListWidget* panel = window_->folderPanel();
    // Clicks the centre of the item's rectangle in viewport coordinates, where a user's click
    // lands.
    QTest::mouseClick(panel->viewport(), Qt::LeftButton, {}, panel->visualItemRect(item).center());
    browse::Browser* b = folders_->browser();
    // Showing an album switches the browser to the list-view record.
    EXPECT_EQ(b->current_record(), int(core::ConfigurationRecord::kListViewRecord));
    ASSERT_EQ(b->list().count(), 3);
    // Position 1 holds P2, the middle one of P0, P2 and P5.
    EXPECT_EQ(b->list()[1].path, pics_ + "/P2.jpg");
    EXPECT_EQ(albums_->shown_album(), "Story");

    // Adding the same pictures again changes nothing; removing two leaves one.
    const int story = albums_->Store()->Find("Story");
    // Returns how many pictures were newly added; all three are members already, so 0.
    EXPECT_EQ(albums_->AddMarked(story, window_.get()), 0);
    b->marked().Clear();
    Mark({0, 5});
    // Returns how many members left the album: P0 and P5.
    EXPECT_EQ(albums_->RemoveMarked(story, window_.get()), 2);
    EXPECT_EQ(Members("Story"), (std::vector<std::string>{pics_ + "/P2.jpg"}));
}

TEST_F(AlbumDialogsTest, MissingMembersAreAskedAboutOnceAndNoKeepsThoseOutOfReach) {
    Mark({0, 1, 2, 3});
    ModalScript create({TypeName(QStringLiteral("Trip"), kAddDialog)});
    window_->RunCommand(core::cmd::kAddToAlbum);
    ASSERT_TRUE(create.done());
    // A member of an unmounted disk: its folder is not there at all.
    {
        col::AlbumStore store(AlbumsFolder());
        ASSERT_TRUE(store.LoadAlbums());
        // Added through a separate store that goes away at the end of the block, before the
        // attached commands read the album.
        ASSERT_TRUE(store.AddToAlbum(store.Find("Trip"), {{"/media/absent-disk/DCIM/X.jpg", 0}}));
    }
    // P1 is moved and P2 deleted, so both are missing while their folder exists; X.jpg is missing
    // together with its whole folder.
    fs::create_directories(dir_ / "moved");
    fs::rename(pics_ + "/P1.jpg", dir_ / "moved/P1.jpg");
    fs::remove(pics_ + "/P2.jpg");

    // Yes relocates P1 to the folder picked; the next missing member (P2) is asked about and No removes it.
    albums_->pick_relocation_folder = [this](const std::string&) { return dir_ / "moved"; };
    // Answers in the order asked: Yes for P1 and No for P2.
    ModalScript answers({Click(QMessageBox::Yes), Click(QMessageBox::No)});
    col::AlbumStore store(AlbumsFolder());
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(albums_->ShowAlbum(store.Find("Trip")));
    ASSERT_TRUE(answers.done());
    EXPECT_EQ(answers.titles(), QStringList({"Can not show images!", "Can not show images!"}));
    EXPECT_TRUE(answers.texts().front().endsWith("Selecting No will remove all missing images from the Album."));
    // No removed P2, Yes moved P1 to its new place, and X.jpg stays because its folder is not
    // there at all.
    EXPECT_EQ(Sorted(Members("Trip")),
              Sorted({dir_ / "moved/P1.jpg", "/media/absent-disk/DCIM/X.jpg", pics_ + "/P0.jpg", pics_ + "/P3.jpg"}));
    // The shown list has all four remaining members.
    EXPECT_EQ(folders_->browser()->list().count(), 4);

    // Not asked again in this run, even with another member gone.
    fs::remove(pics_ + "/P3.jpg");
    // A step that should never be used: if a question opened, Escape would answer it and done()
    // would turn true.
    ModalScript none({Press(Qt::Key_Escape)});
    ASSERT_TRUE(albums_->ShowAlbum(store.Find("Trip")));
    // Gives any queued modal time to open before the check.
    QTest::qWait(60);
    EXPECT_FALSE(none.done());
    // The loss of P3 is not acted on, so the member list still has four entries.
    EXPECT_EQ(Members("Trip").size(), 4u);
}

TEST_F(AlbumDialogsTest, MembersWrittenByOtherClientsAreShownThroughTheAliasTable) {
    const int index = albums_->Store()->NewAlbum("Shared") ? albums_->Store()->Find("Shared") : -1;
    ASSERT_GE(index, 0);
    // Another client stored one member in volume form and one below its own mount of the share.
    search::PathList foreign;
    // Stored in volume form, with colons as separators.
    ASSERT_TRUE(foreign.Add("Archive:Photos:P0.jpg", 0, core::TypeFromPath("P0.jpg")));
    ASSERT_TRUE(foreign.Add("/mnt/desk-share/P1.jpg", 0, core::TypeFromPath("P1.jpg")));
    ASSERT_TRUE(albums_->Store()->SaveMembers(index, foreign));
    // Each AliasPath line maps a local folder to another client's prefix. The first line matches
    // nothing. The third has a space after '=', and its member still resolves, so that space is
    // not part of the prefix.
    kavio::testing::WriteFile(AlbumsFolder() + "/AliasPath",
                              "Unused=Elsewhere:\n" + pics_ + "=Archive:Photos\n" + pics_ + "= /mnt/desk-share\n");

    // Both members are reachable through the table: nobody is asked about missing pictures.
    ModalScript none({Press(Qt::Key_Escape)});
    ASSERT_TRUE(albums_->ShowAlbum(albums_->Store()->Find("Shared")));
    QTest::qWait(60);
    EXPECT_FALSE(none.done());
    browse::Browser* b = folders_->browser();
    ASSERT_EQ(b->list().count(), 2);
    std::vector<std::string> shown;
    for (int i = 0; i < b->list().count(); ++i) shown.push_back(b->list()[i].path);
    EXPECT_EQ(Sorted(shown), Sorted({pics_ + "/P0.jpg", pics_ + "/P1.jpg"}));
    // Entries are named by their local file name, not by the foreign path.
    EXPECT_EQ(b->list()[0].display_name.substr(0, 1), "P");
    // Showing the album leaves the other client's list as it wrote it.
    search::PathList stored;
    // Reads the member list file directly, named as the album name plus CHARLIST, to show that the
    // foreign paths are stored untranslated.
    ASSERT_TRUE(stored.Load(AlbumsFolder() + "/SharedCHARLIST"));
    std::vector<std::string> raw;
    for (const search::PathItem& item : stored.items()) raw.push_back(item.Path());
    EXPECT_EQ(Sorted(raw), Sorted({"Archive:Photos:P0.jpg", "/mnt/desk-share/P1.jpg"}));
}

TEST_F(AlbumDialogsTest, MembersFollowPicturesMovedByTheFileOperations) {
    Mark({0, 1});
    ModalScript create({TypeName(QStringLiteral("Trip"), kAddDialog)});
    window_->RunCommand(core::cmd::kAddToAlbum);
    ASSERT_TRUE(create.done());
    fs::create_directories(dir_ / "moved");
    fs::rename(pics_ + "/P1.jpg", dir_ / "moved/P1.jpg");
    // A move of a picture that is in no album changes nothing.
    EXPECT_EQ(albums_->FollowMoves({{pics_ + "/P1.jpg", dir_ / "moved/P1.jpg"}, {pics_ + "/P4.jpg", dir_ / "P4.jpg"}}),
              1);
    EXPECT_EQ(Sorted(Members("Trip")), Sorted({pics_ + "/P0.jpg", dir_ / "moved/P1.jpg"}));
}

TEST_F(AlbumDialogsTest, ScanDisksFillsTheDefaultAlbumByItsOptions) {
    const std::string root = dir_ / "disk";
    // Five copies of P0: two ordinary JPEGs (one with an upper-case extension), one under a hidden
    // folder, one under Cache and a .tif file. Only the two ordinary JPEGs are expected, so the
    // scan skips the hidden and Cache folders and the type filter drops the .tif.
    for (const char* p : {"a/one.jpg", "a/b/two.JPG", ".hidden/three.jpg", "Cache/four.jpg", "a/five.tif"}) {
        fs::create_directories(fs::path(root + "/" + p).parent_path());
        fs::copy_file(pics_ + "/P0.jpg", root + "/" + p);
    }
    ModalScript script({
        {QStringLiteral("kavio::shell::ScanDisksDialog"),
         [&](QWidget* w) {
             auto* scan = qobject_cast<ScanDisksDialog*>(w);
             ASSERT_NE(scan, nullptr);
             // Clears the roots the dialog starts with, so only the scratch disk is scanned.
             scan->roots()->clear();
             EXPECT_TRUE(scan->AddRoot(QString::fromStdString(root)));
             // The same root a second time is refused.
             EXPECT_FALSE(scan->AddRoot(QString::fromStdString(root)));
             scan->types()->setCurrentIndex(2);  // only JPEG files
             EXPECT_TRUE(scan->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/scan_disks.png")));
             scan->ok()->click();
         }},
    });
    ASSERT_TRUE(albums_->ScanDisks(window_.get()));
    ASSERT_TRUE(script.done());
    EXPECT_EQ(Sorted(Members(col::kDefaultAlbumName)), Sorted({root + "/a/b/two.JPG", root + "/a/one.jpg"}));
    // The status line reports the number found and the number added.
    EXPECT_TRUE(window_->statusLine()->message()->text().startsWith("2 images found, 2 added"));
}

TEST(AlbumDialogs, ScanDisksDialogTakesAtMostTenRoots) {
    // Makes sure an application object exists before any widget is built.
    kavio::testing::App();
    ScanDisksDialog dialog({});
    // With no roots, OK is disabled.
    EXPECT_FALSE(dialog.ok()->isEnabled());
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(dialog.AddRoot(QStringLiteral("/r%1").arg(i)));
    // The eleventh root is refused, and the add button is disabled once ten are present.
    EXPECT_FALSE(dialog.AddRoot(QStringLiteral("/r10")));
    EXPECT_FALSE(dialog.add_root()->isEnabled());
    EXPECT_EQ(dialog.Options().roots.size(), 10u);
    EXPECT_TRUE(dialog.ok()->isEnabled());
}

}  // namespace
}  // namespace kavio::shell
