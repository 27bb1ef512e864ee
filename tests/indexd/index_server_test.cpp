/*
 * Runs the index server end to end on a volume "photos" of captioned JPEGs, built once with
 * exiftool and copied for each test. Requests are written into IM_SEARCH, the server answers them
 * with AnswerPending, and the .HIT answer lists are read back. Query results are compared with an
 * oracle that works out each query over the captions exiftool reads back from the files.
 * Parameterised tests run the same tables on the embedded Xapian index and on a private PostgreSQL
 * cluster. Other tests cover lists and orders, bad requests, rescans, PDF caption saves, non-JPEG
 * formats, a server killed mid-update, and the server program itself.
 */
#include "indexd/index_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "imaging/tiff_builder.h"
#include "metadata/fixtures.h"
#include "platform/atomic_file.h"
#include "search/index_list.h"
#include "search/search_criteria.h"
#include "indexd/private_postgres.h"
#include "support/run_command.h"

namespace kavio::indexd {
namespace {

namespace fs = std::filesystem;
using kavio::testing::RunCommand;

std::string IndexdPath() { return std::string(KAVIO_BINARY_DIR) + "/src/indexd/kavio-indexd"; }
// Single-quotes a path or argument for the shell commands.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// One fixture picture: where it lies, its size and the caption the test writes.
struct Picture {
    // Also the form in which paths come back from Ask, so expected sets are built from it
    // directly.
    std::string rel;  // below the volume "photos"
    int width, height;
    // Keys are IPTC record 2 dataset numbers as ExiftoolNames maps them: 120 caption, 25 keywords,
    // 90 city, 55 date, 231 history. A multimap lets keywords repeat.
    std::multimap<int, std::string> caption;
};

// Sizes mix landscape, portrait and square, and nocap.jpg has no caption at all, so size and
// caption queries each split the set.
const std::vector<Picture>& Pictures() {
    static const std::vector<Picture> kPictures = {
        {"cars/red_car.jpg",
         60,
         40,
         {{120, "A red car in the old harbour"}, {25, "car"}, {25, "vintage"}, {90, "Hamburg"}, {55, "20230115"}}},
        {"boats/blue-boat.jpg",
         40,
         60,
         {{120, "Blue boat near the harbour wall"}, {25, "boat"}, {90, "Kiel"}, {55, "20240620"}}},
        {"boats/sail_race.jpg",
         80,
         40,
         {{120, "Sailing race, red sails and harbour crowd"}, {25, "sailing"}, {25, "race"}, {90, "Kiel"}}},
        {"city/market.jpg", 50, 50, {{120, "Market day"}, {25, "market"}, {90, "Hamburg"}}},
        {"city/nocap.jpg", 40, 30, {}},
        {"city/old/tram.jpg",
         40,
         32,
         {{120, "Old tram crossing the market square at dusk"}, {25, "tram"}, {90, "Bremen"}, {231, "Print Done"}}},
    };
    return kPictures;
}

// The oracle's own reading of words: ASCII letters and digits, lower-cased.
std::vector<std::string> Words(const std::string& text, bool split_underscore = true) {
    // Starts with one empty word so back() always exists. Each non-word character after a word
    // opens a new empty word, and a trailing empty one is dropped. "Blue boat, near" gives blue,
    // boat, near. By default "red_car" splits into red and car; with split_underscore false it
    // stays red_car.
    std::vector<std::string> out(1);
    for (char ch : text) {
        if (std::isalnum(static_cast<unsigned char>(ch)) || (!split_underscore && ch == '_')) {
            out.back().push_back(char(std::tolower(static_cast<unsigned char>(ch))));
        } else if (!out.back().empty()) {
            out.emplace_back();
        }
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// Datasets 186–188 and 230–232 do not count as plain text, so a search without a field skips them.
// That is why "(print)" finds nothing from dataset 231.
bool IsPlainText(int dataset) { return !(dataset >= 186 && dataset <= 188) && !(dataset >= 230 && dataset <= 232); }

// Oracle predicates over a picture's caption as the test wrote it.
bool Phrase(const Picture& p, const std::string& phrase, int dataset = 0) {
    const auto want = Words(phrase);
    for (const auto& [ds, value] : p.caption) {
        // With a dataset given, only that dataset is looked at; otherwise every plain-text dataset
        // is. Each value is matched on its own, so words from two keywords never form a phrase.
        if (dataset ? ds != dataset : !IsPlainText(ds)) continue;
        const auto w = Words(value);
        // std::search needs the wanted words as a consecutive run, in order.
        if (std::search(w.begin(), w.end(), want.begin(), want.end()) != w.end()) return true;
    }
    return false;
}
bool Prefix(const Picture& p, const std::string& start) {
    for (const auto& [ds, value] : p.caption)
        for (const auto& w : Words(value))
            if (IsPlainText(ds) && w.rfind(start, 0) == 0) return true;
    return false;
}
bool Near(const Picture& p, const std::string& a, const std::string& b, int n) {
    for (const auto& [ds, value] : p.caption) {
        const auto w = Words(value);
        for (std::size_t i = 0; i < w.size(); ++i)
            for (std::size_t j = 0; j < w.size(); ++j)
                if (IsPlainText(ds) && w[i] == a && w[j] == b && std::abs(int(i) - int(j)) <= n) return true;
    }
    return false;
}
bool Glob(const Picture& p, const std::string& pattern, int dataset = 0) {
    for (const auto& [ds, value] : p.caption)
        for (const auto& w : Words(value))
            if ((dataset ? ds == dataset : IsPlainText(ds)) && ::fnmatch(pattern.c_str(), w.c_str(), 0) == 0)
                return true;
    return false;
}
bool WordBetween(const Picture& p, int dataset, const std::string& lo, const std::string& hi) {
    for (const auto& [ds, value] : p.caption)
        for (const auto& w : Words(value))
            if (ds == dataset && w >= lo && w <= hi) return true;
    return false;
}
bool NameHas(const Picture& p, const std::string& word) {
    // Only the file name is split, extension included: "blue-boat.jpg" gives blue, boat and jpg.
    const auto w = Words(fs::path(p.rel).filename().string());
    return std::find(w.begin(), w.end(), word) != w.end();
}
std::vector<std::string> Folders(const Picture& p) {
    std::vector<std::string> out;
    // Each folder below the volume, outermost first: "city/old/tram.jpg" gives city, old.
    for (const auto& part : fs::path(p.rel).parent_path()) out.push_back(part.string());
    return out;
}
bool NoCaption(const Picture& p) { return p.caption.find(120) == p.caption.end(); }
bool SmallCaption(const Picture& p) {
    auto it = p.caption.find(120);
    return it != p.caption.end() && it->second.size() < kSmallCaption;
}
std::string CaptionDate(const Picture& p) {
    // A picture without a date gives the empty string, which sorts below any date, so date ranges
    // exclude it.
    auto it = p.caption.find(55);
    return it == p.caption.end() ? std::string() : it->second;
}

// The captions are written by exiftool under these names, and the oracle
// reads them back from `exiftool -j`, so the index is checked against a
// reading of the files that is not our own.
const std::map<int, std::string>& ExiftoolNames() {
    static const std::map<int, std::string> kNames = {
        {25, "Keywords"}, {55, "DateCreated"}, {90, "City"}, {120, "Caption-Abstract"}, {231, "DocumentHistory"}};
    return kNames;
}

// exiftool takes and gives IPTC dates as YYYY:MM:DD; the caption holds CCYYMMDD.
std::string ExiftoolValue(int dataset, const std::string& value) {
    // "20230115" becomes "2023:01:15".
    if (dataset == 55 && value.size() == 8)
        return value.substr(0, 4) + ":" + value.substr(4, 2) + ":" + value.substr(6);
    return value;
}

// Just enough JSON for exiftool's -j output: an array of flat objects whose
// values are strings, numbers or arrays of strings.
class ExiftoolJson {
public:
    using Object = std::map<std::string, std::vector<std::string>>;
    // Keeps a reference to text, so text must outlive the parser.
    explicit ExiftoolJson(const std::string& text) : s_(text) {}

    // Commas are eaten where they may appear and never demanded. Each key maps to a list, so a
    // scalar and an array read the same way. Parsing fails when a key is not a string, a value is
    // empty, or the closing ']' is missing.
    bool Parse(std::vector<Object>& out) {
        if (!Eat('[')) return false;
        while (Eat('{')) {
            Object object;
            while (!Eat('}')) {
                std::string key;
                if (!String(key) || !Eat(':')) return false;
                auto& values = object[key];
                if (Eat('[')) {
                    while (!Eat(']')) {
                        values.emplace_back();
                        if (!Scalar(values.back())) return false;
                        Eat(',');
                    }
                } else {
                    values.emplace_back();
                    if (!Scalar(values.back())) return false;
                }
                Eat(',');
            }
            out.push_back(std::move(object));
            Eat(',');
        }
        return Eat(']');
    }

private:
    void Space() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool Eat(char ch) {
        Space();
        if (i_ < s_.size() && s_[i_] == ch) return ++i_, true;
        return false;
    }
    bool Scalar(std::string& out) {
        Space();
        if (i_ < s_.size() && s_[i_] == '"') return String(out);
        // Bare scalars (numbers, true, false, null) are taken as their text, made of letters,
        // digits, '.' and '-'.
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == '-'))
            out.push_back(s_[i_++]);
        return !out.empty();
    }
    bool String(std::string& out) {
        if (!Eat('"')) return false;
        while (i_ < s_.size() && s_[i_] != '"') {
            // A backslash keeps the next character as it is, which covers \" and \\.
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;  // the fixture's texts need no \u escapes
            out.push_back(s_[i_++]);
        }
        // Fails when the text ends before the closing quote.
        return i_ < s_.size() && s_[i_++] == '"';
    }
    const std::string& s_;
    std::size_t i_ = 0;
};

// The fixture as exiftool reads it back: sizes and captions of every picture.
std::vector<Picture>& OraclePictures() {
    // Filled by ReadOracleFromExiftool and read by Expected; it stays empty if the suite setup
    // fails.
    static std::vector<Picture> pictures;
    return pictures;
}

class IndexServerTest : public ::testing::Test {
protected:
    // Built once for the suite. Each test's SetUp copies it, so tests can change files freely.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/kvtest-indexd-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        fixture_ = tmpl;
        for (const Picture& p : Pictures()) {
            const std::string path = fixture_ + "/photos/" + p.rel;
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << kavio::testing::EncodeJpeg(p.width, p.height);
            if (!p.caption.empty()) {
                std::string cmd = "exiftool -q -overwrite_original";
                for (const auto& [ds, value] : p.caption)
                    cmd += " " + Quote("-IPTC:" + ExiftoolNames().at(ds) + "=" + ExiftoolValue(ds, value));
                ASSERT_EQ(RunCommand(cmd + " " + Quote(path)).status, 0) << cmd;
            }
        }
        ReadOracleFromExiftool();
    }
    static void ReadOracleFromExiftool() {
        // Running from inside photos makes SourceFile come out as the same relative path as
        // Picture::rel.
        std::string cmd = "cd " + Quote(fixture_ + "/photos") + " && exiftool -j -q -ImageWidth -ImageHeight";
        for (const auto& [ds, name] : ExiftoolNames()) cmd += " -IPTC:" + name;
        for (const Picture& p : Pictures()) cmd += " " + Quote(p.rel);
        const auto result = RunCommand(cmd);
        ASSERT_EQ(result.status, 0) << cmd;
        std::vector<ExiftoolJson::Object> objects;
        ASSERT_TRUE(ExiftoolJson(result.out).Parse(objects)) << result.out;
        ASSERT_EQ(objects.size(), Pictures().size());
        OraclePictures().clear();
        for (const auto& object : objects) {
            Picture p;
            p.rel = object.at("SourceFile").at(0);
            p.width = std::stoi(object.at("ImageWidth").at(0));
            p.height = std::stoi(object.at("ImageHeight").at(0));
            for (const auto& [ds, name] : ExiftoolNames()) {
                auto found = object.find(name);
                if (found == object.end()) continue;
                // Each element of a list becomes its own multimap entry, in the order exiftool
                // gave.
                for (std::string value : found->second) {
                    // Removes the colons exiftool puts in, going back to CCYYMMDD.
                    if (ds == 55) value.erase(std::remove(value.begin(), value.end(), ':'), value.end());
                    p.caption.emplace(ds, value);
                }
            }
            OraclePictures().push_back(std::move(p));
        }
        // A fixture that exiftool did not write as meant would make the oracle
        // agree with a wrong index; each picture must read back as the table says.
        for (const Picture& want : Pictures()) {
            auto got = std::find_if(OraclePictures().begin(), OraclePictures().end(),
                                    [&](const Picture& p) { return p.rel == want.rel; });
            ASSERT_NE(got, OraclePictures().end()) << want.rel;
            EXPECT_EQ(got->width, want.width) << want.rel;
            EXPECT_EQ(got->height, want.height) << want.rel;
            // Multimap equality also compares the order of equal keys, so keywords must come back
            // in the order they were written.
            EXPECT_EQ(got->caption, want.caption) << want.rel;
        }
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing when removal fails.
        fs::remove_all(fixture_, ec);
    }
    void SetUp() override {
        char tmpl[] = "/tmp/kvtest-indexd-root-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::copy(fixture_, root_, fs::copy_options::recursive);
        // Distinct times, newer in table order, so the time order is known.
        time_t mtime = 1700000000;
        for (const Picture& p : Pictures()) {
            mtime += 3600;
            // Access and modification times are both set to mtime.
            struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
            ASSERT_EQ(::utimes((root_ + "/photos/" + p.rel).c_str(), times), 0);
        }
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Built on first use: Open, a full Scan, then WriteLists. Later calls reuse the same server.
    // The engine choice must be made before Open.
    IndexServer& Server() {
        if (!server_) {
            server_ = std::make_unique<IndexServer>(root_);
            if (!postgres_.empty()) server_->UsePostgres(postgres_);
            std::string error;
            EXPECT_TRUE(server_->Open(&error)) << error;
            ScanReport report;
            EXPECT_TRUE(server_->Scan(report, &error)) << error;
            EXPECT_TRUE(server_->WriteLists(&error)) << error;
        }
        return *server_;
    }
    // IM_SEARCH is the folder through which requests go in and answers come out.
    std::string Search(const std::string& name) { return root_ + "/IM_SEARCH/" + name; }
    void Put(const std::string& path, const std::string& bytes) {
        Server();  // creates IM_SEARCH
        ASSERT_TRUE(platform::ReplaceFileContents(path, bytes, {}));
    }
    search::QueryRequest Request(const std::string& query, int order = 1, std::int32_t options = 0,
                                 std::int32_t fuzziness = 0) {
        search::QueryRequest r;
        r.query = query;
        r.order = order;
        // kOptionGenerated is always set, whatever options the test adds.
        r.options = search::kOptionGenerated | options;
        r.fuzziness = fuzziness;
        r.client = "test";
        return r;
    }
    // Sends a request and returns the answer's paths below the volume in file order.
    std::vector<std::string> Ask(const search::QueryRequest& r, const std::string& base = "KVtest 1") {
        // The .QRY is answered with a .HIT of the same base name, and exactly one pending request
        // must be answered.
        Put(Search(base + ".QRY"), r.Serialise());
        EXPECT_EQ(Server().AnswerPending(), 1);
        search::PathList hits;
        std::string error;
        EXPECT_TRUE(hits.Load(Search(base + ".HIT"), &error)) << r.query << ": " << error;
        std::vector<std::string> out;
        // Each stored path starts with a two-digit volume number ("00"), which is cut off here.
        for (const auto& item : hits.items()) out.push_back(item.Path().substr(2));  // the volume number
        // The answer is removed so the same base name can be asked again. A .HIT left in place
        // makes a rewritten .QRY count as already answered (see AQueryWrittenAgainIsAnsweredOnce).
        fs::remove(Search(base + ".HIT"));
        fs::remove(Search(base + ".PRG"));
        return out;
    }
    // The answer code is the first four bytes of the .HIT, little-endian, so bytes 01 00 00 00
    // give 1. A file too short for that fails the expectation and gives 0.
    std::int32_t AnswerCode(const std::string& base) {
        std::string bytes;
        platform::ReadWholeFile(Search(base + ".HIT"), bytes);
        EXPECT_GE(bytes.size(), search::kListHeaderSize) << base;
        if (bytes.size() < 4) return 0;
        return std::int32_t(std::uint32_t(static_cast<unsigned char>(bytes[0])) |
                            std::uint32_t(static_cast<unsigned char>(bytes[1])) << 8 |
                            std::uint32_t(static_cast<unsigned char>(bytes[2])) << 16 |
                            std::uint32_t(static_cast<unsigned char>(bytes[3])) << 24);
    }

    static std::string fixture_;
    std::string root_;
    std::string postgres_;  // the engine's connection string; empty for Xapian
    std::unique_ptr<IndexServer> server_;
};

std::string IndexServerTest::fixture_;

// The query tables run against both engines: the embedded Xapian database and
// a database of a private PostgreSQL cluster, started once for all tests.
class EngineTest : public IndexServerTest, public ::testing::WithParamInterface<std::string> {
protected:
    // The "xapian" parameter stops here, leaving postgres_ empty.
    void SetUp() override {
        IndexServerTest::SetUp();
        if (GetParam() != "postgres") return;
        // A function-local static starts the cluster on the first postgres test and keeps it until
        // the program exits.
        static kavio::testing::PrivateCluster cluster;
        if (cluster.missing()) GTEST_SKIP() << cluster.why();
        ASSERT_TRUE(cluster.running()) << cluster.why();
        // Each test gets a new database (archive1, archive2, …), so no test sees another's index.
        static int databases = 0;
        const std::string name = "archive" + std::to_string(++databases);
        ASSERT_TRUE(cluster.CreateDatabase(name));
        postgres_ = cluster.ConnInfo(name);
    }
};

// The name generator makes test names end in /xapian or /postgres.
INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::Values("xapian", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Judges against the pictures as exiftool read them back, not against the table.
std::set<std::string> Expected(const std::function<bool(const Picture&)>& oracle) {
    std::set<std::string> out;
    for (const Picture& p : OraclePictures())
        if (oracle(p)) out.insert(p.rel);
    return out;
}

TEST_P(EngineTest, QueryHitsEqualTheOracle) {
    using P = const Picture&;
    auto folder_is = [](P p, const std::string& f) {
        auto fo = Folders(p);
        return std::find(fo.begin(), fo.end(), f) != fo.end();
    };
    const std::vector<std::pair<std::string, std::function<bool(P)>>> kQueries = {
        {" (harbour) ", [](P p) { return Phrase(p, "harbour"); }},
        {" (HARBOUR) ", [](P p) { return Phrase(p, "harbour"); }},
        {" (old harbour) ", [](P p) { return Phrase(p, "old harbour"); }},
        {" (harbour)  AND NOT  (boat) ", [](P p) { return Phrase(p, "harbour") && !Phrase(p, "boat"); }},
        // Left to right: the restriction applies to both sides of the OR.
        {" (kiel)  OR  (hamburg)  AND (FQYFT contains (LANDSCAPE))",
         [](P p) { return (Phrase(p, "kiel") || Phrase(p, "hamburg")) && p.width >= p.height; }},
        {" (kiel)  OR  (hamburg)  AND (FQYPW contains (50~~100))",
         [](P p) { return (Phrase(p, "kiel") || Phrase(p, "hamburg")) && p.width >= 50 && p.width <= 100; }},
        {" (IPTC025 contains (car)) ", [](P p) { return Phrase(p, "car", 25); }},
        {" (IPTC090 contains (kiel))  OR  (IPTC025 contains (tram)) ",
         [](P p) { return Phrase(p, "kiel", 90) || Phrase(p, "tram", 25); }},
        {" (red W/3 car) ", [](P p) { return Near(p, "red", "car", 3); }},
        {" (red W/5 harbour) ", [](P p) { return Near(p, "red", "harbour", 5); }},
        {" (red W/2 harbour) ", [](P p) { return Near(p, "red", "harbour", 2); }},
        {" (harb*) ", [](P p) { return Prefix(p, "harb"); }},
        {" (FQYFN contains (car)) ", [](P p) { return NameHas(p, "car"); }},
        {" (FQYFLN contains (old)) ", [](P p) { return Folders(p).back() == "old"; }},
        {" (FQYFP contains (city)) ", [&](P p) { return folder_is(p, "city"); }},
        {" (xnocap) ", [](P p) { return NoCaption(p); }},
        {" (xnocap OR xsmallcap) ", [](P p) { return NoCaption(p) || SmallCaption(p); }},
        {" NOT (xnocap OR xsmallcap) ", [](P p) { return !NoCaption(p) && !SmallCaption(p); }},
        {" (FQYPW contains (50~~100))", [](P p) { return p.width >= 50 && p.width <= 100; }},
        {" (FQYPH contains (50~~40))", [](P p) { return p.height >= 40 && p.height <= 50; }},
        {" (FQYID contains (20240101~~20241231))",
         [](P p) { return CaptionDate(p) >= "20240101" && CaptionDate(p) <= "20241231"; }},
        {" (FQYFT contains (PORTRAIT))", [](P p) { return p.height > p.width; }},
        {" (FQYFT contains (JPEG))  AND (FQYIC contains (RGB))", [](P) { return true; }},
        {"(sail* OR tram) AND NOT (kiel)",
         [](P p) { return (Prefix(p, "sail") || Phrase(p, "tram")) && !Phrase(p, "kiel"); }},
        {" (market)  AND  (FQYFP contains (old)) ", [&](P p) { return Phrase(p, "market") && folder_is(p, "old"); }},
        // History notes are searched in their own field only.
        {" (IPTC231 contains (Print AND Done))", [](P p) { return Phrase(p, "print", 231) && Phrase(p, "done", 231); }},
        {" (print) ", [](P p) { return Phrase(p, "print"); }},
        {" (sailing race) ", [](P p) { return Phrase(p, "sailing race"); }},
        // Repeated values of a dataset never join into one phrase.
        {" (race sailing) ", [](P p) { return Phrase(p, "race sailing"); }},
        {" (IPTC120 contains (old)) ", [](P p) { return Phrase(p, "old", 120); }},
        {" (IPTC025 contains (sail*)) ", [](P p) { return Glob(p, "sail*", 25); }},
        {" (h?rbour) ", [](P p) { return Glob(p, "h?rbour"); }},
        {" (ha*ur) ", [](P p) { return Glob(p, "ha*ur"); }},
        {" (*ar*) AND NOT (car) ", [](P p) { return Glob(p, "*ar*") && !Phrase(p, "car"); }},
        {" (old h*r) ", [](P p) { return Phrase(p, "old harbour"); }},
        {" (IPTC090 contains (hamburg~~kiel))", [](P p) { return WordBetween(p, 90, "hamburg", "kiel"); }},
        {" (IPTC090 contains (KIEL~~bremen))", [](P p) { return WordBetween(p, 90, "bremen", "kiel"); }},
        {" (FQYID contains (20230115))", [](P p) { return CaptionDate(p) == "20230115"; }},
        {" (FQYFD contains (0~~%%INSDATE))", [](P) { return true; }},
        {" (FQYFD contains (%%INSDATE-30~~99999999))", [](P) { return false; }},  // the fixture's files are from 2023
        {" (FQYFS contains (0~~100000))", [](P) { return true; }},
        {" (FQYIS contains (0~~5))", [](P p) { return p.width * p.height * 3 / 1024 <= 5; }},
        {" (FQYOL contains (ONLINE))", [](P) { return true; }},
        {" (FQYFN contains (red car)) ", [](P p) { return NameHas(p, "red") && NameHas(p, "car"); }},
        {" (FQYFP contains (c*)) ", [&](P p) { return folder_is(p, "cars") || folder_is(p, "city"); }},
        {" NOT (harbour) AND (kiel) ", [](P p) { return !Phrase(p, "harbour") && Phrase(p, "kiel"); }},
        {" (red) OR (blue) AND NOT (FQYFT contains (PORTRAIT))",
         [](P p) { return (Phrase(p, "red") || Phrase(p, "blue")) && p.height <= p.width; }},
        {" (market W/6 dusk) ", [](P p) { return Near(p, "market", "dusk", 6); }},
    };
    // Every query reuses the base name "KVtest 1"; Ask clears each answer before the next is
    // asked.
    for (const auto& [query, oracle] : kQueries) {
        auto got = Ask(Request(query));
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), Expected(oracle)) << query;
    }
}

// Stems, sounds, edit distances and synonyms have no simple oracle: the
// expected pictures are written out by hand.
TEST_P(EngineTest, SearchOptionsWidenWordsAsTheTableSays) {
    // Each line is a comma-separated group of equivalents, and "#" starts a comment. "sailing
    // race" shows that a phrase can be a synonym.
    Put(root_ + "/IM_CLIENT/SYNONYMS.TXT", "# ours\ntram, streetcar\nship, sailing race\n");
    const std::string car = "cars/red_car.jpg", boat = "boats/blue-boat.jpg", race = "boats/sail_race.jpg",
                      market = "city/market.jpg", tram = "city/old/tram.jpg";
    using search::kOptionPhonic, search::kOptionStemming, search::kOptionSynonyms;
    struct Case {
        const char* query;
        std::int32_t options, fuzziness;
        std::set<std::string> want;
    };
    // Each row is a query, its option bits, its fuzziness level and the expected pictures.
    const Case kCases[] = {
        {" (boats) ", 0, 0, {}},
        {" (boats) ", kOptionStemming, 0, {boat}},
        {" (sails) ", kOptionStemming, 0, {race}},  // "sails", "sailing" and "sail" share a stem
        {" (IPTC025 contains (sails)) ", kOptionStemming, 0, {race}},
        // "race" is its own stem: the caption holds only its exact word.
        {" (races) ", kOptionStemming, 0, {race}},
        {" (IPTC025 contains (races)) ", kOptionStemming, 0, {race}},
        {" (IPTC090 contains (sails)) ", kOptionStemming, 0, {}},
        {" (crossed) ", kOptionStemming, 0, {tram}},
        {" (harber) ", 0, 0, {}},
        {" (harber) ", kOptionPhonic, 0, {car, boat, race}},
        {" (kyle) ", kOptionPhonic, 0, {boat, race}},
        {" (IPTC120 contains (hamburk)) ", kOptionPhonic, 0, {}},  // the city is in its own dataset
        {" (IPTC090 contains (hamburk)) ", kOptionPhonic, 0, {car, market}},
        {" (harbor) ", 0, 1, {car, boat, race}},
        {" (markt) ", 0, 1, {market, tram}},
        {" (trem) ", 0, 1, {}},  // four letters are not enough at the low level
        {" (trem) ", 0, 2, {tram}},
        {" (habrour) ", 0, 2, {}},  // a swap is two edits
        {" (habrour) ", 0, 3, {car, boat, race}},
        {" (old harbor) ", 0, 1, {car}},  // fuzzy words still form a phrase
        {" (streetcar) ", 0, 0, {}},
        {" (streetcar) ", kOptionSynonyms, 0, {tram}},
        {" (ship) ", kOptionSynonyms, 0, {race}},  // a phrase as a synonym
        {" (boats) AND (harbour) ", kOptionStemming | kOptionPhonic, 0, {boat}},
    };
    for (const Case& c : kCases) {
        auto got = Ask(Request(c.query, 1, c.options, c.fuzziness));
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.want)
            << c.query << " options " << c.options << " fuzziness " << c.fuzziness;
    }
    // The ranked order honours the options too.
    auto ranked = Ask(Request("boats", 3, kOptionStemming));
    EXPECT_EQ(ranked, std::vector<std::string>{boat});
}

TEST_P(EngineTest, ListsAndOrdersFollowTimeAndName) {
    Server();
    search::PathList timelist, charlist;
    // Both lists are written by WriteLists under IM_DATA/IM_LISTS.
    ASSERT_TRUE(timelist.Load(root_ + "/IM_DATA/IM_LISTS/TIMELIST"));
    ASSERT_TRUE(charlist.Load(root_ + "/IM_DATA/IM_LISTS/CHARLIST"));
    ASSERT_EQ(timelist.size(), Pictures().size());
    // The fixture's pictures grow newer in table order.
    for (std::size_t i = 0; i < Pictures().size(); ++i)
        EXPECT_EQ(timelist.Get(i), "00" + Pictures()[Pictures().size() - 1 - i].rel);
    std::vector<std::string> names;
    // CHARLIST is checked for sort order by file name alone, not by full path.
    for (std::size_t i = 0; i < charlist.size(); ++i) names.push_back(fs::path(charlist.Get(i)).filename().string());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_TRUE(fs::exists(root_ + "/IM_DATA/IM_LISTS/MACVOLLIST"));
    std::string info;
    platform::ReadWholeFile(root_ + "/IM_CLIENT/INDEXINFO.INI", info);
    // The count of all six fixture pictures, read from the ini file given to clients.
    EXPECT_NE(info.find("TOTALFILES=6"), std::string::npos) << info;
    // Order 1 is newest first: sail_race (row 3) comes before blue-boat (row 2), which comes
    // before red_car (row 1).
    EXPECT_EQ(Ask(Request(" (harbour) ", 1)),
              (std::vector<std::string>{"boats/sail_race.jpg", "boats/blue-boat.jpg", "cars/red_car.jpg"}));
    // Order 2 is by name: blue-boat, red_car, sail_race.
    EXPECT_EQ(Ask(Request(" (harbour) ", 2)),
              (std::vector<std::string>{"boats/blue-boat.jpg", "cars/red_car.jpg", "boats/sail_race.jpg"}));
    // Ranked: every word optional, the best match first.
    auto ranked = Ask(Request("red harbour car", 3));
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(ranked.front(), "cars/red_car.jpg");
}

TEST_P(EngineTest, WithinAndAddCombineWithEarlierResults) {
    Server();
    search::PathList earlier;
    // Entries carry the volume prefix, as the server's own lists do.
    ASSERT_TRUE(earlier.Add("00cars/red_car.jpg", 0, 0));
    ASSERT_TRUE(earlier.Add("00city/market.jpg", 0, 0));
    // The earlier result is found through within_list or add_list by its name in IM_SEARCH.
    ASSERT_TRUE(earlier.Save(Search("KVtest 0.HIT")));
    auto within = Request(" (harbour) ");
    within.mode = search::QueryRequest::kModeWithin;
    within.within_list = "KVtest 0.HIT";
    // Within keeps only harbour hits that are also in the earlier list: red_car, but not market,
    // which has no harbour.
    EXPECT_EQ(Ask(within), (std::vector<std::string>{"cars/red_car.jpg"}));
    auto add = Request(" (kiel) ", 2);
    add.mode = search::QueryRequest::kModeAdd;
    add.add_list = "KVtest 0.HIT";
    // Add joins the kiel hits (blue-boat, sail_race) to both earlier entries.
    auto added = Ask(add);
    EXPECT_EQ(
        std::set<std::string>(added.begin(), added.end()),
        (std::set<std::string>{"cars/red_car.jpg", "city/market.jpg", "boats/blue-boat.jpg", "boats/sail_race.jpg"}));
}

TEST_F(IndexServerTest, BadRequestsGetAWholeErrorAnswerAndNothingElse) {
    Server();
    // Lists every file outside IM_SEARCH, to show that bad requests change nothing else.
    auto listing = [this] {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (e.path().string().find("/IM_SEARCH/") == std::string::npos) out.insert(e.path().string());
        return out;
    };
    const auto before = listing();
    auto old_version = Request(" (harbour) ");
    old_version.version = 3;
    auto escape = Request(" (harbour) ");
    escape.mode = search::QueryRequest::kModeWithin;
    // A relative path climbing out of IM_SEARCH; escape_add below tries an absolute path instead.
    escape.within_list = "../IM_DATA/IM_LISTS/TIMELIST";
    auto escape_add = Request(" (harbour) ");
    escape_add.mode = search::QueryRequest::kModeAdd;
    escape_add.add_list = "/etc/passwd";
    const std::vector<std::tuple<std::string, std::string, std::int32_t>> kCases = {
        {"KVbad 1.QRY", old_version.Serialise(), kAnswerBadRequest},
        {"KVbad 2.QRY", escape.Serialise(), kAnswerBadList},
        {"KVbad 3.QRY", escape_add.Serialise(), kAnswerBadList},
        {"KVbad 4.QRY", Request(" (harbour ").Serialise(), kAnswerBadQuery},
        {"KVbad 5.QRY", Request(" (FQYFD contains (%%INSDATE-x~~9)) ").Serialise(), kAnswerBadQuery},
        {"KVbad 6.QRY", Request("x").Serialise() + "trailing", kAnswerBadRequest},
        {"KVbad 7.QRY", Request(" (missing) ").Serialise(), 0},
    };
    for (const auto& [name, bytes, code] : kCases) Put(Search(name), bytes);
    // A short request only counts as broken once it has had time to be finished.
    Put(Search("KVbad 8.REQ"), std::string(100, 'x'));
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(Search("KVbad 8.REQ"), old);
    Put(Search("KVbad 9.REQ"), std::string(100, 'x'));
    // Seven .QRY cases plus the stale .REQ; the fresh .REQ is not counted.
    EXPECT_EQ(Server().AnswerPending(), int(kCases.size()) + 1);
    for (const auto& [name, bytes, code] : kCases) {
        // Cuts off ".QRY" to get the base name.
        const std::string base = name.substr(0, name.size() - 4);
        EXPECT_EQ(AnswerCode(base), code) << name;
        EXPECT_FALSE(fs::exists(Search(name))) << name;
    }
    EXPECT_EQ(AnswerCode("KVbad 8"), kAnswerBadRequest);
    EXPECT_TRUE(fs::exists(Search("KVbad 9.REQ")));
    EXPECT_FALSE(fs::exists(Search("KVbad 9.HIT")));
    EXPECT_EQ(listing(), before);
}

TEST_F(IndexServerTest, AQueryWrittenAgainIsAnsweredOnce) {
    const std::string qry = Request(" (harbour) ").Serialise();
    Put(Search("KVtest 2.QRY"), qry);
    // The .HIT is kept this time, unlike in Ask.
    ASSERT_EQ(Server().AnswerPending(), 1);
    std::string first;
    platform::ReadWholeFile(Search("KVtest 2.HIT"), first);
    Put(Search("KVtest 2.QRY"), qry);  // the client's rewrite raced the answer
    // An existing .HIT means the request was already answered: the new .QRY is removed and the
    // answer is left byte for byte as it was.
    EXPECT_EQ(Server().AnswerPending(), 0);
    EXPECT_FALSE(fs::exists(Search("KVtest 2.QRY")));
    std::string second;
    platform::ReadWholeFile(Search("KVtest 2.HIT"), second);
    EXPECT_EQ(first, second);
}

TEST_F(IndexServerTest, QuickRequestsSearchWordStartsAndPaths) {
    Server();
    search::QuickRequest q;
    q.text = "harb";
    q.client = "test";
    // For quick requests a .HIT already present does not block the answer, unlike for .QRY.
    Put(Search("KVquick 1.HIT"), "x");  // the client's placeholder
    Put(Search("KVquick 1.REQ"), q.Serialise());
    ASSERT_EQ(Server().AnswerPending(), 1);
    search::PathList hits;
    ASSERT_TRUE(hits.Load(Search("KVquick 1.HIT")));
    // Only the count is compared, against the prefix oracle.
    EXPECT_EQ(hits.size(), Expected([](const Picture& p) { return Prefix(p, "harb"); }).size());
    q.text = "city";
    q.field_bits = search::QuickSearchText::kFieldPath;
    Put(Search("KVquick 2.REQ"), q.Serialise());
    ASSERT_EQ(Server().AnswerPending(), 1);
    ASSERT_TRUE(hits.Load(Search("KVquick 2.HIT")));
    // Three pictures lie under city: market, nocap and tram.
    EXPECT_EQ(hits.size(), 3u);
}

TEST_P(EngineTest, RescanFollowsCaptionSavesAndRemovals) {
    Server();
    const std::string tram = root_ + "/photos/city/old/tram.jpg";
    const auto mtime = fs::last_write_time(tram);
    // A caption save that puts the modification time back is still seen.
    ASSERT_EQ(RunCommand(kavio::testing::KavioToolPath() + " caption set " + Quote(tram) + " '2:25=funicular'").status,
              0);
    fs::last_write_time(tram, mtime);
    fs::remove(root_ + "/photos/boats/blue-boat.jpg");
    ScanReport report;
    std::string error;
    ASSERT_TRUE(Server().Scan(report, &error)) << error;
    ASSERT_TRUE(Server().WriteLists(&error)) << error;
    // One picture re-indexed (tram) and one removed (blue-boat), though tram's time was put back.
    EXPECT_EQ(report.indexed, 1);
    EXPECT_EQ(report.removed, 1);
    EXPECT_EQ(Ask(Request(" (funicular) ")), (std::vector<std::string>{"city/old/tram.jpg"}));
    EXPECT_EQ(Ask(Request(" (boat) ")), std::vector<std::string>{});
    search::PathList timelist;
    ASSERT_TRUE(timelist.Load(root_ + "/IM_DATA/IM_LISTS/TIMELIST"));
    EXPECT_EQ(timelist.size(), Pictures().size() - 1);
}

// A one-page PDF with a correct cross-reference table.
std::string MinimalPdf() {
    // Catalog, page tree and one page, numbered 1 to 3 in this order.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Byte offset of each object, needed by the cross-reference table.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the free head with generation 65535, so the count is objects + 1 = 4.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char line[32];
        // Each entry is 20 bytes: a 10-digit offset, a space, a 5-digit generation, a space, 'n',
        // a space and a newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    platform::ReadWholeFile(path, bytes);
    return bytes;
}

TEST_P(EngineTest, PdfDocumentsAreIndexedAndTakeSavedTextAsXmp) {
    const std::string report = root_ + "/photos/docs/report.pdf", other = root_ + "/photos/docs/other.pdf";
    fs::create_directories(root_ + "/photos/docs");
    ASSERT_TRUE(platform::ReplaceFileContents(report, MinimalPdf(), {}));
    ASSERT_TRUE(platform::ReplaceFileContents(other, MinimalPdf(), {}));
    // Without a caption a PDF is found by its name and type.
    EXPECT_EQ(Ask(Request(" (FQYFN contains (report)) ")), std::vector<std::string>{"docs/report.pdf"});
    auto pdfs = Ask(Request(" (FQYFT contains (PDF))  AND  (xnocap) "));
    EXPECT_EQ(std::set<std::string>(pdfs.begin(), pdfs.end()),
              (std::set<std::string>{"docs/report.pdf", "docs/other.pdf"}));

    const auto mtime = fs::last_write_time(report);
    const std::string other_bytes = ReadAll(other);
    using kavio::testing::Dataset;
    // The record version dataset comes first. The caption holds '&' and '<', and there are two
    // keywords, which exiftool prints with -s3 as the list "finance, ships".
    const std::string stream = Dataset(2, 0, std::string("\0\2", 2)) + Dataset(2, 120, "Harbour report & <accounts>") +
                               Dataset(2, 25, "finance") + Dataset(2, 25, "ships") + Dataset(2, 55, "20240301");
    // TEXTFILENAME names this file in IM_SEARCH.
    Put(Search("KV  1234 1.ipt"), stream);
    // The client names the document by its own path to the share.
    Put(Search("KV  1234 1.PRF"),
        "[PRF]\r\nPROCESSTYPE=PRF_SAVETEXT\r\nSAVEFILENAME=P:\\desk\\photos\\docs\\"
        "report.pdf\r\nTEXTFILENAME=KV  1234 1.ipt\r\n");
    Server().AnswerPending();
    EXPECT_FALSE(fs::exists(Search("KV  1234 1.PRF")));
    EXPECT_FALSE(fs::exists(Search("KV  1234 1.ipt")));
    // Writing the XMP keeps report.pdf's modification time and leaves the other PDF untouched.
    EXPECT_EQ(fs::last_write_time(report), mtime);
    EXPECT_EQ(ReadAll(other), other_bytes);
    // Another reader sees the caption in the document's XMP.
    const auto exif = RunCommand("exiftool -s3 -XMP-dc:Description -XMP-dc:Subject " + Quote(report));
    EXPECT_EQ(exif.out, "Harbour report & <accounts>\nfinance, ships\n");
    // And the index has it at once.
    EXPECT_EQ(Ask(Request(" (finance) ")), std::vector<std::string>{"docs/report.pdf"});
    EXPECT_EQ(Ask(Request(" (IPTC120 contains (accounts)) ")), std::vector<std::string>{"docs/report.pdf"});
    EXPECT_EQ(Ask(Request(" (FQYID contains (20240301)) ")), std::vector<std::string>{"docs/report.pdf"});
}

TEST_F(IndexServerTest, SaveTextRequestsThatNameNoIndexedPdfAreRefused) {
    fs::create_directories(root_ + "/photos/docs");
    const std::string report = root_ + "/photos/docs/report.pdf", broken = root_ + "/photos/docs/broken.pdf";
    ASSERT_TRUE(platform::ReplaceFileContents(report, MinimalPdf(), {}));
    ASSERT_TRUE(platform::ReplaceFileContents(broken, "%PDF-1.4 not really", {}));
    ASSERT_TRUE(platform::ReplaceFileContents(root_ + "/outside.pdf", MinimalPdf(), {}));
    Server();
    const std::string stream = kavio::testing::Dataset(2, 120, "Should not land anywhere");
    struct Case {
        const char* why;
        std::string process, save, text;
    };
    // Each row gives a reason the request must be refused, along with the request's fields.
    const Case kCases[] = {
        {"not indexed", "PRF_SAVETEXT", "/elsewhere/outside.pdf", "t.ipt"},
        {"outside the archive's volumes", "PRF_SAVETEXT", root_ + "/outside.pdf", "t.ipt"},
        {"a picture, not a PDF", "PRF_SAVETEXT", "P:/desk/photos/cars/red_car.jpg", "t.ipt"},
        {"no folder boundary", "PRF_SAVETEXT", "/share/myphotos/docs/report.pdf", "t.ipt"},
        {"text outside IM_SEARCH", "PRF_SAVETEXT", "/share/photos/docs/report.pdf", "../t.ipt"},
        {"unknown process", "PRF_PRINT", "/share/photos/docs/report.pdf", "t.ipt"},
        {"no PDF inside", "PRF_SAVETEXT", "/share/photos/docs/broken.pdf", "t.ipt"},
    };
    const std::string report_bytes = ReadAll(report), broken_bytes = ReadAll(broken);
    const auto before = Ask(Request(" (should) "));
    for (const Case& c : kCases) {
        // The text is put both in IM_SEARCH and in the root, so "../t.ipt" would find a file; the
        // root copy must survive every case.
        Put(Search("t.ipt"), stream);
        Put(root_ + "/t.ipt", stream);
        Put(Search("KVbad 1.PRF"),
            "[PRF]\nPROCESSTYPE=" + c.process + "\nSAVEFILENAME=" + c.save + "\nTEXTFILENAME=" + c.text + "\n");
        Server().AnswerPending();
        EXPECT_FALSE(fs::exists(Search("KVbad 1.PRF"))) << c.why;
        EXPECT_EQ(ReadAll(report), report_bytes) << c.why;
        EXPECT_EQ(ReadAll(broken), broken_bytes) << c.why;
        EXPECT_TRUE(fs::exists(root_ + "/t.ipt")) << c.why;
        fs::remove(Search("t.ipt"));
    }
    // The caption word "should" must not reach the index in any case.
    EXPECT_EQ(Ask(Request(" (should) ")), before);
}

TEST_P(EngineTest, FolderWalksDropVanishedFoldersOnly) {
    Server();
    fs::remove_all(root_ + "/photos/boats");
    fs::create_directories(root_ + "/photos/cars-old");
    fs::copy_file(root_ + "/photos/cars/red_car.jpg", root_ + "/photos/cars-old/again.jpg");
    ScanReport report;
    std::string error;
    // boats has vanished and cars-old is new. The other folders are not walked and must keep their
    // entries.
    ASSERT_TRUE(Server().ScanFolders({root_ + "/photos/boats", root_ + "/photos/cars-old"}, report, &error)) << error;
    ASSERT_TRUE(Server().WriteLists(&error)) << error;
    // Removed: blue-boat and sail_race. Indexed: again.jpg.
    EXPECT_EQ(report.removed, 2);
    EXPECT_EQ(report.indexed, 1);
    search::PathList dirs, timelist;
    ASSERT_TRUE(dirs.Load(root_ + "/IM_DATA/IM_LISTS/DIRLIST"));
    ASSERT_TRUE(timelist.Load(root_ + "/IM_DATA/IM_LISTS/TIMELIST"));
    std::set<std::string> folders;
    for (std::size_t i = 0; i < dirs.size(); ++i) folders.insert(dirs.Get(i));
    // "00" alone is the volume's top folder, and boats is gone.
    EXPECT_EQ(folders, (std::set<std::string>{"00", "00cars", "00cars-old", "00city", "00city/old"}));
    // 6 - 2 + 1 = 5 pictures.
    EXPECT_EQ(timelist.size(), Pictures().size() - 1);
}

// Pictures other than JPEG are measured from their headers too.
TEST_F(IndexServerTest, OtherFormatsAreMeasuredFromTheirHeaders) {
    imaging::testing::TiffSpec cmyk;
    cmyk.width = 300;
    cmyk.height = 600;
    cmyk.spp = 4;
    // Photometric 5 with four samples per pixel makes a CMYK TIFF.
    cmyk.photometric = 5;
    cmyk.xres = 100;  // per inch: 3 x 6 inches
    cmyk.pixels = std::string(300 * 600 * 4, 'x');
    fs::create_directories(root_ + "/photos/print");
    std::ofstream(root_ + "/photos/print/plate.tif", std::ios::binary) << imaging::testing::BuildTiff(cmyk);
    // The bounding box 0 0 144 72 gives a width of 144 and a landscape shape.
    std::ofstream(root_ + "/photos/print/logo.eps", std::ios::binary)
        << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 144 72\n%%EndComments\n";
    EXPECT_EQ(Ask(Request(" (FQYPW contains (300)) AND (FQYPH contains (600)) ")),
              std::vector<std::string>{"print/plate.tif"});
    EXPECT_EQ(Ask(Request(" (FQYIC contains (CMYK)) ")), std::vector<std::string>{"print/plate.tif"});
    // The print size is searched in centimetres: 3 in × 2.54 = 7.62 and 6 in × 2.54 = 15.24.
    EXPECT_EQ(Ask(Request(" (FQYIW contains (7.5~~7.7)) AND (FQYIH contains (15.2~~15.3)) ")),
              std::vector<std::string>{"print/plate.tif"});
    // 100 pixels per inch / 2.54 = 39.37 per centimetre.
    EXPECT_EQ(Ask(Request(" (FQYIR contains (39~~40)) ")), std::vector<std::string>{"print/plate.tif"});
    auto portrait = Ask(Request(" (FQYFT contains (PORTRAIT)) AND (FQYFP contains (print)) "));
    EXPECT_EQ(portrait, std::vector<std::string>{"print/plate.tif"});
    EXPECT_EQ(Ask(Request(" (FQYPW contains (144)) AND (FQYFT contains (LANDSCAPE)) ")),
              std::vector<std::string>{"print/logo.eps"});
}

// A server killed at any moment of an update leaves an index that opens and
// answers, and lists that load whole; the next run completes the update.
TEST_F(IndexServerTest, KilledServerLeavesASearchableIndexAndWholeLists) {
    using kavio::testing::Be32;
    using kavio::testing::Dataset;
    using kavio::testing::Segment;
    // 600 pictures spread over 20 folders, bulk0 to bulk19.
    constexpr int kCount = 600;
    for (int i = 0; i < kCount; ++i) {
        const std::string folder = root_ + "/photos/bulk" + std::to_string(i % 20);
        fs::create_directories(folder);
        const std::string iptc = Dataset(2, 0, std::string("\0\2", 2)) +
                                 Dataset(2, 120, "bulk picture number " + std::to_string(i) + " balloon");
        std::string resource =
            "8BIM" + kavio::testing::Be16(0x0404) + std::string(2, '\0') + Be32(unsigned(iptc.size())) + iptc;
        if (resource.size() % 2) resource.push_back('\0');
        std::ofstream(folder + "/b" + std::to_string(i) + ".jpg", std::ios::binary)
            << "\xFF\xD8" + Segment(0xED, std::string("Photoshop 3.0\0", 14) + resource) + "\xFF\xD9";
    }
    const std::string program = IndexdPath();
    // argv for posix_spawn, ending in nullptr as exec requires.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--root"),
                               const_cast<char*>(root_.c_str()), const_cast<char*>("--once"), nullptr};
    auto check_whole = [this](const std::string& when) {
        for (const char* name : {"WINVOLLIST", "DIRLIST", "TIMELIST", "CHARLIST"}) {
            const std::string path = root_ + "/IM_DATA/IM_LISTS/" + name;
            search::PathList list;
            std::string error;
            if (!fs::exists(path)) continue;
            EXPECT_TRUE(list.Load(path, &error)) << when << " " << name << ": " << error;
        }
        // Before the database exists clients are told the index is busy.
        if (!fs::exists(root_ + "/IM_DATA/XAPIAN/iamglass")) {
            std::string status;
            platform::ReadWholeFile(root_ + "/IM_SEARCH/IMSTATUS", status);
            EXPECT_TRUE(status.empty() || (status.size() == 4 && status[3] == 1)) << when;
            return;
        }
        ArchiveIndex index;
        std::string error;
        ASSERT_TRUE(index.Open(root_ + "/IM_DATA/XAPIAN", &error)) << when << ": " << error;
        QueryNode query;
        ASSERT_TRUE(ParseQuery(" (balloon) ", query));
        std::vector<IndexHit> hits;
        EXPECT_TRUE(index.Search(query, {}, hits, &error)) << when << ": " << error;
        // A partial index is allowed, as long as it opens and answers.
        EXPECT_LE(hits.size(), std::size_t(kCount)) << when;
    };
    // Kills at growing moments: before the first commit, during the walk, while writing lists.
    for (int delay_ms : {30, 120, 300, 600, 1000, 1600}) {
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        ::usleep(useconds_t(delay_ms) * 1000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        check_whole("killed after " + std::to_string(delay_ms) + " ms");
        // Touch a tenth of the pictures so every run has an update to make.
        for (int i = delay_ms % 10; i < kCount; i += 10) {
            const std::string path =
                root_ + "/photos/bulk" + std::to_string(i % 20) + "/b" + std::to_string(i) + ".jpg";
            ::utimes(path.c_str(), nullptr);
        }
    }
    // A final run that is not interrupted must finish the update: all 600 found, and TIMELIST
    // holds 6 + 600.
    ASSERT_EQ(RunCommand(program + " --root " + Quote(root_) + " --once").status, 0);
    EXPECT_EQ(Ask(Request(" (balloon) ")).size(), std::size_t(kCount));
    search::PathList timelist;
    ASSERT_TRUE(timelist.Load(root_ + "/IM_DATA/IM_LISTS/TIMELIST"));
    EXPECT_EQ(timelist.size(), Pictures().size() + kCount);
}

// The client as users run it, against the server program.
TEST_F(IndexServerTest, ClientSearchFindsPicturesThroughTheServerProgram) {
    // The first run builds the index, so the later run only has to answer.
    const std::string indexd = IndexdPath() + " --root " + Quote(root_) + " --once";
    ASSERT_EQ(RunCommand(indexd).status, 0);
    // The server runs once the client's request is there.
    const std::string serve = "(for i in $(seq 100); do ls " + Quote(root_ + "/IM_SEARCH") +
                              " | grep -q 'QRY$' && break; sleep 0.1; done; " + indexd + ") >/dev/null 2>&1 & ";
    auto r = RunCommand(serve + kavio::testing::KavioToolPath() + " search " + Quote(root_) +
                        " ' (kiel)  OR  (hamburg)  AND (FQYFT contains (LANDSCAPE))' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* rel : {"cars/red_car.jpg", "boats/sail_race.jpg", "city/market.jpg"})
        EXPECT_NE(r.out.find(root_ + "/photos/" + rel), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("blue-boat"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 Images found!"), std::string::npos) << r.out;
}

// The watching server: a picture copied in appears in TIMELIST, and a caption
// saved in place with the time put back is found, each within 3 s.
TEST_F(IndexServerTest, WatchingServerFollowsChangesWithinSeconds) {
    const std::string program = IndexdPath();
    // Without --once the server keeps watching the volume.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--root"),
                               const_cast<char*>(root_.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // SIGTERM and waitpid in a destructor stop the server even when an ASSERT returns early.
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    } stop{pid};
    // Checks every 50 ms for 3 s, then once more at the end.
    auto within = [](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            ::usleep(50000);
        }
        return done();
    };
    auto listed = [this](const std::string& rel) {
        search::PathList timelist;
        if (!timelist.Load(root_ + "/IM_DATA/IM_LISTS/TIMELIST")) return false;
        for (std::size_t i = 0; i < timelist.size(); ++i)
            if (timelist.Get(i) == "00" + rel) return true;
        return false;
    };
    ASSERT_TRUE(within([&] { return listed("cars/red_car.jpg"); }));
    ::usleep(300000);  // past the first lists and into the watching loop
    fs::create_directories(root_ + "/photos/new");
    fs::copy_file(root_ + "/photos/cars/red_car.jpg", root_ + "/photos/new/copy.jpg");
    EXPECT_TRUE(within([&] { return listed("new/copy.jpg"); }));

    const std::string tram = root_ + "/photos/city/old/tram.jpg";
    const auto mtime = fs::last_write_time(tram);
    ASSERT_EQ(RunCommand(kavio::testing::KavioToolPath() + " caption set " + Quote(tram) + " '2:25=funicular'").status,
              0);
    // The time is put back, so only a change in the file's contents can show the save.
    fs::last_write_time(tram, mtime);
    const auto saved = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_TRUE(within([&] {
        out = RunCommand(kavio::testing::KavioToolPath() + " search " + Quote(root_) + " ' (funicular) ' 2>&1").out;
        return out.find("tram.jpg") != std::string::npos;
    })) << out;
    // The whole path from save to search must take under 4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - saved, std::chrono::seconds(4));
}

}  // namespace
}  // namespace kavio::indexd
