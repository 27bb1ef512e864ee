/*
 * Checks that CaptionFromXmp turns an XMP packet into caption datasets, and that output from
 * CaptionXmp reads back to an identical record. Values gathers every value of one dataset as UTF-8
 * strings, so a whole dataset compares in one expectation.
 */
#include "indexd/pdf_caption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavio::indexd {
namespace {

// Walks the values by index up to IptcCountValues and converts each through the record's character
// set. The dereference relies on every index below the count yielding a value.
std::vector<std::string> Values(const metadata::IptcRecord& r, int dataset) {
    std::vector<std::string> out;
    for (int i = 0; i < metadata::IptcCountValues(r, dataset); ++i)
        out.push_back(metadata::IptcValueToUtf8(r, *metadata::IptcGetValue(r, dataset, i)));
    return out;
}

// Packets from other programs: element and attribute forms, entities, and
// values holding markup, which are no text.
TEST(PdfCaption, XmpFromOtherWritersReadsInOrderAndSkipsMarkup) {
    const std::string xmp =
        "<x:xmpmeta><rdf:RDF><rdf:Description rdf:about='' photoshop:City='Kiel &amp; Bremen'\n"
        " photoshop:Headline=\"Storm\">"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Harbour &lt;report&gt; &#228;&#x20AC;</rdf:li>"
        "</rdf:Alt></dc:description>"
        "<dc:subject><rdf:Bag><rdf:li>ships</rdf:li><rdf:li>finance</rdf:li><rdf:li>b<i>old</i></rdf:li>"
        "<rdf:li>accounts</rdf:li></rdf:Bag></dc:subject>"
        "<photoshop:DateCreated>2024-03-01T10:00:00+01:00</photoshop:DateCreated>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    metadata::IptcRecord r;
    ASSERT_TRUE(CaptionFromXmp(xmp, r));
    // The numeric entities must come out as the UTF-8 bytes shown, and escaped angle brackets stay
    // as literal text rather than markup.
    EXPECT_EQ(Values(r, 120), std::vector<std::string>{"Harbour <report> \xC3\xA4\xE2\x82\xAC"});
    // The list item holding <i> markup is dropped, and the other three keep their document order.
    EXPECT_EQ(Values(r, 25), (std::vector<std::string>{"ships", "finance", "accounts"}));
    EXPECT_EQ(Values(r, 90), std::vector<std::string>{"Kiel & Bremen"});
    EXPECT_EQ(Values(r, 105), std::vector<std::string>{"Storm"});
    // Only the calendar digits are stored, as YYYYMMDD; the time and zone are not kept in dataset
    // 55.
    EXPECT_EQ(Values(r, 55), std::vector<std::string>{"20240301"});

    // What we write reads back the same.
    metadata::IptcRecord again;
    ASSERT_TRUE(CaptionFromXmp(CaptionXmp(r), again));
    EXPECT_EQ(again.stream, r.stream);
    // A packet whose only property is dc:format yields false.
    EXPECT_FALSE(CaptionFromXmp("<x:xmpmeta><dc:format>application/pdf</dc:format></x:xmpmeta>", r));
}

}  // namespace
}  // namespace kavio::indexd
