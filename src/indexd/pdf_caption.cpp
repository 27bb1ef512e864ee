/*
 * Converts between an IPTC caption record and an XMP packet, and stores or reads that packet as a
 * PDF's document-level /Metadata stream through libqpdf's C interface. A fixed table maps each
 * IPTC dataset number to an XMP property name and a shape. CaptionXmp walks the table to write
 * elements. CaptionFromXmp walks it again and finds each property with small string scanners, not
 * an XML parser, then rebuilds a raw IPTC stream for IptcLoadStream. ReadPdfCaption and
 * WritePdfCaption each run one qpdf session held by the Pdf guard, and writing builds the whole
 * PDF in memory before the file is touched.
 */
#include "indexd/pdf_caption.h"

#include <sys/stat.h>

// The C interface: the C++ headers of this libqpdf do not build with clang.
#include <qpdf/qpdf-c.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/atomic_file.h"

namespace kavio::indexd {
namespace {

// Metadata streams larger than this are not captions worth reading.
constexpr std::size_t kMaxXmpBytes = 4 << 20;

// How a property's values are laid out: kText is one bare value, kAlt is one value in an rdf:Alt
// tagged x-default, and kBag and kSeq hold every value as an rdf:li in the matching container.
enum class Shape { kText, kAlt, kBag, kSeq };

// One row of the mapping: the dataset number (CaptionFromXmp writes it in record 2), the prefixed
// XMP name, which is searched for and written literally, and the shape.
struct Property {
    int dataset;
    const char* name;
    Shape shape;
};

// The IPTC datasets with a standard XMP property.
constexpr Property kProperties[] = {
    {5, "dc:title", Shape::kAlt},
    {120, "dc:description", Shape::kAlt},
    {25, "dc:subject", Shape::kBag},
    {80, "dc:creator", Shape::kSeq},
    {116, "dc:rights", Shape::kAlt},
    {105, "photoshop:Headline", Shape::kText},
    {40, "photoshop:Instructions", Shape::kText},
    {15, "photoshop:Category", Shape::kText},
    {20, "photoshop:SupplementalCategories", Shape::kBag},
    {10, "photoshop:Urgency", Shape::kText},
    {55, "photoshop:DateCreated", Shape::kText},
    {85, "photoshop:AuthorsPosition", Shape::kText},
    {90, "photoshop:City", Shape::kText},
    {95, "photoshop:State", Shape::kText},
    {101, "photoshop:Country", Shape::kText},
    {103, "photoshop:TransmissionReference", Shape::kText},
    {110, "photoshop:Credit", Shape::kText},
    {115, "photoshop:Source", Shape::kText},
    {122, "photoshop:CaptionWriter", Shape::kText},
    {92, "Iptc4xmpCore:Location", Shape::kText},
    {100, "Iptc4xmpCore:CountryCode", Shape::kText},
};

// Escapes text for element content or a double-quoted attribute, and drops control bytes other
// than tab, newline and carriage return. Bytes 0x80 and above pass through, so multi-byte UTF-8
// survives. Example: a<b & "c" becomes a&lt;b &amp; &quot;c&quot;.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        // Compared as unsigned, because bytes of UTF-8 sequences are negative as a signed char and
        // would otherwise fall under the 0x20 test and be dropped.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;  // XML cannot hold them
        else out += c;
    }
}

// Encodes one code point as 1 to 4 bytes of UTF-8. Zero, surrogates and values past U+10FFFF are
// dropped silently, so a bad character reference vanishes instead of producing invalid UTF-8.
// Example: 0xE9 is below 0x800, giving 0xC3 then 0x80 | 0x29 = 0xA9.
void AppendCodePoint(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Reverses XML escaping. It replaces the five predefined entities and decimal or hexadecimal
// character references, and copies any other &name; as written. Example: caf&#233; &x; becomes
// café &x;.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        // An & with no ; within the next 10 characters counts as a bare ampersand. Only the & is
        // copied, and the scan resumes right after it, so a stray & cannot swallow text up to a
        // distant ;.
        if (end == std::string_view::npos || end - i > 10) {
            out += '&';
            continue;
        }
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            // strtoul stops at the first character that is not a digit, so &#12ab; yields 12 and
            // &#x1F600; yields 0x1F600. AppendCodePoint then applies its range checks.
            AppendCodePoint(out, std::strtoul(std::string(entity.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10));
        } else {
            out.append(text.substr(i, end - i + 1));
        }
        // Jumps to the ;, and the loop's ++i continues with the character after it.
        i = end;
    }
    return out;
}

// The raw content (markup and entities as they stand) of every element named
// `name` inside body.
std::vector<std::string_view> ElementContents(std::string_view body, std::string_view name) {
    std::vector<std::string_view> out;
    const std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
    std::size_t at = 0;
    while ((at = body.find(open, at)) != std::string_view::npos) {
        const std::size_t after = at + open.size();
        // The character after the name must end it. This keeps a search for dc:title from matching
        // dc:titles, and it lets the opening tag carry attributes or whitespace.
        if (after >= body.size() || (body[after] != '>' && body[after] != ' ' && body[after] != '/' &&
                                     body[after] != '\n' && body[after] != '\t' && body[after] != '\r')) {
            at = after;
            continue;
        }
        const std::size_t tag_end = body.find('>', after);
        if (tag_end == std::string_view::npos) break;
        // A self-closing tag such as <dc:title/> has no content and yields nothing.
        if (body[tag_end - 1] == '/') {  // an empty element
            at = tag_end + 1;
            continue;
        }
        // Content runs to the first matching closing tag after the opening one. When the same name
        // is nested, the inner element's closing tag ends the outer one's content.
        const std::size_t end = body.find(close, tag_end + 1);
        if (end == std::string_view::npos) break;
        out.push_back(body.substr(tag_end + 1, end - tag_end - 1));
        // The search resumes after the closing tag, so matches never overlap.
        at = end + close.size();
    }
    return out;
}

// The values of one property, as an element (plain or with an rdf container)
// or as an attribute of rdf:Description.
std::vector<std::string> PropertyValues(std::string_view xmp, const Property& p) {
    std::vector<std::string> out;
    // Markup inside a value is not text: such values are left out.
    for (std::string_view content : ElementContents(xmp, p.name)) {
        // Any container kind is accepted, because only the rdf:li items are looked for and the
        // rdf:Alt, rdf:Bag or rdf:Seq element itself is not checked.
        if (content.find("<rdf:li") != std::string_view::npos) {
            for (std::string_view item : ElementContents(content, "rdf:li"))
                if (item.find('<') == std::string_view::npos) out.push_back(Unescape(item));
        } else if (content.find('<') == std::string_view::npos) {
            out.push_back(Unescape(content));
        }
    }
    // The element forms win. The attribute form is tried only when they gave no value, and then
    // only its first usable occurrence is taken.
    if (!out.empty()) return out;
    const std::string attribute = std::string(p.name) + "=";
    for (std::size_t at = xmp.find(attribute); at != std::string_view::npos; at = xmp.find(attribute, at + 1)) {
        // The name must follow whitespace or start the text, so a longer name that ends in the
        // same characters is not taken for it.
        if (at > 0 && xmp[at - 1] != ' ' && xmp[at - 1] != '\n' && xmp[at - 1] != '\t' && xmp[at - 1] != '\r') continue;
        const std::size_t quote = at + attribute.size();
        if (quote >= xmp.size() || (xmp[quote] != '"' && xmp[quote] != '\'')) continue;
        // The value ends at the same quote character that opened it, single or double.
        const std::size_t end = xmp.find(xmp[quote], quote + 1);
        if (end == std::string_view::npos) break;
        out.push_back(Unescape(xmp.substr(quote + 1, end - quote - 1)));
        break;
    }
    return out;
}

}  // namespace

// For each table row in table order, writes the caption's non-empty values, converted by
// IptcValueToUtf8 and escaped. Rows without values are left out. Example: two keywords a and b in
// dataset 25 give
// <dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>.
std::string CaptionXmp(const metadata::IptcRecord& caption) {
    std::string body;
    for (const Property& p : kProperties) {
        std::vector<std::string> values;
        for (int i = 0; i < metadata::IptcCountValues(caption, p.dataset); ++i)
            if (auto v = metadata::IptcGetValue(caption, p.dataset, i); v && !v->empty())
                values.push_back(metadata::IptcValueToUtf8(caption, *v));
        if (values.empty()) continue;
        // An 8-character value gets a hyphen after its fourth and sixth characters. A value of any
        // other length is written as stored.
        if (p.dataset == 55 && values[0].size() == 8)  // CCYYMMDD as an XMP date
            values[0] = values[0].substr(0, 4) + "-" + values[0].substr(4, 2) + "-" + values[0].substr(6, 2);
        body += "   <" + std::string(p.name) + ">";
        if (p.shape == Shape::kText) {
            AppendEscaped(body, values[0]);
        } else {
            const char* container = p.shape == Shape::kAlt ? "rdf:Alt" : p.shape == Shape::kBag ? "rdf:Bag" : "rdf:Seq";
            body += std::string("<") + container + ">";
            // An alternative holds one x-default entry, so every value after the first is dropped
            // for these datasets.
            if (p.shape == Shape::kAlt) values.resize(1);
            for (const std::string& v : values) {
                body += p.shape == Shape::kAlt ? "<rdf:li xml:lang=\"x-default\">" : "<rdf:li>";
                AppendEscaped(body, v);
                body += "</rdf:li>";
            }
            body += std::string("</") + container + ">";
        }
        body += "</" + std::string(p.name) + ">\n";
    }
    // The body sits inside one rdf:Description that declares the three namespaces the table's
    // prefixes use.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
           "    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\">\n" +
           body +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// Rebuilds the caption as a raw IPTC stream and hands it to IptcLoadStream, which replaces
// whatever the record held. Datasets follow the table's order, and a multi-valued property keeps
// the order of the packet. Each dataset is written as 0x1C, record 2, the dataset number and a
// two-byte big-endian length. When no mapped property yields a usable value, the result is false
// and the record is left cleared.
bool CaptionFromXmp(std::string_view xmp, metadata::IptcRecord& caption) {
    // The stream is put together here, values in the order the packet lists
    // them, behind a 1:90 declaring UTF-8.
    std::string stream("\x1C\x01\x5A\x00\x03\x1B\x25\x47", 8);
    stream += metadata::kIptcVersionDataset;
    bool any = false;
    for (const Property& p : kProperties) {
        for (std::string v : PropertyValues(xmp, p)) {
            if (v.empty()) continue;
            // Keeps up to eight digits, stopping at a T. A value that yields fewer than eight
            // digits is skipped. Example: 1234-56-78T90 gives 12345678.
            if (p.dataset == 55) {  // back to CCYYMMDD
                std::string digits;
                for (char c : v)
                    if (c >= '0' && c <= '9' && digits.size() < 8) digits += c;
                    else if (c == 'T') break;
                if (digits.size() != 8) continue;
                v = digits;
            }
            // The value is cut to kIptcMaxValue bytes before its length is encoded.
            if (v.size() > metadata::kIptcMaxValue) v.resize(metadata::kIptcMaxValue);
            // Example: a 300-byte value gets the length bytes 0x01 0x2C.
            stream += {char(0x1C), char(2), char(p.dataset), char(v.size() >> 8), char(v.size() & 0xFF)};
            stream += v;
            any = true;
            // Single-valued shapes keep only the first non-empty value the packet lists.
            if (p.shape == Shape::kText || p.shape == Shape::kAlt) break;
        }
    }
    // The record is cleared even when nothing was found, so stale datasets never survive a read.
    metadata::IptcClear(caption);
    return any && metadata::IptcLoadStream(caption, stream);
}

namespace {

// One libqpdf session, freed on every way out.
class Pdf {
public:
    // Warnings are suppressed, so only errors, as qpdf_has_error reports them, make Ok fail.
    Pdf() : q_(qpdf_init()) { qpdf_set_suppress_warnings(q_, QPDF_TRUE); }
    // qpdf_cleanup frees the session with all its object handles and buffers, including the one
    // qpdf_get_buffer returns. Anything taken from the session must be used before a Pdf goes out
    // of scope.
    ~Pdf() { qpdf_cleanup(&q_); }
    Pdf(const Pdf&) = delete;
    Pdf& operator=(const Pdf&) = delete;
    qpdf_data get() const { return q_; }
    // False, with the reason, when the last calls failed.
    bool Ok(std::string* error) const {
        if (!qpdf_has_error(q_)) return true;
        const qpdf_error e = qpdf_get_error(q_);
        // error may be null when only the verdict is wanted. A failure that has no error object
        // gets a generic text.
        if (error) *error = e ? qpdf_get_error_full_text(q_, e) : "libqpdf failed";
        return false;
    }

private:
    qpdf_data q_;
};

}  // namespace

// Opens the file with no password and takes /Metadata from the document catalog. It reads that
// stream decoded by libqpdf's generalized filters. A missing key, a value that is not a stream,
// undecodable data or more than kMaxXmpBytes all give false.
bool ReadPdfCaption(const std::string& path, metadata::IptcRecord& caption) {
    Pdf pdf;
    qpdf_data q = pdf.get();
    if ((qpdf_read(q, path.c_str(), nullptr) & QPDF_ERRORS) || !pdf.Ok(nullptr)) return false;
    const qpdf_oh metadata = qpdf_oh_get_key(q, qpdf_get_root(q), "/Metadata");
    if (!pdf.Ok(nullptr) || !qpdf_oh_is_stream(q, metadata)) return false;
    unsigned char* data = nullptr;
    std::size_t size = 0;
    QPDF_BOOL filtered = QPDF_FALSE;
    const QPDF_ERROR_CODE code = qpdf_oh_get_stream_data(q, metadata, qpdf_dl_generalized, &filtered, &data, &size);
    // libqpdf allocates the stream data with malloc and hands it to the caller, so the unique_ptr
    // frees it on every return below.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
    if ((code & QPDF_ERRORS) || !pdf.Ok(nullptr) || !data || size > kMaxXmpBytes) return false;
    const bool found = CaptionFromXmp(std::string_view(reinterpret_cast<const char*>(data), size), caption);
    // source_path is set even when no caption was found, after CaptionFromXmp has cleared the
    // record.
    caption.source_path = path;
    return found;
}

// Makes a new stream holding the caption's packet, gives it /Type /Metadata and /Subtype /XML, and
// points the catalog's /Metadata at it, so any earlier metadata object is no longer referenced.
// The whole PDF is then rewritten into libqpdf's memory buffer, and the file on disk is replaced
// only after that has succeeded.
bool WritePdfCaption(const std::string& path, const metadata::IptcRecord& caption, std::string* error) {
    Pdf pdf;
    qpdf_data q = pdf.get();
    if ((qpdf_read(q, path.c_str(), nullptr) & QPDF_ERRORS) || !pdf.Ok(error)) return false;
    const std::string xmp = CaptionXmp(caption);
    const qpdf_oh stream = qpdf_oh_new_stream(q);
    // Null filter and decode parameters store the packet unfiltered.
    qpdf_oh_replace_stream_data(q, stream, reinterpret_cast<const unsigned char*>(xmp.data()), xmp.size(),
                                qpdf_oh_new_null(q), qpdf_oh_new_null(q));
    const qpdf_oh dict = qpdf_oh_get_dict(q, stream);
    qpdf_oh_replace_key(q, dict, "/Type", qpdf_oh_new_name(q, "/Metadata"));
    qpdf_oh_replace_key(q, dict, "/Subtype", qpdf_oh_new_name(q, "/XML"));
    qpdf_oh_replace_key(q, qpdf_get_root(q), "/Metadata", stream);
    if (!pdf.Ok(error)) return false;
    // qpdf_init_write_memory must come before qpdf_write. The written bytes stay in the session
    // until cleanup.
    if ((qpdf_init_write_memory(q) & QPDF_ERRORS) || (qpdf_write(q) & QPDF_ERRORS) || !pdf.Ok(error)) return false;
    const unsigned char* out = qpdf_get_buffer(q);
    if (!out) {
        if (error) *error = "libqpdf wrote nothing";
        return false;
    }
    platform::ReplaceOptions options;
    options.keep_times = true;  // a caption save leaves the document's date alone
    // The buffer is passed as a view into the session's memory, which stays valid because pdf
    // lives until this function returns.
    return platform::ReplaceFileContents(
        path, std::string_view(reinterpret_cast<const char*>(out), qpdf_get_buffer_length(q)), options, error);
}

}  // namespace kavio::indexd
