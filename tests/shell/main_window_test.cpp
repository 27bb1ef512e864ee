/*
 * Exercises the main window shell around a session: its panels, menus and status line, the
 * numbered requests it answers, key handling through the shortcut table and command registry,
 * question boxes, timer 1 and application activation, and closing while a dialog is up. The splash
 * window and the SIGHUP watcher get their own tests. The fixture writes an ini whose shortcut
 * table maps SC_MARK to M before the session starts. It sets two folder records and one output
 * record, and builds the window without showing it, so tests that need it visible show it
 * themselves.
 */
#include "shell/main_window.h"

#include <csignal>

#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include "shell/question_box.h"
#include "shell/signal_watcher.h"
#include "shell/splash_window.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using kavio::testing::App;
using kavio::testing::ReadFile;
using kavio::testing::ScratchFolder;
using kavio::testing::WriteFile;

class MainWindowTest : public kavio::testing::SessionTest {
protected:
    // SC_MARK=M makes Ctrl+M run kMarkVisible and puts "Ctrl+ M" into the Image menu.
    void PrepareFolder() override { WriteFile(dir_ / "KAVIO.INI", "[SHORTCUTS]\r\nSC_MARK=M\r\n"); }
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        core::ConfigurationRecord& r = session_->configuration().record();
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Holidays";
        r.view[1].path = dir_.str();
        r.view[2].name = "Press desk";
        // Record 2's path is what the closing test checks stays untouched.
        r.view[2].path = "/press";
        r.output[1].name = "Printer";
        r.output[1].path = "/out/printer";
        window_ = std::make_unique<MainWindow>(*session_);
        window_->resize(1000, 640);
    }
    void TearDown() override {
        window_.reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, ShowsPanelsMenusAndStatusLine) {
    // Panels and menus are filled from the record before the first show.
    window_->RefreshPanels();
    window_->RebuildMenus();
    window_->statusLine()->SetMessage(QStringLiteral("Ready"));
    window_->statusLine()->SetProgress(40, 100);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));

    QStringList titles;
    for (QAction* a : window_->menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&Image", "View", "&Window", "&Help"}));
    // Only records 1 and 2 are listed, so the second row is Press desk.
    ASSERT_EQ(window_->folderPanel()->count(), 2);
    EXPECT_EQ(window_->folderPanel()->item(1)->text(), "Press desk");
    ASSERT_EQ(window_->outputPanel()->count(), 1);
    EXPECT_TRUE(window_->folderPanel()->isVisible());
    EXPECT_TRUE(window_->centralView()->isVisible());
    EXPECT_TRUE(window_->outputPanel()->isVisible());
    EXPECT_TRUE(window_->statusLine()->progress()->isVisible());
    EXPECT_EQ(window_->statusLine()->cancel()->text(), "Cancel");
    EXPECT_TRUE(window_->statusLine()->cancel()->isEnabled());
    // With no folder browsed nothing follows the trailing space; browsing a folder adds " - " and
    // its name, as the request test shows.
    EXPECT_EQ(window_->windowTitle(), "Kavio ");

    const QString shot = QString::fromStdString(kavio::testing::BinaryDir() + "/shell_main_window.png");
    EXPECT_TRUE(window_->grab().save(shot));
    // When the work ends the bar and its Cancel go; a later run brings them back.
    window_->statusLine()->SetProgress(0, 0);
    EXPECT_FALSE(window_->statusLine()->progress()->isVisible());
    EXPECT_FALSE(window_->statusLine()->cancel()->isVisible());
    window_->statusLine()->SetProgress(1, 3);
    EXPECT_TRUE(window_->statusLine()->cancel()->isVisible());
    window_->statusLine()->SetProgress(0, 0);

    // The Image menu, to see the padded labels and the shortcut column.
    QMenu* image = window_->menuBar()->actions().at(2)->menu();
    ASSERT_NE(image, nullptr);
    image->popup(window_->mapToGlobal(QPoint(80, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(image));
    EXPECT_TRUE(image->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/shell_image_menu.png")));
    QStringList labels;
    for (QAction* a : image->actions()) labels << a->text();
    // The first Image entry carries its shortcut after a tab, built from the SC_MARK=M in the
    // fixture's ini.
    EXPECT_TRUE(labels.first().endsWith("\tCtrl+ M")) << labels.first().toStdString();
    image->close();

    // A later view replaces the placeholder in the middle.
    auto* view = new QWidget;
    window_->setCentralView(view);
    EXPECT_EQ(window_->centralView(), view);
    EXPECT_TRUE(view->isVisible());
}

TEST_F(MainWindowTest, RequestsAreAnsweredAndCarriedOut) {
    // Both spies are connected before the first request so every emission is counted.
    QSignalSpy received(window_.get(), &MainWindow::requestReceived);
    QSignalSpy selected(window_.get(), &MainWindow::folderSelected);

    // A full-size job block with the input path at its start; code 2000 turns it into an
    // M_INPUT_FILE line in the job file in the scratch folder.
    std::vector<char> job(core::kJobBlockSize, '\0');
    std::memcpy(job.data(), "/in.jpg", 7);
    EXPECT_EQ(window_->HandleRequest({2000, 0, job}), 1);
    EXPECT_EQ(ReadFile(core::JobFilePath(dir_.str())).find("M_INPUT_FILE=/in.jpg") != std::string::npos, true);
    EXPECT_EQ(window_->HandleRequest({2000, 0, {'x'}}), 0);  // a short job block writes nothing
    // An unknown code answers 0.
    EXPECT_EQ(window_->HandleRequest({9999, 0, {}}), 0);
    // These codes are answered with 1 even with an empty payload.
    for (int code : {1100, 3000, 4321}) EXPECT_EQ(window_->HandleRequest({code, 0, {}}), 1) << code;

    // Code 1000 with a quoted folder path and a trailing slash browses that folder; the quotes and
    // slash are stripped before it becomes record 0's path.
    EXPECT_EQ(window_->HandleRequest({1000, 0, platform::PackStrings({"\"" + dir_.str() + "/\""}, false)}), 1);
    ASSERT_TRUE(selected.wait(2000));
    EXPECT_EQ(selected.takeFirst().at(0).toInt(), 0);  // the browsed folder, record 0
    EXPECT_EQ(session_->configuration().record().view[0].path, dir_.str());
    EXPECT_TRUE(window_->windowTitle().endsWith(
        " - " + QString::fromStdString(std::filesystem::path(dir_.str()).filename().string())));
    // Every request emits requestReceived, answered or not: two with code 2000, one with 9999,
    // three from the loop and this one make seven.
    EXPECT_EQ(received.size(), 7);
    // The third argument carries the strings as received, quotes included.
    EXPECT_EQ(received.last().at(2).toStringList(), QStringList{"\"" + QString::fromStdString(dir_.str()) + "/\""});

    // A configuration file named by request 1000 switches to it.
    ASSERT_TRUE(session_->SaveConfigurationAs(dir_ / "Studio"));
    QSignalSpy switched(window_.get(), &MainWindow::configurationSwitched);
    // The same code naming a configuration file instead of a folder switches the session to that
    // file.
    window_->HandleRequest({1000, 0, platform::PackStrings({dir_ / "Studio"}, false)});
    ASSERT_TRUE(switched.wait(2000));
    EXPECT_EQ(session_->configuration().file_path(), dir_ / "Studio");
}

TEST_F(MainWindowTest, KeysFollowTheShortcutTable) {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QSignalSpy actions(window_.get(), &MainWindow::viewAction);
    // The central view needs a strong focus policy to accept the simulated key events.
    QWidget* view = window_->centralView();
    view->setFocusPolicy(Qt::StrongFocus);
    // A view action with a command number runs that command once someone registered it.
    int marked = 0;
    // Registration makes the view the command's owner; Ctrl+M reaches the command through
    // SC_MARK=M.
    window_->commands().Register(core::cmd::kMarkVisible, view, [&] { ++marked; });
    QTest::keyClick(view, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(marked, 1);
    // A bare letter in the thumbnail view is emitted as viewAction with code 9 and the letter.
    QTest::keyClick(view, Qt::Key_B);
    QTest::keyClick(window_->folderPanel(), Qt::Key_B);  // outside the thumbnail view: no jump
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.at(0).at(0).toInt(), 9);
    EXPECT_EQ(actions.at(0).at(1).value<QChar>(), QChar('B'));

    // Keys of commands nobody carries out (print, edit image) are not consumed.
    const std::pair<char, int> unregistered[] = {{'P', core::cmd::kPrint}, {'L', 1019}};
    // Ctrl+P and Ctrl+L map to commands nobody registered, so HandleKey returns false and lets the
    // key pass on.
    for (const auto& [letter, command] : unregistered) {
        core::KeyPress press;
        press.key = core::KeyPress::Character;
        press.ch = letter;
        press.ctrl = true;
        EXPECT_FALSE(window_->HandleKey(press)) << command;
        EXPECT_FALSE(window_->commands().Has(command)) << command;
    }

    // The preview keys go to whoever listens, and pass on while nobody does.
    core::KeyPress close_preview;
    close_preview.key = core::KeyPress::Character;
    close_preview.ch = 'W';
    close_preview.ctrl = true;
    // With no receiver on previewKey, Ctrl+W is not consumed; merely connecting the spy makes the
    // same key consumed, so the window checks whether the signal has listeners.
    EXPECT_FALSE(window_->HandleKey(close_preview));
    QSignalSpy preview_keys(window_.get(), &MainWindow::previewKey);
    EXPECT_TRUE(window_->HandleKey(close_preview));
    ASSERT_EQ(preview_keys.size(), 1);
    EXPECT_EQ(preview_keys.at(0).at(0).value<core::KeyAction::Kind>(), core::KeyAction::ClosePreview);

    // Ctrl + the quit letter closes the window like Exit and keeps the rectangle.
    QTest::keyClick(view, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(window_->exiting());
    // final_rect keeps the window rectangle at exit, and its width matches the live width.
    ASSERT_TRUE(window_->final_rect().has_value());
    EXPECT_EQ(window_->final_rect()->width, window_->width());
}

TEST_F(MainWindowTest, QuestionsAnswerToTheirKeys) {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    const struct {
        Qt::Key key;
        bool with_cancel;
        QMessageBox::StandardButton answer;
    } rows[] = {
        {Qt::Key_Y, true, QMessageBox::Yes},
        {Qt::Key_N, true, QMessageBox::No},
        {Qt::Key_Escape, true, QMessageBox::Cancel},
        {Qt::Key_Escape, false, QMessageBox::No},  // without Cancel, Escape says No
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(QKeySequence(r.key).toString().toStdString());
        // AskQuestion blocks in a modal loop, so the key press is queued first and delivered to
        // the active modal widget once it is up.
        QTimer::singleShot(50, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, r.key);
        });
        EXPECT_EQ(AskQuestion(window_.get(), session_->texts(), "Kavio", "Go on?", r.with_cancel), r.answer);
    }
}

TEST_F(MainWindowTest, Timer1SkipsItsCheckWhileSuspendedAndRearmsAtFiveSeconds) {
    int checks = 0;
    window_->change_check = [&] { return ++checks, true; };
    QSignalSpy refresh(window_.get(), &MainWindow::refreshRequested);
    // During a long operation timer 1 still fires but skips change_check and rearms at 5000 ms.
    window_->SetLongOperation(true);
    // An interval of 0 fires on the next event loop pass, which the 50 ms wait allows.
    window_->ArmTimer1(0);
    QTest::qWait(50);
    EXPECT_EQ(window_->timer1_runs(), 1);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(window_->timer1()->interval(), 5000);
    EXPECT_TRUE(window_->timer1()->isActive());

    window_->SetLongOperation(false);
    window_->ArmTimer1(0);
    QTest::qWait(50);
    // Once the long operation ends the check runs, and its true result makes the window emit
    // refreshRequested once.
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(refresh.size(), 1);
    // Slow checks stretch the interval to 20000 ms.
    window_->RequestSlowChecks();
    EXPECT_EQ(window_->timer1()->interval(), 20000);
}

TEST_F(MainWindowTest, DeactivationSuspendsChecksAndActivationRearmsTimer1) {
    QSignalSpy refresh(window_.get(), &MainWindow::refreshRequested);
    // The timer is stopped first so the later isActive check shows that activation restarted it.
    window_->timer1()->stop();
    // Deactivation suspends checks and takes one busy mark on the configuration.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(session_->checks_suspended());
    EXPECT_EQ(session_->configuration().busy(), 1);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);  // no second busy mark
    EXPECT_EQ(session_->configuration().busy(), 1);
    // Activation releases the single busy mark, lifts the suspension and rearms timer 1 at 1000
    // ms.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(session_->checks_suspended());
    EXPECT_EQ(session_->configuration().busy(), 0);
    EXPECT_EQ(refresh.size(), 1);  // the released busy mark refreshes the view
    EXPECT_TRUE(window_->timer1()->isActive());
    EXPECT_EQ(window_->timer1()->interval(), 1000);
}

TEST_F(MainWindowTest, ClosingDuringTheSaveQuestionKeepsTheConfiguration) {
    // Save returns 0 on success; the saved bytes are the reference for showing that nothing is
    // written later.
    ASSERT_EQ(session_->configuration().Save(session_->configuration().file_path()), 0);
    const std::string before = ReadFile(dir_ / "Kavio Data");
    // A signal closes the window while the question is up; the dialog's loop
    // then ends without an answer.
    QTimer::singleShot(200, [this] {
        window_->close();
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->done(0);
    });
    // kNewConfiguration puts up a save question. Ending it with no answer must leave record 2 and
    // the saved file as they were, while the window still records that it is exiting.
    window_->RunCommand(core::cmd::kNewConfiguration);
    EXPECT_TRUE(window_->exiting());
    EXPECT_EQ(session_->configuration().record().view[2].path, "/press");
    EXPECT_EQ(ReadFile(dir_ / "Kavio Data"), before);
}

TEST_F(MainWindowTest, CommandRegistryRefusesTwoOwnersAndForgetsADestroyedOne) {
    CommandRegistry& commands = window_->commands();
    auto owner = std::make_unique<QObject>();
    bool enabled = false;
    int runs = 0;
    // The enable query is stored with the command and consulted whenever menus are rebuilt or
    // updated.
    commands.Register(
        core::cmd::kPrint, owner.get(), [&] { ++runs; }, [&] { return enabled; });
    // A second subsystem may not take the command over.
    EXPECT_THROW(commands.Register(core::cmd::kPrint, window_.get(), [] {}), std::logic_error);
    // A range starting at kWebSiteFirst is refused as well, here with the window as owner.
    EXPECT_THROW(commands.RegisterRange(core::cmd::kWebSiteFirst, core::cmd::kWebSiteFirst, window_.get(), [](int) {}),
                 std::logic_error);

    window_->RebuildMenus();
    QAction* print = nullptr;
    // Finds the menu entry whose data holds the command number.
    for (QAction* menu : window_->menuBar()->actions())
        for (QAction* a : menu->menu()->actions())
            if (a->data().toInt() == core::cmd::kPrint) print = a;
    ASSERT_NE(print, nullptr);
    EXPECT_FALSE(print->isEnabled());  // registered, but its query says no
    // RunCommand consults the query too, so a disabled command neither runs nor reports success.
    EXPECT_FALSE(window_->RunCommand(core::cmd::kPrint));
    enabled = true;
    // Menu states do not follow the flag by themselves; UpdateMenuStates queries again.
    window_->UpdateMenuStates();
    EXPECT_TRUE(print->isEnabled());
    print->trigger();
    EXPECT_EQ(runs, 1);

    // The commands go with their owner, and the entry greys out.
    owner.reset();
    EXPECT_FALSE(commands.Has(core::cmd::kPrint));
    EXPECT_FALSE(print->isEnabled());
    EXPECT_FALSE(window_->RunCommand(core::cmd::kPrint));
    EXPECT_EQ(runs, 1);
}

TEST(SplashWindowTest, ClosesByItselfOrOnAKey) {
    App();
    // With 50 as the second argument the window closes by itself within the two-second wait; the
    // window below, built with 0, does not.
    SplashWindow start(QSize(568, 380), 50);
    QSignalSpy closed(&start, &SplashWindow::closed);
    start.ShowCentred();
    EXPECT_EQ(start.windowTitle(), "Kavio Initializing..");
    EXPECT_EQ(start.size(), QSize(568, 380));
    ASSERT_TRUE(closed.wait(2000));
    EXPECT_EQ(start.state(), SplashWindow::Closed);

    SplashWindow about(QSize(560, 480), 0);  // from the Help menu: stays until a key or click
    about.ShowCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QTest::qWait(100);
    // Painted and left without input, the window stays in the Painted state.
    EXPECT_EQ(about.state(), SplashWindow::Painted);
    QTest::keyClick(&about, Qt::Key_Space);
    EXPECT_EQ(about.state(), SplashWindow::Closed);
}

TEST(SignalWatcherTest, HangupArrivesAsASignalOnTheEventLoop) {
    App();
    SignalWatcher watcher;
    ASSERT_TRUE(watcher.ok());
    QSignalSpy spy(&watcher, &SignalWatcher::terminationRequested);
    // The watcher turns the raised SIGHUP into terminationRequested on the event loop, carrying
    // the signal number.
    std::raise(SIGHUP);
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), SIGHUP);
}

}  // namespace
}  // namespace kavio::shell
