/*
 * Tests the search dialog on its own and the search commands end to end against the real index
 * server. `SearchDialogTest` checks that criteria survive a trip through the dialog's widgets and
 * that its menu loads and saves searches. `SearchEndToEndTest` builds a small archive of four
 * captioned pictures and indexes it once. It then leaves a watching server running and wires a
 * main window with the folder browser, thumbnails and search commands. Each test drives window
 * commands and waits on the search signals; `TearDown` resumes the server before ending it, since
 * some tests stop it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "browse/browser.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "imaging/jpeg_codec.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_fields.h"
#include "metadata/iptc_record.h"
#include "search/exchange.h"
#include "search/indexed_archive.h"
#include "search/stored_searches.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/search_commands.h"
#include "shell/search_dialog.h"
#include "shell/search_quick_find.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_view.h"
#include "picture_fixtures.h"
#include "shell_test_util.h"
#include "support/run_command.h"

// Declared here so `posix_spawn` can hand the test's own environment to the index server.
extern char** environ;

namespace kavio::shell {
namespace {

namespace fs = std::filesystem;
using kavio::testing::BinaryDir;
using kavio::testing::WriteCaptionedJpeg;
using search::SearchCriteria;

// `SearchData` lies under the session's work folder; it is where previous, local and automatic
// searches are kept.
class SearchDialogTest : public kavio::testing::SessionTest {
protected:
    std::string SearchData() { return session_->paths().work_folder + "/SearchData"; }
    metadata::IptcFieldTable fields_;
};

// What the dialog shows is what it gives back, for every list and option,
// and typed dates follow the user's pattern.
TEST_F(SearchDialogTest, CriteriaRoundTripThroughTheWidgets) {
    // No archive root is given, so only the local search data folder is known to this dialog.
    SearchDialog dialog(fields_, SearchPlaces{SearchData(), {}}, SearchDialog::Mode::Normal);
    // The pattern governs both how stored dates are shown and how typed dates are parsed below.
    dialog.SetDatePattern(QStringLiteral("dd.MM.yyyy"));

    // Four terms, one with the numeric field 90, joined by three different operators.
    SearchCriteria terms;
    terms.terms[0] = {"red", search::kFieldAllText};
    terms.terms[1] = {"car", search::kFieldFileName};
    terms.terms[2] = {"kiel", 90};
    terms.terms[3] = {"Ostsee", search::kFieldAnyFolder};
    terms.operators = {search::kOpAnd, search::kOpOr, search::kOpAndNot};
    SearchCriteria near;
    near.terms[0].text = "boat";
    near.terms[1].text = "harbour";
    near.operators[0] = search::kOpNear;
    near.near_distance = 7;
    SearchCriteria natural;
    natural.terms[0].text = "boats in a harbour at dawn";
    natural.operators[0] = search::kOpNatural;
    // Both the text and the numeric form of the sizes are set, so the read-back criteria can
    // compare equal in full; date2 holds a token that must come back unchanged.
    SearchCriteria attributes;
    attributes.attributes_present = 1;
    attributes.date = 10;
    attributes.date1 = "20240101";
    attributes.date2 = "%%INSDATE-30";
    attributes.size = 21;
    attributes.size_text1 = "500";
    attributes.size_text2 = "2000";
    attributes.size1 = 500;
    attributes.size2 = 2000;
    attributes.colour = 4;
    attributes.type = "WDOC";
    attributes.orientation = 2;
    attributes.storage = 2;
    attributes.history = 12;
    attributes.text_status = 3;
    SearchCriteria options;
    options.terms[0].text = "sunset";
    options.options_present = 1;
    options.option_bits = search::kOptionStemming | search::kOptionPhonic | search::kOptionSynonyms;
    options.fuzziness = 3;
    // Each case, the default criteria included, is put into the widgets and read back; the message
    // shows the first term of both sides to tell which case failed.
    for (const SearchCriteria& c : {SearchCriteria{}, terms, near, natural, attributes, options}) {
        dialog.SetCriteria(c);
        std::optional<SearchCriteria> back = dialog.Criteria();
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == c) << c.terms[0].text << " / " << back->terms[0].text;
    }
    // A literal date shows in the user's pattern.
    dialog.SetCriteria(attributes);
    // The stored "20240101" is shown as "01.01.2024" under the dd.MM.yyyy pattern.
    EXPECT_EQ(dialog.date1()->text(), QStringLiteral("01.01.2024"));

    // Typed dates: the pattern, two-digit years, the swap; a bad one says why.
    const struct {
        const char* date1;
        const char* date2;
        const char* want1;
        const char* want2;
    } dates[] = {
        {"3.2.99", "", "19990203", ""},
        {"31.12.2024", "1.1.24", "20240101", "20241231"},
        {"%%INSDATE", "1.1.2000", "%%INSDATE", "20000101"},
    };
    // Entry 4 of the date criterion list is chosen before each row. "3.2.99" gives 19990203, so a
    // two-digit year 99 lands in 1999. "31.12.2024" with "1.1.24" comes back swapped, earlier date
    // first. "%%INSDATE" passes through unparsed.
    for (const auto& row : dates) {
        dialog.dateCriterion()->setCurrentIndex(4);
        dialog.date1()->setText(QString::fromLatin1(row.date1));
        dialog.date2()->setText(QString::fromLatin1(row.date2));
        std::optional<SearchCriteria> c = dialog.Criteria();
        ASSERT_TRUE(c.has_value()) << row.date1;
        EXPECT_EQ(c->date1, row.want1);
        EXPECT_EQ(c->date2, row.want2);
    }
    // Text the pattern cannot parse makes `Criteria` return nothing, and the error names the
    // expected pattern.
    dialog.date1()->setText(QStringLiteral("yesterday"));
    std::string error;
    EXPECT_FALSE(dialog.Criteria(&error).has_value());
    EXPECT_NE(error.find("dd.MM.yyyy"), std::string::npos) << error;

    // The type "Don't Care" is no type, and texts keep their 8-bit form.
    dialog.SetCriteria(SearchCriteria{});
    // Entry 0 of the type list gives an empty type. The UTF-8 "ü" comes back as the single byte
    // 0xFC. `attributes_present` stays 0 because only a term was set.
    dialog.typeList()->setCurrentIndex(0);
    dialog.term(0)->setText(QString::fromUtf8("Müller"));
    std::optional<SearchCriteria> c = dialog.Criteria();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->type, "");
    EXPECT_EQ(c->terms[0].text, "M\xFCller");
    EXPECT_EQ(c->attributes_present, 0);
    // The attributes and options panels are made visible and the dialog is sized to them, so the
    // saved picture shows every field.
    dialog.SetCriteria(attributes);
    dialog.attributes()->setVisible(true);
    dialog.options()->setVisible(true);
    dialog.adjustSize();
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(BinaryDir() + "/search_dialog_attributes.png")));
}

// The dialog's menu offers the previous searches (latest first) and the
// stored ones of the archive and of this client; saving writes a stored search.
TEST_F(SearchDialogTest, MenuLoadsPreviousAndStoredSearchesAndSavesTheCurrentOne) {
    // The archive gets its client folder for stored searches, and the work folder gets
    // `SearchData` for previous and local ones.
    const std::string root = dir_ / "archive";
    fs::create_directories(root + "/IM_CLIENT/STORED_SEARCH");
    fs::create_directories(SearchData());
    search::PreviousSearches previous(SearchData() + "/PREVSEARCH.DAT");
    previous.Load();
    SearchCriteria older, latest, global;
    older.terms[0].text = "older";
    latest.terms[0].text = "latest";
    global.terms[0].text = "everyone";
    // Remembered in this order, "latest" is expected first in the menu.
    ASSERT_TRUE(previous.Remember(older));
    ASSERT_TRUE(previous.Remember(latest));
    ASSERT_TRUE(search::SaveSearchFile(search::GlobalStoredSearchPath(root, "Boats"), global));

    SearchDialog dialog(fields_, SearchPlaces{SearchData(), root}, SearchDialog::Mode::Normal);
    QMenu menu;
    dialog.PopulateMenu(menu);
    // Menu leaves are keyed by their path of texts joined with "/", such as "Previous
    // Searches/latest"; separators are skipped and submenus walked.
    std::map<QString, QAction*> entries;
    std::function<void(QMenu*, const QString&)> walk = [&](QMenu* m, const QString& prefix) {
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) continue;
            if (a->menu()) walk(a->menu(), prefix + a->text() + "/");
            else entries[prefix + a->text()] = a;
        }
    };
    walk(&menu, {});
    ASSERT_TRUE(entries.count("Previous Searches/latest"));
    ASSERT_TRUE(entries.count("Saved Global Searches/Boats"));
    // No local search yet: a disabled entry of that name.
    ASSERT_TRUE(entries.count("Saved Local Searches"));
    // With no local search saved, the entry is a disabled leaf rather than a submenu.
    EXPECT_FALSE(entries["Saved Local Searches"]->isEnabled());
    // Triggering an entry loads its criteria into the dialog's fields.
    entries["Previous Searches/older"]->trigger();
    EXPECT_EQ(dialog.term(0)->text(), QStringLiteral("older"));
    entries["Saved Global Searches/Boats"]->trigger();
    EXPECT_EQ(dialog.term(0)->text(), QStringLiteral("everyone"));

    // Save Current Search, local, under a name from the user.
    dialog.term(0)->setText(QStringLiteral("mine"));
    // The stub answers false with a name containing a colon; the file is then read back through
    // the local stored search path under that same name.
    dialog.ask_save_target = [] { return std::optional<std::pair<bool, std::string>>({false, "My: search"}); };
    entries["Save Current Search"]->trigger();
    std::optional<SearchCriteria> saved =
        search::LoadSearchFile(search::LocalStoredSearchPath(SearchData(), "My: search"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->terms[0].text, "mine");
    std::string error;
    // A name starting with a dot is refused, and the error text is filled in.
    EXPECT_FALSE(dialog.SaveCurrentSearch(true, ".hidden", &error));
    EXPECT_FALSE(error.empty());
}

// The archive of a shortcut, served by the real index server.
class SearchEndToEndTest : public kavio::testing::SessionTest {
protected:
    // Two subfolders hold four pictures; "harbour" appears in two captions, "market" and "tram" in
    // one each, so each search below has a known hit count.
    void PrepareFolder() override {
        root_ = dir_ / "archive";
        fs::create_directories(root_ + "/photos/harbour");
        fs::create_directories(root_ + "/photos/city");
        WriteCaptionedJpeg(root_ + "/photos/harbour/boats.jpg", 0, "Boats", "Fishing boats in the harbour at dawn");
        WriteCaptionedJpeg(root_ + "/photos/harbour/crane.jpg", 1, "Crane", "A crane over the harbour basin");
        WriteCaptionedJpeg(root_ + "/photos/city/market.jpg", 2, "Market", "Market day on the square");
        WriteCaptionedJpeg(root_ + "/photos/city/tram.jpg", 3, "Tram", "The old tram in the rain");
    }
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        // The server is first run with `--once` to build the index, which `HasIndexInfo` then
        // confirms.
        const std::string indexd = BinaryDir() + "/src/indexd/kavio-indexd";
        ASSERT_EQ(kavio::testing::RunCommand(indexd + " --root '" + root_ + "' --once").status, 0);
        ASSERT_TRUE(search::HasIndexInfo(root_));
        // The watching server answers the requests from here on.
        std::vector<char*> argv = {const_cast<char*>(indexd.c_str()), const_cast<char*>("--root"),
                                   const_cast<char*>(root_.c_str()), nullptr};
        // Started without `--once` it keeps running; its pid in `server_` lets `TearDown` end it.
        ASSERT_EQ(::posix_spawn(&server_, indexd.c_str(), nullptr, nullptr, argv.data(), environ), 0);

        // Shortcut 1 is named "Archive" and points at the archive root; `kOpenFolder + 1` opens
        // it. Name order puts boats.jpg first.
        core::ConfigurationRecord& r = session_->configuration().record();
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Archive";
        r.view[1].path = root_;
        r.sort_order = browse::kSortNameAscending;
        window_ = std::make_unique<MainWindow>(*session_);
        window_->resize(900, 640);
        folders_ = AttachFolderBrowser(*window_, *session_);
        // The read-only question gets a default answer, so no prompt blocks the test.
        folders_->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs_ = AttachThumbnails(*window_, *folders_, *session_);
        // The thumbnail loader is told it is always active, so thumbnails load while the test
        // waits.
        thumbs_->loader().is_active = [] { return true; };
        search_ = AttachSearch(*window_, *folders_, *session_);
        // Every message the search commands would show is collected in `told_`; the tests expect
        // none.
        search_->tell = [this](const QString&, const QString& text) { told_ << text; };
        window_->show();
    }
    void TearDown() override {
        // The window goes before the server, while the server can still take any last request.
        window_.reset();
        // `server_` stays -1 when the spawn failed, so no signal is sent. A stopped server is
        // continued first so it can act on SIGTERM, and `waitpid` reaps it.
        if (server_ > 0) {
            ::kill(server_, SIGCONT);
            ::kill(server_, SIGTERM);
            int status = 0;
            ::waitpid(server_, &status, 0);
        }
        SessionTest::TearDown();
    }
    // Waits until every thumbnail of the shown page is in.
    void WaitForThumbnails() {
        // The loader's `idle` signal marks that all thumbnails of the shown page are in; 20
        // seconds is the limit.
        QSignalSpy idle(&thumbs_->loader(), &ThumbnailLoader::idle);
        if (!idle.wait(20000)) ADD_FAILURE() << "thumbnails did not load";
    }
    // Returns the hit count from the first argument of `searchFinished`, or -99 if it does not
    // come within 20 seconds. While the request is out, the Cancel button must be shown and
    // enabled.
    int Search(const QString& word) {
        SearchDialog* d = search_->dialog();
        d->term(0)->setText(word);
        QSignalSpy finished(search_, &SearchCommands::searchFinished);
        QTest::mouseClick(d->searchButton(), Qt::LeftButton);
        EXPECT_TRUE(search_->searching());
        EXPECT_FALSE(d->cancelButton()->isHidden());
        EXPECT_TRUE(d->cancelButton()->isEnabled());
        if (!finished.wait(20000)) return -99;
        return finished.front().front().toInt();
    }

    std::string root_;
    pid_t server_ = -1;
    std::unique_ptr<MainWindow> window_;
    FolderBrowser* folders_ = nullptr;
    ThumbnailBrowsing* thumbs_ = nullptr;
    SearchCommands* search_ = nullptr;
    QStringList told_;
};

TEST_F(SearchEndToEndTest, AnArchiveShortcutListsTheArchiveAndADialogSearchShowsItsHits) {
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    browse::Browser* b = folders_->browser();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->list().count(), 4);
    EXPECT_EQ(b->list()[0].display_name, "boats.jpg");
    WaitForThumbnails();

    // On the archive shortcut, command 1013 opens the full search dialog; the quick find tests
    // below show where it opens the quick find instead.
    ASSERT_TRUE(window_->RunCommand(1013));
    SearchDialog* d = search_->dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->withinButton()->isEnabled());  // no result to search in yet
    ASSERT_EQ(Search(QStringLiteral("harbour")), 2) << d->message()->text().toStdString();
    EXPECT_EQ(d->message()->text(), QStringLiteral("2 Images found!  2 Images total!"));
    EXPECT_TRUE(d->showImagesButton()->isEnabled());
    EXPECT_TRUE(d->withinButton()->isEnabled());
    EXPECT_TRUE(d->grab().save(QString::fromStdString(BinaryDir() + "/search_dialog_result.png")));

    // Showing the images switches the browser to the list view record, holding the two harbour
    // pictures in name order.
    QTest::mouseClick(d->showImagesButton(), Qt::LeftButton);
    EXPECT_EQ(b->current_record(), int(core::ConfigurationRecord::kListViewRecord));
    ASSERT_EQ(b->list().count(), 2);
    EXPECT_EQ(b->list()[0].path, root_ + "/photos/harbour/boats.jpg");
    EXPECT_EQ(b->list()[1].path, root_ + "/photos/harbour/crane.jpg");
    WaitForThumbnails();
    EXPECT_TRUE(folders_->view()->grab().save(QString::fromStdString(BinaryDir() + "/search_hits_page.png")));

    // Nothing found: the message, and the result shown stays.
    ASSERT_TRUE(window_->RunCommand(1013));
    d = search_->dialog();
    ASSERT_NE(d, nullptr);
    // The path of the current hit file is noted, so it can be checked after a search that finds
    // nothing.
    const std::string first_hits = search_->client()->current_hit();
    ASSERT_EQ(Search(QStringLiteral("zeppelin")), 0);
    EXPECT_EQ(d->message()->text().toStdString(), search_text::kNothing);
    EXPECT_EQ(search_->client()->current_hit(), first_hits);
    EXPECT_TRUE(fs::exists(first_hits));
    // After a refresh the list still holds the two earlier hits.
    folders_->Refresh();
    EXPECT_EQ(b->list().count(), 2);

    // Both searches went to the top of the previous searches.
    search::PreviousSearches previous(session_->paths().work_folder + "/SearchData/PREVSEARCH.DAT");
    // Each dialog search is remembered, the latest first, under the previous searches file.
    previous.Load();
    EXPECT_EQ(previous.Labels(), (std::vector<std::string>{"zeppelin", "harbour"}));

    // A search within the result, from the list view, narrows it.
    EXPECT_TRUE(d->withinButton()->isEnabled());
    d->term(0)->setText(QStringLiteral("crane"));
    QSignalSpy finished(search_, &SearchCommands::searchFinished);
    // Searching within the first result for "crane" gives 1 of its 2 hits.
    QTest::mouseClick(d->withinButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.front().front().toInt(), 1);
    EXPECT_TRUE(told_.isEmpty()) << told_.join("|").toStdString();
}

// Cancel while the server has not answered: the request files go, the list stays.
TEST_F(SearchEndToEndTest, CancelWhileWaitingLeavesNothingBehind) {
    ::kill(server_, SIGSTOP);  // a server that does not answer
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    ASSERT_TRUE(window_->RunCommand(1013));
    SearchDialog* d = search_->dialog();
    d->term(0)->setText(QStringLiteral("harbour"));
    QSignalSpy finished(search_, &SearchCommands::searchFinished);
    QTest::mouseClick(d->searchButton(), Qt::LeftButton);
    // The 350 ms wait gives the progress bar time to appear.
    QTest::qWait(350);
    EXPECT_TRUE(d->progress()->isVisible());
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    // `searchFinished` is checked without waiting, so Cancel must emit it before the click
    // returns, with `kResultFailed`.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.front().front().toInt(), search::kResultFailed);
    EXPECT_EQ(d->message()->text().toStdString(), search_text::kFailed);
    // Only `IMSTATUS` may remain in the archive's `IM_SEARCH` folder; any other entry is a request
    // left behind.
    for (const auto& e : fs::directory_iterator(root_ + "/IM_SEARCH"))
        if (e.path().filename() != "IMSTATUS") ADD_FAILURE() << "left behind: " << e.path().filename().string();
    EXPECT_EQ(folders_->browser()->list().count(), 4);
    ::kill(server_, SIGCONT);
}

// Opening an archive whose shortcut has an automatic search shows its hits.
TEST_F(SearchEndToEndTest, AnAutomaticSearchLimitsWhatTheShortcutShows) {
    // A seeded generator is passed to `CreateAutoSearch`, which must return a non-empty result.
    std::minstd_rand rng(7);
    SearchCriteria market;
    market.terms[0].text = "market";
    core::FolderRecord& rec = session_->configuration().record().view[1];
    ASSERT_FALSE(search::CreateAutoSearch(session_->paths().work_folder + "/SearchData", rec, market, rng).empty());
    QSignalSpy done(search_, &SearchCommands::autoSearchFinished);
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    ASSERT_TRUE(done.wait(20000));
    // The second argument of `autoSearchFinished` must be true, and only market.jpg is then
    // listed.
    EXPECT_TRUE(done.front().at(1).toBool());
    browse::Browser* b = folders_->browser();
    ASSERT_EQ(b->list().count(), 1);
    EXPECT_EQ(b->list()[0].display_name, "market.jpg");
}

// On an archive limited by its automatic search, the quick find asks the
// server within that result, part by part, and shows the hits as the list view.
TEST_F(SearchEndToEndTest, QuickFindOnALimitedArchiveGoesThroughTheServer) {
    std::minstd_rand rng(7);
    SearchCriteria harbour;
    harbour.terms[0].text = "harbour";
    core::FolderRecord& rec = session_->configuration().record().view[1];
    // The automatic search for "harbour" limits the shortcut to its two hits.
    ASSERT_FALSE(search::CreateAutoSearch(session_->paths().work_folder + "/SearchData", rec, harbour, rng).empty());
    QSignalSpy done(search_, &SearchCommands::autoSearchFinished);
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    ASSERT_TRUE(done.wait(20000));
    browse::Browser* b = folders_->browser();
    ASSERT_EQ(b->list().count(), 2);

    // On this limited archive, command 1013 opens the quick find and no dialog. `Find` returns -1
    // there, and the count comes later through `searchFinished`; -99 marks no quick find or a
    // timeout.
    auto quick = [&](const QString& text) {
        EXPECT_TRUE(window_->RunCommand(1013));
        EXPECT_EQ(search_->dialog(), nullptr);
        QuickFindDialog* q = search_->quickFind();
        if (!q) return -99;
        q->text()->setCurrentText(text);
        QSignalSpy finished(search_, &SearchCommands::searchFinished);
        EXPECT_EQ(q->Find(), -1);
        if (!finished.wait(20000)) return -99;
        return finished.back().front().toInt();
    };
    // "market" lies outside the automatic search's hits.
    EXPECT_EQ(quick(QStringLiteral("market")), 0);
    ASSERT_NE(search_->quickFind(), nullptr);
    EXPECT_EQ(search_->quickFind()->message()->text().toStdString(), search_text::kNothing);
    EXPECT_TRUE(search_->quickFind()->grab().save(QString::fromStdString(BinaryDir() + "/quick_find_server.png")));
    // The quick find is closed, and events are processed so it is gone before the next command.
    search_->quickFind()->close();
    QApplication::processEvents();

    // Both words match within the result, so two hits are shown as the list view and the quick
    // find closes itself.
    ASSERT_EQ(quick(QStringLiteral("boats OR crane")), 2);
    EXPECT_EQ(b->current_record(), int(core::ConfigurationRecord::kListViewRecord));
    ASSERT_EQ(b->list().count(), 2);
    EXPECT_EQ(search_->quickFind(), nullptr);  // closed with its hits
    EXPECT_TRUE(told_.isEmpty()) << told_.join("|").toStdString();
}

// The automatic search of a shortcut is set, changed and removed in the
// search dialog; the shortcut shows what it finds at once.
TEST_F(SearchEndToEndTest, EditingTheAutomaticSearchSetsChangesAndRemovesIt) {
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    browse::Browser* b = folders_->browser();
    ASSERT_EQ(b->list().count(), 4);
    const std::string data = session_->paths().work_folder + "/SearchData";
    core::FolderRecord& rec = session_->configuration().record().view[1];
    QString word;
    // The stub stands in for running the dialog: it types the word and accepts at once.
    search_->run_auto_search_dialog = [&](SearchDialog& d) {
        d.term(0)->setText(word);
        return int(QDialog::Accepted);
    };
    // `EditAutoSearch(1)` edits shortcut 1. The lambda waits for `autoSearchFinished` only when a
    // word is given.
    auto edit = [&](const QString& w) {
        word = w;
        QSignalSpy done(search_, &SearchCommands::autoSearchFinished);
        EXPECT_TRUE(search_->EditAutoSearch(1));
        if (!w.isEmpty()) {
            EXPECT_TRUE(done.wait(20000));
        }
    };
    edit(QStringLiteral("market"));
    ASSERT_TRUE(rec.HasAutoSearch());
    // The first file's path is kept so the next edit can be seen to remove it.
    const std::string first = search::AutoSearchPath(data, rec);
    EXPECT_EQ(search::LoadAutoSearch(data, rec)->terms[0].text, "market");
    ASSERT_EQ(b->list().count(), 1);

    // A change writes a new file and the old one goes.
    edit(QStringLiteral("harbour"));
    EXPECT_EQ(search::LoadAutoSearch(data, rec)->terms[0].text, "harbour");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(b->list().count(), 2);

    // Empty criteria remove it: the whole archive shows again.
    const std::string second = search::AutoSearchPath(data, rec);
    // An empty word means empty criteria, which removes the automatic search and its file.
    edit(QString());
    EXPECT_FALSE(rec.HasAutoSearch());
    EXPECT_FALSE(fs::exists(second));
    // The 300 ms wait gives the browser time to list the whole archive again.
    QTest::qWait(300);
    EXPECT_EQ(b->list().count(), 4);
    EXPECT_TRUE(told_.isEmpty()) << told_.join("|").toStdString();
}

// The quick find marks the pictures of a plain folder whose captions match.
TEST_F(SearchEndToEndTest, QuickFindMarksMatchingPicturesOfAFolder) {
    // Shortcut 2 is a plain folder inside the archive, holding tram.jpg and market.jpg.
    core::FolderRecord& rec = session_->configuration().record().view[2];
    rec = core::FolderRecord{};
    rec.name = "City";
    rec.path = root_ + "/photos/city";
    window_->RunCommand(core::cmd::kOpenFolder + 2);
    browse::Browser* b = folders_->browser();
    ASSERT_EQ(b->list().count(), 2);
    ASSERT_TRUE(window_->RunCommand(1013));
    QuickFindDialog* q = search_->quickFind();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(search_->dialog(), nullptr);
    q->text()->setCurrentText(QStringLiteral("tram OR square"));
    // On a plain folder `Find` returns its count at once and marks the matching pictures: "tram"
    // and "square" each match one caption.
    EXPECT_EQ(q->Find(), 2);
    EXPECT_EQ(b->MarkedCount(), 2);
    // The quick find closes itself after finding hits, so the pointer is dropped and a fresh one
    // fetched.
    q = nullptr;  // closed with its hits
    ASSERT_TRUE(window_->RunCommand(1013));
    q = search_->quickFind();
    q->text()->setCurrentText(QStringLiteral("zeppelin"));
    // A search that finds nothing clears the earlier marks.
    EXPECT_EQ(q->Find(), 0);
    EXPECT_EQ(b->MarkedCount(), 0);
    EXPECT_EQ(q->message()->text().toStdString(), search_text::kNothing);
    EXPECT_TRUE(q->grab().save(QString::fromStdString(BinaryDir() + "/quick_find.png")));
    q->close();
    // The words are kept for the next start, the latest first.
    std::vector<std::string> words =
        search::LoadSearchHistory(session_->ini(), session_->paths().work_folder + "/LastSearch.ini");
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[0], "zeppelin");
    EXPECT_EQ(words[1], "tram OR square");
}

}  // namespace
}  // namespace kavio::shell
