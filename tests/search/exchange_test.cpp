#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "search/exchange.h"
#include "search/le_bytes.h"
#include "search_test_util.h"

namespace kavio::search {
namespace {

using test::ListBytes;
using test::TestRecord;

class ExchangeTest : public test::SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        root_ = dir_ + "/archive";
        folder_ = root_ + "/IM_SEARCH";
        Write("archive/IM_DATA/IM_LISTS/MACVOLLIST", "");
        Write("archive/IM_CLIENT/INDEXINFO.INI", "[INDEXINFO]\r\nTOTALFILES=3\r\n");
        Write("archive/IM_SEARCH/.keep", "");
    }
    // The server's answer to the pending request of client.
    void Answer(const Exchange& ex, std::vector<TestRecord> records, std::int32_t found) {
        // hit_path is absolute inside folder_. Dropping folder_ and the slash leaves the file
        // name, which goes under the relative path that Write expects.
        Write("archive/IM_SEARCH/" + ex.hit_path().substr(folder_.size() + 1), ListBytes(records, std::nullopt, found));
    }
    void Progress(const Exchange& ex, std::int32_t value) {
        std::string b;
        PutI32(b, value);
        // The progress file has the request's name with its last three characters replaced by PRG.
        // The second cut makes the path relative to dir_ for Write.
        std::string prg = ex.request_path().substr(0, ex.request_path().size() - 3) + "PRG";
        Write(prg.substr(dir_.size() + 1), b);
    }
    // Counts the Ticks that report Waiting, up to max. The Tick that ends the exchange is not
    // counted.
    int TicksUntilDone(SearchClient& c, int max = 1000) {
        int n = 0;
        while (n < max && c.Tick() == ExchangeState::Waiting) ++n;
        return n;
    }
    std::string root_, folder_;
};

TEST_F(ExchangeTest, QueryAnsweredBusyAndTimedOut) {
    SearchClient client(root_, "alice", "desk", 7);
    SearchCriteria c;
    c.terms[0].text = "harbour";
    ASSERT_TRUE(client.BeginQuery(c, {}));
    const Exchange& ex = client.exchange();
    const QueryRequest sent = QueryRequest::Parse(Read(ex.request_path()));
    EXPECT_EQ(sent.query, " (harbour) ");
    EXPECT_EQ(sent.client, "alice");
    EXPECT_EQ(sent.options, 16);
    // BeginQuery writes a PRG file of four zero bytes next to the request; once the answer is in,
    // that file is removed.
    EXPECT_EQ(Read(ex.request_path().substr(0, ex.request_path().size() - 3) + "PRG"), std::string(4, '\0'));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client.Tick(), ExchangeState::Waiting);
    Answer(ex, {{1, 0, -1, "/a.jpg"}, {2, 0, -1, "/b.jpg"}}, 2);
    EXPECT_EQ(client.Tick(), ExchangeState::Done);
    EXPECT_EQ(ex.result(), 2);
    EXPECT_EQ(ex.total(), 2);
    EXPECT_EQ(client.current_hit(), ex.hit_path());
    EXPECT_FALSE(Exists(ex.request_path().substr(0, ex.request_path().size() - 3) + "PRG"));

    // Busy: -1000 returned, the shown result and its file stay.
    const std::string first_hit = client.current_hit();
    ASSERT_TRUE(client.BeginQuery(c, {}));
    Write("archive/IM_SEARCH/" + client.exchange().hit_path().substr(folder_.size() + 1), ListBytes({}, -1000, 0));
    EXPECT_EQ(client.Tick(), ExchangeState::Done);
    EXPECT_EQ(client.exchange().result(), kResultBusy);
    EXPECT_EQ(client.current_hit(), first_hit);
    EXPECT_TRUE(Exists(first_hit));

    // No answer: 201 passes, then every file of the exchange is gone.
    ASSERT_TRUE(client.BeginQuery(c, {}));
    const std::string qry = client.exchange().request_path();
    // With no progress reported, the limit is 200 Ticks: 200 report Waiting and the next one fails
    // the exchange.
    EXPECT_EQ(TicksUntilDone(client), 200);
    EXPECT_EQ(client.exchange().state(), ExchangeState::Failed);
    EXPECT_EQ(client.exchange().result(), kResultFailed);
    EXPECT_FALSE(Exists(qry));
    EXPECT_FALSE(Exists(client.exchange().hit_path()));
    EXPECT_EQ(client.current_hit(), first_hit);
    EXPECT_TRUE(Exists(first_hit));
}

TEST_F(ExchangeTest, ProgressExtendsTheWaitAndCancelCleansUp) {
    struct Row {
        std::int32_t progress;
        int limit;
    } rows[] = {{0, 200}, {-1, 600}, {17, 600}};
    for (const Row& row : rows) {
        SearchClient client(root_, "bob", "desk", 9);
        ASSERT_TRUE(client.BeginQueryText(" (x) ", 1, {}));
        Progress(client.exchange(), row.progress);
        int n = 0;
        while (client.Tick() == ExchangeState::Waiting && n < 2000) ++n;
        EXPECT_EQ(client.exchange().limit(), row.limit) << row.progress;
        // n counts Waiting Ticks only, so limit+1 calls are made in all and the last one ends the
        // exchange.
        EXPECT_EQ(n + 1, row.limit + 1) << row.progress;
        EXPECT_EQ(client.exchange().progress(), row.progress);
    }
    SearchClient client(root_, "bob", "desk", 9);
    ASSERT_TRUE(client.BeginQueryText(" (x) ", 1, {}));
    for (int i = 0; i < 50; ++i) client.Tick();
    // After 50 unanswered Ticks, the exchange reports that its status should be shown.
    EXPECT_TRUE(client.exchange().show_status());
    const std::string qry = client.exchange().request_path();
    // Cancel marks the exchange failed and removes both its request file and its hit file.
    client.Cancel();
    EXPECT_EQ(client.exchange().result(), kResultFailed);
    EXPECT_FALSE(Exists(qry));
    EXPECT_FALSE(Exists(client.exchange().hit_path()));
}

TEST_F(ExchangeTest, HitFileCountsOnlyWhenItsRecordsAreWhole) {
    SearchClient client(root_, "carol", "desk", 3);
    ASSERT_TRUE(client.BeginQueryText(" (x) ", 1, {}));
    const Exchange& ex = client.exchange();
    std::string whole = ListBytes({{1, 0, -1, "/a.jpg"}, {2, 0, -1, "/b.jpg"}}, std::nullopt, 2);
    // 132 bytes, then the header alone, then a cut record: all still waiting.
    for (std::size_t cut : {std::size_t(132), std::size_t(408), whole.size() - 2}) {
        Write("archive/IM_SEARCH/" + ex.hit_path().substr(folder_.size() + 1), whole.substr(0, cut));
        EXPECT_EQ(client.Tick(), ExchangeState::Waiting) << cut;
    }
    Write("archive/IM_SEARCH/" + ex.hit_path().substr(folder_.size() + 1), whole);
    EXPECT_EQ(client.Tick(), ExchangeState::Done);
}

TEST_F(ExchangeTest, AutomaticSearchResultSurvivesNewSearches) {
    SearchClient client(root_, "dave", "desk", 5);
    SearchClient::QueryOptions autorun;
    autorun.auto_search = true;
    // A result found with auto_search outlives later results that replace it, as the checks below
    // show.
    ASSERT_TRUE(client.BeginQueryText(" (boats) ", 1, autorun));
    Answer(client.exchange(), {{1, 0, -1, "/boat.jpg"}}, 1);
    ASSERT_EQ(client.Tick(), ExchangeState::Done);
    const std::string auto_result = client.current_hit();

    // A search on that record runs within the automatic result.
    SearchClient::QueryOptions o;
    o.auto_result = auto_result;
    o.shown_count = 1;
    SearchCriteria c;
    c.terms[0].text = "red";
    ASSERT_TRUE(client.BeginQuery(c, o));
    const QueryRequest sent = QueryRequest::Parse(Read(client.exchange().request_path()));
    // within_list is sent as the hit file's name relative to IM_SEARCH, and the request mode gains
    // the kModeWithin bit.
    EXPECT_EQ(sent.within_list, auto_result.substr(folder_.size() + 1));
    EXPECT_EQ(sent.mode & QueryRequest::kModeWithin, QueryRequest::kModeWithin);
    Answer(client.exchange(), {{1, 0, -1, "/boat.jpg"}}, 1);
    ASSERT_EQ(client.Tick(), ExchangeState::Done);
    const std::string second = client.current_hit();
    EXPECT_TRUE(Exists(auto_result));

    // A list too long to search within gets the automatic query appended.
    o.shown_count = 10000;
    o.auto_filter = " (boats) ";
    ASSERT_TRUE(client.BeginQuery(c, o));
    EXPECT_EQ(QueryRequest::Parse(Read(client.exchange().request_path())).query, " (red)  AND ( (boats) )");
    // The superseded hit file stays until the new one is in.
    EXPECT_TRUE(Exists(second));
    Answer(client.exchange(), {{1, 0, -1, "/boat.jpg"}}, 1);
    ASSERT_EQ(client.Tick(), ExchangeState::Done);
    // Once the new answer arrives, the superseded hit file is deleted while the automatic result
    // is kept.
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(Exists(auto_result));
}

// A search that finds nothing deletes its empty answer and keeps the list
// found before as the result; one that adds keeps its answer, the merged list.
TEST_F(ExchangeTest, ASearchThatFindsNothingKeepsTheResultShown) {
    SearchClient client(root_, "dave", "desk", 9);
    SearchCriteria c;
    c.terms[0].text = "boat";
    ASSERT_TRUE(client.BeginQuery(c, {}));
    Answer(client.exchange(), {{1, 0, -1, "/boat.jpg"}}, 1);
    ASSERT_EQ(TicksUntilDone(client), 0);
    const std::string shown = client.current_hit();
    c.terms[0].text = "zeppelin";
    ASSERT_TRUE(client.BeginQuery(c, {}));
    Answer(client.exchange(), {}, 0);
    ASSERT_EQ(client.Tick(), ExchangeState::Done);
    EXPECT_FALSE(Exists(client.exchange().hit_path()));
    EXPECT_EQ(client.current_hit(), shown);
    EXPECT_TRUE(Exists(shown));

    SearchClient::QueryOptions add;
    add.add = true;
    ASSERT_TRUE(client.BeginQuery(c, add));
    // The answer's found count is 0 here, yet with add set the answer still becomes the result and
    // the old shown file is deleted.
    Answer(client.exchange(), {{1, 0, -1, "/boat.jpg"}}, 0);
    ASSERT_EQ(client.Tick(), ExchangeState::Done);
    EXPECT_EQ(client.current_hit(), client.exchange().hit_path());
    EXPECT_FALSE(Exists(shown));
}

TEST_F(ExchangeTest, QuickRequestBusyStatusAndAnswer) {
    // A status file holding the bytes 0, 0, 0, 1 makes BeginQuick finish at once as busy, without
    // any Tick.
    Write("archive/IM_SEARCH/IMSTATUS", std::string("\0\0\0\x01", 4));
    SearchClient client(root_, "erin", "desk", 11);
    QuickSearchText text;
    text.text = "harbour";
    ASSERT_TRUE(client.BeginQuick(text, false, false, 0, 2000, ""));
    EXPECT_EQ(client.exchange().state(), ExchangeState::Done);
    EXPECT_EQ(client.exchange().result(), kResultBusy);

    Write("archive/IM_SEARCH/IMSTATUS", std::string(4, '\0'));
    // Naming a list to search within sends within 1 together with that name; the 2 arrives as
    // sort_order.
    ASSERT_TRUE(client.BeginQuick(text, false, false, 2, 2000, "AUTO.HIT"));
    const std::string req = client.exchange().request_path();
    EXPECT_TRUE(req.ends_with(".REQ"));
    EXPECT_EQ(Read(client.exchange().hit_path()).size(), 1u);  // no stale answer can count
    QuickRequest sent = QuickRequest::Parse(Read(req));
    EXPECT_EQ(sent.text, "harbour");
    EXPECT_EQ(sent.within, 1);
    EXPECT_EQ(sent.within_list, "AUTO.HIT");
    EXPECT_EQ(sent.sort_order, 2);
    Answer(client.exchange(), {{1, 0, -1, "/h.jpg"}}, 1);
    EXPECT_EQ(client.Tick(), ExchangeState::Done);
    EXPECT_EQ(client.exchange().result(), 1);
}

TEST_F(ExchangeTest, ToolSearchesThroughAStandInServer) {
    const std::string server = "python3 " + std::string(KAVIO_SOURCE_DIR) + "/tests/search/stand_in_server.py " + root_;
    const std::string tool = testing::KavioToolPath() + " search " + root_ + " ' (harbour) ' --client tester";
    auto run = [&](const std::string& mode, const std::string& paths) {
        std::thread answer([&] { std::system((server + " " + mode + " " + paths + " >/dev/null 2>&1").c_str()); });
        auto r = testing::RunCommand(tool + " 2>&1");
        answer.join();
        return r;
    };
    auto ok = run("answer", "/pics/a.jpg /pics/b.jpg");
    EXPECT_EQ(ok.status, 0);
    // On an answer, the tool prints the found and total counts, then each path on its own line,
    // and records the query in last-query.txt.
    EXPECT_EQ(ok.out, "2 Images found!  2 Images total!\n/pics/a.jpg\n/pics/b.jpg\n");
    EXPECT_EQ(Read(root_ + "/last-query.txt"), " (harbour) ");
    auto busy = run("busy", "");
    // A busy answer gives exit status 3 and a message containing 'busy'.
    EXPECT_EQ(busy.status, 3);
    EXPECT_NE(busy.out.find("busy"), std::string::npos);
    // Nothing of either exchange is left in the search folder.
    int left = 0;
    // Any entry other than .keep counts as left over from one of the two exchanges.
    for (const auto& e : std::filesystem::directory_iterator(folder_))
        if (e.path().filename() != ".keep") ++left;
    EXPECT_EQ(left, 0);
}

}  // namespace
}  // namespace kavio::search
