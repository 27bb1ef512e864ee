// The request template: addresses, placeholders, the header/body split and the
// status table.
#include <gtest/gtest.h>

#include "output/upload_request.h"
#include "output_test_util.h"

namespace kavio::output {
namespace {

// Bare host names gain https and the built-in default path, an explicit scheme is lower-cased, and
// surrounding spaces are trimmed; empty text, a path with no host, a non-HTTP scheme, a space
// inside, or user credentials before the host are all refused.
TEST(UploadAddress, PlainAddressesMeanHttpsAndDefaultPath) {
    struct Row {
        const char* text;
        const char* url;  // nullptr: refused
    };
    const Row rows[] = {
        {"www.example.org", "https://www.example.org/quarnel/bin/upload.dll"},
        {"www.example.org/cgi/up", "https://www.example.org/cgi/up"},
        {"http://127.0.0.1:8080/up", "http://127.0.0.1:8080/up"},
        {"HTTPS://host/", "https://host/"},
        {" xn--bcher-kva.example/u ", "https://xn--bcher-kva.example/u"},
        {"", nullptr},
        {"/path/only", nullptr},
        {"ftp://host/x", nullptr},
        {"host/with space", nullptr},
        {"user:secret@host/x", nullptr},
    };
    for (const Row& row : rows) {
        Result<UploadAddress> a = SplitUploadAddress(row.text);
        if (row.url == nullptr) {
            EXPECT_FALSE(a.ok()) << row.text;
        } else {
            ASSERT_TRUE(a.ok()) << row.text << ": " << a.error();
            EXPECT_EQ(a->Url(), row.url);
        }
    }
}

// The first load writes the built-in template into the work folder and returns the same text; a
// later load returns whatever the file holds, here the four bytes written by hand.
TEST(UploadTemplate, WrittenWhenMissingAndNeverOverwritten) {
    testing::TempTree tree;
    Result<std::string> first = LoadUploadTemplate(tree.Path("work"));
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string written = testing::ReadFile(tree.Path("work/UploadTemplate.txt"));
    EXPECT_EQ(written, *first);
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = written.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    // The written template has 19 CRLF-terminated lines, and its first LF directly follows a CR.
    EXPECT_EQ(lines, 19u);
    EXPECT_EQ(written.find('\n'), written.find("\r\n") + 1);

    testing::WriteFile(tree.Path("work/UploadTemplate.txt"), "mine");
    EXPECT_EQ(*LoadUploadTemplate(tree.Path("work")), "mine");
}

TEST(UploadRequestBuild, FillsTheTemplateAndCountsTheBody) {
    Result<UploadRequest> r = BuildUploadRequest(BuiltInUploadTemplate(),
                                                 {"xn--host.example", "ann", "pw NVX_SIZE", "a\"b\\c\r\nd.jpg"}, 1000);
    ASSERT_TRUE(r.ok()) << r.error();
    // Host and Content-Length are the transport's; the rest stays as written.
    ASSERT_EQ(r->headers.size(), 1u);
    // Only the content-type header is left. The expected boundary carries 1000, the same number as
    // the size argument.
    EXPECT_EQ(r->headers[0], "Content-type: multipart/form-data; boundary=AbCdEfXX1000KKKK");
    EXPECT_EQ(r->prefix.substr(0, 19), "--AbCdEfXX1000KKKK\r");
    EXPECT_NE(r->prefix.find("\r\nann\r\n"), std::string::npos);
    // A value holding a placeholder's name is sent as typed.
    EXPECT_NE(r->prefix.find("\r\npw NVX_SIZE\r\n"), std::string::npos);
    // In the file name a quote and a backslash each gain a backslash, while CR and LF each become
    // a space, which leaves two spaces between c and d.
    EXPECT_NE(r->prefix.find("filename=\"a\\\"b\\\\c  d.jpg\" \r\n"), std::string::npos);
    EXPECT_NE(r->prefix.find("Content-type: application/octet-stream \r\n"), std::string::npos);
    EXPECT_EQ(r->suffix, "\r\n--AbCdEfXX1000KKKK--\r\n");
    // The body size is the prefix, then the 1000 file bytes given as the size argument, then the
    // suffix.
    EXPECT_EQ(r->BodySize(), r->prefix.size() + 1000 + r->suffix.size());
}

TEST(UploadRequestBuild, SizeGoesIntoTheHeadersOnly) {
    const std::string t = "X-Length: NVX_SIZE\r\nX-Host: NVX_HOST\r\n\r\n--b\r\nNVX_SIZE NVX_CONTENT\r\n--b--\r\n";
    Result<UploadRequest> r = BuildUploadRequest(t, {"h", "", "", "f"}, 5);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->headers.size(), 2u);
    // NVX_SIZE in a header becomes the whole body size, while the same name in the body stays
    // literal. The prefix stops just before NVX_CONTENT, so here it is 14 bytes.
    EXPECT_EQ(r->headers[0], "X-Length: " + std::to_string(r->BodySize()));
    EXPECT_EQ(r->headers[1], "X-Host: h");
    EXPECT_EQ(r->prefix, "--b\r\nNVX_SIZE ");
}

TEST(UploadRequestBuild, RefusesTemplatesWithoutBodyOrContent) {
    // A template with no blank line has no body, and one whose body lacks NVX_CONTENT has nowhere
    // to put the file; both are refused.
    EXPECT_FALSE(BuildUploadRequest("Host: x\r\nno body\r\n", {}, 0).ok());
    EXPECT_FALSE(BuildUploadRequest("Host: x\r\n\r\n--b\r\nno content\r\n--b--\r\n", {}, 0).ok());
    // "--" inside a line does not start the body.
    Result<UploadRequest> r = BuildUploadRequest("X-A: a--b\r\n\r\n--b\r\nNVX_CONTENT\r\n", {}, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->headers, std::vector<std::string>{"X-A: a--b"});
}

TEST(UploadStatusTable, CodesMapToOutcomes) {
    // Any 2xx code is success, including 299. 302 and 303 redirect, while 301 counts as a server
    // error. 401 is singled out among the 4xx codes, and 0 maps to no status.
    const std::pair<long, UploadStatus> rows[] = {
        {200, UploadStatus::kSuccess},      {201, UploadStatus::kSuccess},     {299, UploadStatus::kSuccess},
        {302, UploadStatus::kRedirect},     {303, UploadStatus::kRedirect},    {301, UploadStatus::kServerError},
        {401, UploadStatus::kUnauthorized}, {400, UploadStatus::kClientError}, {404, UploadStatus::kClientError},
        {499, UploadStatus::kClientError},  {500, UploadStatus::kServerError}, {0, UploadStatus::kNoStatus},
    };
    for (const auto& [code, outcome] : rows) EXPECT_EQ(ClassifyUploadStatus(code), outcome) << code;
}

}  // namespace
}  // namespace kavio::output
