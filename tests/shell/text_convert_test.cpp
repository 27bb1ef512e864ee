#include "shell/text_convert.h"

#include <gtest/gtest.h>

#include "shell_test_util.h"

namespace kavio::shell {
namespace {

// Paths come back byte for byte, names with accents show as such.
TEST(TextConvertTest, PathsRoundTripAndTextsAreUtf8) {
    kavio::testing::App();
    const std::string cases[] = {"/pictures/plain.jpg",
                                 "/bilder/Gr\xc3\xbc\xc3\x9f"
                                 "e/caf\xc3\xa9.jpg",
                                 "", "/"};
    for (const std::string& path : cases) EXPECT_EQ(PathFromQt(PathToQt(path)), path) << path;
    // A name in an old 8-bit encoding still shows (the engine keeps its bytes).
    EXPECT_EQ(PathToQt("/archive/\xe9t\xe9.jpg").size(), 16);
    EXPECT_EQ(PathToQt("/bilder/caf\xc3\xa9"), QStringLiteral("/bilder/caf\u00e9"));
    EXPECT_EQ(TextToQt("Gr\xc3\xbc\xc3\x9f"
                       "e"),
              QStringLiteral("Gr\u00fc\u00dfe"));
    EXPECT_EQ(TextFromQt(QStringLiteral("Gr\u00fc\u00dfe")),
              "Gr\xc3\xbc\xc3\x9f"
              "e");
}

}  // namespace
}  // namespace kavio::shell
