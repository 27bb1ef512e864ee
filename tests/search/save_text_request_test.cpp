// PDF captions handed to the index server: request names, the archive chosen,
// and a request that never shows before its text is complete.
#include "search/save_text_request.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "search_test_util.h"

namespace kavio::search {
namespace {

class SaveTextRequestTest : public test::SearchTest {
protected:
    // archive differs from plain only by MACVOLLIST and an IM_SEARCH folder, which is what the
    // archive checks below tell apart; plain's placeholder just makes the folder exist.
    void SetUp() override {
        SearchTest::SetUp();
        Write("archive/IM_DATA/IM_LISTS/MACVOLLIST", "");
        Write("archive/IM_SEARCH/.keep", "");
        Write("plain/.keep", "");
    }
    // Lists request files sorted by name without the placeholder, so the expected set can be
    // compared exactly, with no extra temporary file.
    std::vector<std::string> SearchFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_ + "/archive/IM_SEARCH"))
            if (e.path().filename() != ".keep") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(SaveTextRequestNames, FormatAndForbiddenCharacters) {
    // KV, then the number right-aligned in six characters, then the counter: 12345 gives " 12345",
    // 7 gives "     7" and -5 gives "    -5", each followed directly by 1, 12 or 2.
    EXPECT_EQ(SaveTextBaseName(12345, 1), "KV 123451");
    EXPECT_EQ(SaveTextBaseName(7, 12), "KV     712");
    EXPECT_EQ(SaveTextBaseName(-5, 2), "KV    -52");
}

TEST_F(SaveTextRequestTest, WritesTheStreamThenTheRequestAndRetriesATakenName) {
    // The first name a generator seeded with 99 picks is taken by another client.
    SaveTextRequests probe(99);
    const std::string first = *probe.Write(dir_ + "/archive", "/x.pdf", "a");
    // The probe's own files are cleared so that only the other client's file occupies that name.
    for (const std::string& name : SearchFiles()) std::filesystem::remove(dir_ + "/archive/IM_SEARCH/" + name);
    Write("archive/IM_SEARCH/" + first + ".ipt", "someone else's");

    SaveTextRequests requests(99);
    const std::string stream = std::string("\x1C\x02\x05\x00\x03", 5) + "Doc";
    // The stream is stored unchanged in the .ipt file.
    Result<std::string> base = requests.Write(dir_ + "/archive", "/docs/report.pdf", stream);
    ASSERT_TRUE(base) << base.error().Describe();
    EXPECT_NE(*base, first);
    EXPECT_EQ(Read(dir_ + "/archive/IM_SEARCH/" + first + ".ipt"), "someone else's");
    EXPECT_EQ(Read(dir_ + "/archive/IM_SEARCH/" + *base + ".ipt"), stream);
    // The PRF file is an INI section with CRLF line ends naming the saved document and the text
    // file beside it.
    EXPECT_EQ(
        Read(dir_ + "/archive/IM_SEARCH/" + *base + ".PRF"),
        "[PRF]\r\nPROCESSTYPE=PRF_SAVETEXT\r\nSAVEFILENAME=/docs/report.pdf\r\nTEXTFILENAME=" + *base + ".ipt\r\n");
    EXPECT_EQ(SearchFiles(), (std::vector<std::string>{first + ".ipt", *base + ".PRF", *base + ".ipt"}))
        << "no temporary file stays behind";
    // counter() reads 1 after one request even though a name had to be retried.
    EXPECT_EQ(requests.counter(), 1);
}

TEST_F(SaveTextRequestTest, ArchiveChoiceAndAnUnwritableFolder) {
    std::vector<core::FolderRecord> records(4);
    records[0].path = dir_ + "/archive";  // the browsed folder is not a candidate unless current
    records[1].path = dir_ + "/plain";
    records[3].path = dir_ + "/archive";
    // With record 1 current, record 0 is passed over and record 3's archive is chosen; with record
    // 0 current, its own archive is returned.
    EXPECT_EQ(RequestArchive(records, 1), dir_ + "/archive");
    EXPECT_EQ(RequestArchive(records, 0), dir_ + "/archive");
    records[3].path = dir_ + "/plain";
    // Once record 3 points at plain, no candidate is an archive and the result is empty.
    EXPECT_EQ(RequestArchive(records, 1), "");
    EXPECT_EQ(EnclosingArchive(dir_ + "/archive/docs/a.pdf"), dir_ + "/archive");
    EXPECT_EQ(EnclosingArchive(dir_ + "/plain/a.pdf"), "");
    EXPECT_TRUE(IsPdfDocument("/a/Report.PDF"));
    EXPECT_FALSE(IsPdfDocument("/a/report.jpg"));

    SaveTextRequests requests(1);
    EXPECT_FALSE(requests.Write(dir_ + "/plain", "/x.pdf", "a")) << "no IM_SEARCH folder";
}

}  // namespace
}  // namespace kavio::search
