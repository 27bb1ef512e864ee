// Uploads against the stand-in server on 127.0.0.1: what arrives, the status
// table, resized copies, cancelling, and where the password may not go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "output/upload_images.h"
#include "output_test_util.h"
#include "support/run_command.h"

namespace kavio::output {
namespace {

using testing::ReadFile;
using testing::Receiver;
using testing::TempTree;
using testing::WriteFile;

// The multipart boundary the requests are expected to use, both in the Content-type header and as
// the body's first line.
constexpr const char* kBoundary = "AbCdEfXX1000KKKK";

// Records what the run says and answers every question with `answer`.
class RecordingUi final : public UploadUi {
public:
    // The reply given to every Ask.
    bool answer = false;
    // Progress keeps returning true while sent is below cancel_at * total. The default of 2.0
    // never stops, and 0.5 stops once half the body has gone.
    double cancel_at = 2.0;  // fraction of the body after which Progress says stop
    // Status, Ask and Tell texts in call order, each prefixed with its kind so tests can tell them
    // apart.
    std::vector<std::string> said;
    std::vector<std::string> opened;
    std::vector<std::string> pages;

    void Status(const std::string& text) override { said.push_back("status " + text); }
    bool Progress(std::uint64_t sent, std::uint64_t total) override {
        return static_cast<double>(sent) < cancel_at * static_cast<double>(total);
    }
    bool Ask(const std::string& q) override {
        said.push_back("ask " + q);
        return answer;
    }
    void Tell(const std::string& m) override { said.push_back("tell " + m); }
    void OpenAddress(const std::string& url) override { opened.push_back(url); }
    void ShowErrorPage(const std::string& page) override { pages.push_back(page); }
};

struct UploadFixture : ::testing::Test {
    TempTree tree;
    std::string work = tree.Folder("work");
    Receiver receiver{tree.Folder("received")};
    std::unique_ptr<HttpTransport> transport = CreateCurlTransport();

    // Uploads need a listening receiver. TMPDIR points at the tree's own tmp folder, so TmpIsEmpty
    // can check that a run leaves no temporary files there.
    void SetUp() override {
        ASSERT_GT(receiver.port(), 0);
        setenv("TMPDIR", tree.Folder("tmp").c_str(), 1);
    }
    // TMPDIR is unset again so later tests do not use a deleted folder.
    void TearDown() override { unsetenv("TMPDIR"); }

    // A job with the test login and default size settings, posting to the receiver under the given
    // path.
    UploadJob Job(std::vector<std::string> files, const std::string& path = "upload") {
        UploadJob job;
        job.work_folder = work;
        job.files = std::move(files);
        job.address = receiver.Address(path);
        job.user = "ann";
        job.password = "s3cret-pw";
        return job;
    }
    bool TmpIsEmpty() const { return std::filesystem::is_empty(tree.Path("tmp")); }
};

TEST_F(UploadFixture, OriginalsArriveByteIdenticalWithEveryField) {
    // The second picture holds the placeholder names; they must arrive as they are.
    const std::string a = testing::SolidJpeg(40, 30, 200, 10, 10);
    // The second file also contains a full boundary line, so the body must be sent as bytes,
    // without any substitution or splitting on its contents.
    const std::string b = std::string("NVX_SIZE NVX_CONTENT --AbCdEfXX1000KKKK\r\n") + std::string(100000, 'x');
    WriteFile(tree.Path("a.jpg"), a);
    WriteFile(tree.Path("b.bin"), b);
    RecordingUi ui;
    const UploadResult r = UploadImages(Job({tree.Path("a.jpg"), tree.Path("b.bin")}), *transport, ui);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.uploaded, 2);

    const std::vector<testing::StoredRequest> got = receiver.Requests();
    ASSERT_EQ(got.size(), 2u);
    const std::string contents[] = {a, b};
    const char* names[] = {"a.jpg", "b.bin"};
    for (std::size_t i = 0; i < 2; ++i) {
        const testing::StoredRequest& req = got[i];
        EXPECT_EQ(req.head.substr(0, req.head.find('\n')), "POST /upload HTTP/1.1");
        // Content-Length must equal the body size the receiver actually read.
        EXPECT_EQ(req.Header("Content-Length"), std::to_string(req.body.size()));
        EXPECT_EQ(req.Header("User-Agent"), "Kavio/4.5");
        EXPECT_EQ(req.Header("Expect"), "<none>");
        EXPECT_EQ(req.Header("Content-type"), std::string("multipart/form-data; boundary=") + kBoundary);
        EXPECT_EQ(req.body.substr(0, 2 + std::strlen(kBoundary)), std::string("--") + kBoundary);
        const std::vector<testing::FormPart> parts = testing::SplitForm(req.body, kBoundary);
        // Three parts in order: user, password, then the file, named by its base name only.
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0].data, "ann");
        EXPECT_EQ(parts[1].data, "s3cret-pw");
        EXPECT_NE(parts[2].headers.find(std::string("filename=\"") + names[i] + "\""), std::string::npos);
        EXPECT_TRUE(parts[2].data == contents[i]) << "picture " << i << " changed on the way";
    }
    // The first status names the first file with its position and the total count. The run ends by
    // asking the upload-done question.
    EXPECT_EQ(ui.said.front(), "status Uploading a.jpg,  File 1 (2)");
    EXPECT_EQ(ui.said.back(), std::string("ask ") + kUploadDone);
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(UploadFixture, BodyIsHandedOverInPiecesOf16K) {
    // The prefix plus file plus suffix make exactly 100,000 bytes: 6 x 16,384 + 1,696.
    Result<UploadRequest> probe =
        BuildUploadRequest(BuiltInUploadTemplate(), {"127.0.0.1", "ann", "s3cret-pw", "p.bin"}, 0);
    ASSERT_TRUE(probe.ok());
    WriteFile(tree.Path("p.bin"), std::string(100000 - probe->BodySize(), 'p'));
    Result<UploadRequest> request = BuildUploadRequest(
        BuiltInUploadTemplate(), {"127.0.0.1", "ann", "s3cret-pw", "p.bin"}, 100000 - probe->BodySize());
    ASSERT_EQ(request->BodySize(), 100000u);
    std::vector<std::uint64_t> steps;
    const HttpReply reply =
        transport->Post({receiver.Address(), &*request, tree.Path("p.bin")}, [&](std::uint64_t sent, std::uint64_t) {
            // Only changes in the sent count are recorded, so repeated callbacks at the same
            // position are not counted.
            if (steps.empty() || steps.back() != sent) steps.push_back(sent);
            return true;
        });
    EXPECT_EQ(reply.status, 200);
    // 6 full pieces of 16,384 plus one of 1,696 makes 7.
    EXPECT_EQ(reply.pieces, 7u);
    EXPECT_EQ(steps.back(), 100000u);
}

TEST_F(UploadFixture, StatusCodesBehaveAsTheTableSays) {
    struct Row {
        const char* path;
        bool ok;
        const char* said;    // the message told or asked (prefix)
        std::size_t opened;  // addresses opened with every question answered Yes
        std::size_t pages;
    };
    // Each path makes the receiver answer with that HTTP status. Every question is answered Yes,
    // so each answer that offers to open an address does so.
    const Row rows[] = {
        {"status/200", true, kUploadDone, 1, 0},          {"status/201", true, kUploadDone, 1, 0},
        {"status/302", true, kUploadDone, 2, 0},  // the Location, then the home page
        {"status/303", true, kUploadDone, 2, 0},          {"status/401", false, kUploadWrongLogin, 1, 0},
        {"status/404", false, kUploadIncompatible, 0, 1}, {"status/500", false, kUploadServerError, 0, 1},
    };
    WriteFile(tree.Path("a.jpg"), testing::SolidJpeg(8, 8, 1, 2, 3));
    for (const Row& row : rows) {
        RecordingUi ui;
        ui.answer = true;
        const UploadResult r = UploadImages(Job({tree.Path("a.jpg")}, row.path), *transport, ui);
        EXPECT_EQ(r.ok, row.ok) << row.path;
        const bool said = std::any_of(ui.said.begin(), ui.said.end(), [&](const std::string& s) {
            return s == std::string("ask ") + row.said || s == std::string("tell ") + row.said;
        });
        EXPECT_TRUE(said) << row.path;
        ASSERT_EQ(ui.opened.size(), row.opened) << row.path;
        // No opened address may carry the password.
        for (const std::string& url : ui.opened) EXPECT_EQ(url.find("s3cret"), std::string::npos) << url;
        ASSERT_EQ(ui.pages.size(), row.pages) << row.path;
        if (row.pages) {
            // The error page shown for 404 and 500 must include the word "answer".
            EXPECT_NE(ui.pages[0].find("answer"), std::string::npos);
        }
    }
}

TEST_F(UploadFixture, RedirectIsOpenedForTheLastPictureOnly) {
    WriteFile(tree.Path("a.jpg"), testing::SolidJpeg(8, 8, 1, 2, 3));
    RecordingUi ui;
    // Two uploads to a 303 path with questions answered No. Only one address is opened: the one
    // given for the second request.
    const UploadResult r = UploadImages(Job({tree.Path("a.jpg"), tree.Path("a.jpg")}, "status/303"), *transport, ui);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(ui.opened.size(), 1u);
    EXPECT_EQ(ui.opened[0], receiver.Address("done/2"));
}

TEST_F(UploadFixture, RefusedConnectionAndFailuresStopTheRun) {
    WriteFile(tree.Path("a.jpg"), testing::SolidJpeg(8, 8, 1, 2, 3));
    RecordingUi ui;
    UploadJob job = Job({tree.Path("a.jpg"), tree.Path("a.jpg")});
    // A refused connection ends the run before any picture is counted, with a connect-failed
    // message told last.
    job.address = "http://127.0.0.1:1/upload";  // nothing listens on port 1
    UploadResult r = UploadImages(job, *transport, ui);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.uploaded, 0);
    ASSERT_FALSE(ui.said.empty());
    // rfind with position 0 checks that the message starts with this text.
    EXPECT_EQ(ui.said.back().rfind(std::string("tell ") + kUploadHttpConnectFailed, 0), 0u) << ui.said.back();

    // The first picture is refused by the server: the second is never sent.
    RecordingUi ui2;
    r = UploadImages(Job({tree.Path("a.jpg"), tree.Path("a.jpg")}, "status/500"), *transport, ui2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 500);
    // The refused first run reached the receiver with nothing, so this single request is the 500
    // one.
    EXPECT_EQ(receiver.Requests().size(), 1u);
}

TEST_F(UploadFixture, CancelHalfWayFailsCleanly) {
    // 4 MiB (4 << 20 bytes), large enough for Progress to be called before half of it has gone.
    WriteFile(tree.Path("big.bin"), std::string(4 << 20, 'b'));
    RecordingUi ui;
    ui.cancel_at = 0.5;
    const UploadResult r = UploadImages(Job({tree.Path("big.bin")}), *transport, ui);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.uploaded, 0);
    // No message, no question: the person has already said Yes to stopping.
    for (const std::string& s : ui.said) EXPECT_EQ(s.rfind("status ", 0), 0u) << s;
    // Cancelling must also remove any temporary copy made for the upload.
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(UploadFixture, ResizedCopiesAreFittedAndNeverEnlarged) {
    WriteFile(tree.Path("wide.jpg"), testing::SolidJpeg(2000, 1000, 0, 0, 255));
    const std::string small = testing::SolidJpeg(300, 200, 0, 255, 0);
    WriteFile(tree.Path("small.jpg"), small);
    // Size choice and the expected longest side of the resized copy. 2000x1000 therefore becomes
    // 1600x800, 1280x640 and 640x320.
    const std::pair<int, int> fits[] = {{1, 1600}, {2, 1280}, {3, 640}};
    for (const auto& [choice, longest] : fits) {
        RecordingUi ui;
        UploadJob job = Job({tree.Path("wide.jpg"), tree.Path("small.jpg")});
        job.size_choice = choice;
        ASSERT_TRUE(UploadImages(job, *transport, ui).ok) << choice;
    }
    const std::vector<testing::StoredRequest> got = receiver.Requests();
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Requests alternate: even indexes carry the wide picture and odd ones the small one, for
        // each choice in turn.
        const std::string wide = testing::SplitForm(got[2 * i].body, kBoundary).at(2).data;
        imaging::JpegHeader h;
        ASSERT_TRUE(imaging::ReadJpegHeader(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size(), &h));
        EXPECT_EQ(h.width, fits[i].second);
        EXPECT_EQ(h.height, fits[i].second / 2);
        // 300x200 is smaller than every limit, so it is sent byte for byte as it is.
        EXPECT_TRUE(testing::SplitForm(got[2 * i + 1].body, kBoundary).at(2).data == small);
    }
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(UploadFixture, AnUnreadablePictureFailsInsteadOfGoingOutWhole) {
    WriteFile(tree.Path("bad.jpg"), std::string("\xFF\xD8\xFF\xE0 not a picture", 18));
    RecordingUi ui;
    UploadJob job = Job({tree.Path("bad.jpg")});
    // Choice 3 forces a resize, so the unreadable file must be decoded. The run fails with nothing
    // sent, rather than sending the original.
    job.size_choice = 3;
    const UploadResult r = UploadImages(job, *transport, ui);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error);
    EXPECT_TRUE(receiver.Requests().empty());
}

TEST_F(UploadFixture, ToolSendsQuotedNamesAndKeepsThePasswordOutOfSight) {
    // A file name with double quotes and a newline, used to check how the tool writes the filename
    // field.
    const std::string odd = tree.Path("say \"hi\"\nthere.jpg");
    WriteFile(odd, testing::SolidJpeg(16, 16, 9, 9, 9));
    // The tool runs from the tree root with TMPDIR and XDG_DATA_HOME inside the tree, so any file
    // it writes is scanned below. The password comes only from KAVIO_UPLOAD_PASSWORD.
    const std::string cmd = "cd " + tree.root + " && TMPDIR=" + tree.Path("tmp") + " XDG_DATA_HOME=" + tree.root +
                            " KAVIO_UPLOAD_PASSWORD='pw-only-in-env' " + testing::KavioToolPath() + " upload " +
                            receiver.Address() + " 'say \"hi\"\nthere.jpg' --user ann --size 0 --work " + work +
                            " 2>&1";
    const testing::CommandResult run = testing::RunCommand(cmd);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<testing::StoredRequest> got = receiver.Requests();
    ASSERT_EQ(got.size(), 1u);
    const std::vector<testing::FormPart> parts = testing::SplitForm(got[0].body, kBoundary);
    ASSERT_EQ(parts.size(), 3u);
    // Quotes in the name arrive backslash-escaped and the newline as a space.
    EXPECT_NE(parts[2].headers.find("filename=\"say \\\"hi\\\" there.jpg\" \r\n"), std::string::npos)
        << parts[2].headers;
    EXPECT_EQ(parts[1].data, "pw-only-in-env");
    // Only the form's password field carries it: not the request line, the
    // output, the working folder or the temporary folder.
    EXPECT_EQ(got[0].head.find("pw-only-in-env"), std::string::npos);
    EXPECT_EQ(run.out.find("pw-only-in-env"), std::string::npos);
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root)) {
        // The receiver's own folder is skipped because it stores the request body, which does hold
        // the password field.
        if (!e.is_regular_file() || e.path().parent_path() == tree.Path("received")) continue;
        EXPECT_EQ(ReadFile(e.path()).find("pw-only-in-env"), std::string::npos) << e.path();
    }
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(UploadFixture, ToolWithoutPasswordOrWithBadArgumentsChangesNothing) {
    WriteFile(tree.Path("a.jpg"), testing::SolidJpeg(8, 8, 1, 2, 3));
    // The password variable and the session bus address are removed and XDG_RUNTIME_DIR points
    // into the tree. The tool then has no shown source for a password.
    const std::string base = "env -u KAVIO_UPLOAD_PASSWORD -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=" + tree.root +
                             " " + testing::KavioToolPath() + " upload ";
    struct Row {
        std::string args;
        int status;
    };
    // Without a password the run exits with 1. A size choice of 4, an ftp address, or an address
    // with no files exits with 2.
    const Row rows[] = {
        {receiver.Address() + " " + tree.Path("a.jpg") + " --work " + work, 1},
        {receiver.Address() + " " + tree.Path("a.jpg") + " --size 4", 2},
        {"ftp://x/y " + tree.Path("a.jpg"), 2},
        {receiver.Address(), 2},
    };
    for (const Row& row : rows) {
        const testing::CommandResult run = testing::RunCommand(base + row.args + " 2>&1");
        EXPECT_EQ(run.status, row.status) << row.args << "\n" << run.out;
    }
    // None of the runs may send a request.
    EXPECT_TRUE(receiver.Requests().empty());
}

}  // namespace
}  // namespace kavio::output
