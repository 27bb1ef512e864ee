// The conversion tables against glibc iconv as oracle, their round trips, the
// line-break rules and the tool filter.
#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <optional>

#include "core/ini_store.h"
#include "fixtures.h"
#include "metadata/charset_tables.h"
#include "metadata/iptc_record.h"
#include "support/run_command.h"

namespace {

using namespace kavio::metadata;
using namespace kavio::testing;

// One byte through iconv; none when iconv has no conversion for it.
std::optional<std::uint8_t> IconvByte(const char* from, const char* to, int byte) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char in = static_cast<char>(byte), out[8] = {};
    char *inp = &in, *outp = out;
    std::size_t inleft = 1, outleft = sizeof out;
    const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || outleft != sizeof out - 1) return std::nullopt;
    return static_cast<std::uint8_t>(out[0]);
}

TEST(CharsetTables, MacToWindowsAgreesWithIconvExceptCurrencySign) {
    const CharsetTables& t = CharsetTables::Default();
    int compared = 0;
    for (int m = 0; m < 256; ++m) {
        const std::optional<std::uint8_t> expected = IconvByte("MACINTOSH", "CP1252", m);
        if (!expected) continue;
        ++compared;
        // DB is the general currency sign in our stored text, the euro sign in newer Mac Roman.
        if (m == 0xDB) {
            EXPECT_EQ(t.mac_to_win()[m], 0xA4);
            continue;
        }
        EXPECT_EQ(t.mac_to_win()[m], *expected) << "Mac byte " << m;
    }
    EXPECT_GT(compared, 200);
    EXPECT_EQ(t.mac_to_win()[0xA8], 0xAE);  // registered sign
    EXPECT_EQ(t.mac_to_win()[0xC6], 0xAE);  // old text stored it here
}

TEST(CharsetTables, WindowsToMacToWindowsIsIdentityWhereAMacFormExists) {
    const CharsetTables& t = CharsetTables::Default();
    for (int w = 0; w < 256; ++w) {
        const std::uint8_t m = t.win_to_mac()[w];
        if (m == '?' && w != '?') continue;
        EXPECT_EQ(t.mac_to_win()[m], w) << "Windows byte " << w;
    }
    EXPECT_EQ(t.win_to_mac()[0xE4], 0x8A);  // a-umlaut both ways
    EXPECT_EQ(t.win_to_mac()[0xAE], 0xA8);  // registered sign stays registered
    // Characters Mac Roman lacks become '?' rather than another letter.
    EXPECT_EQ(t.win_to_mac()[0x8A], '?');   // S caron
    EXPECT_EQ(t.win_to_mac()[0x80], '?');   // euro sign
    EXPECT_EQ(t.win_to_mac()[0xC0], 0xCB);  // A grave
}

TEST(CharsetTables, OemTablesEqualIconvCp850) {
    const CharsetTables& t = CharsetTables::Default();
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(t.win_to_oem()[b], IconvByte("CP1252", "CP850", b).value_or('?')) << "Windows byte " << b;
        EXPECT_EQ(t.oem_to_win()[b], IconvByte("CP850", "CP1252", b).value_or('?')) << "DOS byte " << b;
    }
    EXPECT_EQ(CharsetTables::Build(MacVariants{}, "NO-SUCH-CODEPAGE"), nullptr);
    const auto cp437 = CharsetTables::Build(MacVariants{}, "CP437");
    ASSERT_NE(cp437, nullptr);
    EXPECT_EQ(cp437->win_to_oem()[0xE4], 0x84);
}

TEST(CharsetTables, LineBreaks) {
    const CharsetTables& t = CharsetTables::Default();
    struct Case {
        std::string_view in, to_windows, to_mac;
    };
    const Case cases[] = {
        {"a\rb", "a\r\nb", "a\rb"},         {"a\nb", "a\r\nb", "a\rb"},
        {"a\r\nb", "a\r\nb", "a\rb"},       {"a\n\rb", "a\r\nb", "a\r\rb"},
        {"a\n\nb", "a\r\n\r\nb", "a\r\rb"},  // two paragraphs stay two
        {"a\r\rb", "a\r\n\r\nb", "a\r\rb"}, {"a\r\n\r\nb", "a\r\n\r\nb", "a\r\rb"},
        {"end\r", "end\r\n", "end\r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.MacToWindows(c.in), c.to_windows) << testing::PrintToString(c.in);
        EXPECT_EQ(t.WindowsToMac(c.in), c.to_mac) << testing::PrintToString(c.in);
    }
    // The whole value is converted, however long.
    const std::string long_text(5000, '\xE4');
    EXPECT_EQ(t.WindowsToMac(long_text), std::string(5000, '\x8A'));
}

TEST(CharsetTables, LanguagePatchesTakeTheirTargetsAlone) {
    MacVariants latvian;
    latvian.latvian = true;
    const auto t = CharsetTables::Build(latvian, "CP850");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mac_to_win()[0x81], 0xC2);
    EXPECT_EQ(t->mac_to_win()[0xE5], 0xE5);  // reached C2 before the patch
    EXPECT_EQ(t->win_to_mac()[0xC2], 0x81);
    MacVariants hebrew;
    hebrew.hebrew = true;
    const auto h = CharsetTables::Build(hebrew, "CP850");
    EXPECT_EQ(h->MacToWindows("\xA1\xD8\x8A"), "!\\\x8A");
}

TEST(CharsetTables, CaptionStreamKeepsHistoryBytes) {
    IptcRecord r;
    IptcAddValue(r, kIptcCaption, "\x8A\rx");
    IptcAddValue(r, kIptcHistory, std::string("\x8A\r", 2));
    IptcRecord out;
    out.stream = ConvertCaptionStream(CharsetTables::Default(), CharsetDirection::MacToWin, r.stream);
    EXPECT_EQ(IptcGetField(out, kIptcCaption), "\xE4\r\nx");
    EXPECT_EQ(IptcGetField(out, kIptcHistory), std::string("\x8A\r", 2));
}

TEST(CharsetTool, FiltersStandardInputAndReadsTheCodePageKey) {
    if (!std::filesystem::exists(KavioToolPath())) GTEST_SKIP() << "kavio-tool is not built";
    TempFolder dir;
    const std::string in = dir.Write("in.txt", std::string("\xE4\x80\xC0\r\n", 5));
    const std::string cd = "cd '" + dir.Path("") + "' && ";
    auto run = [&](const std::string& args) { return RunCommand(cd + KavioToolPath() + " " + args + " 2>/dev/null"); };
    EXPECT_EQ(run("charset win2mac < in.txt").out, "\x8A?\xCB\r");
    EXPECT_EQ(run("charset win2oem < in.txt").out, "\x84?\xB7\r\n");
    EXPECT_EQ(run("charset sideways < in.txt").status, 2);
    // A KAVIO.INI in the folder makes it the working folder; its key picks the code page.
    dir.Write("KAVIO.INI", "[OPTIONS]\r\nOEMCODEPAGE=CP437\r\n");
    EXPECT_EQ(run("charset win2oem < in.txt").out, "\x84??\r\n");
    dir.Write("KAVIO.INI", "[OPTIONS]\r\nOEMCODEPAGE=NOPE\r\n");
    EXPECT_EQ(run("charset win2oem < in.txt").status, 1);
}

}  // namespace
