/*
 * Decides the content type of a served asset from its bytes, falling back to its extension.
 * content_type_for runs sniff_mime unless the path ends in ".svg", and sniff_mime walks
 * kSignatures from the top until a matcher accepts. The matchers rest on small helpers that report
 * no match when the body is too short. No state is kept between calls, and the returned views
 * point at string literals in the tables, so they outlive the body and the path.
 */
#include "core/sniff.hpp"

#include <array>
#include <initializer_list>

namespace slatewise {
namespace {

using Bytes = std::string_view;

// Compares raw byte values at a fixed offset. Signatures with zero bytes need this form, since a
// string_view made from a literal ends at its first zero. With a 3-byte body and a 4-byte
// signature at offset 0, 3 < 0 + 4 gives false before a byte is read, so matchers need no length
// check of their own.
bool at(Bytes b, std::size_t offset, std::initializer_list<unsigned char> sig) {
    if (b.size() < offset + sig.size()) return false;
    std::size_t i = offset;
    for (unsigned char c : sig) {
        // The cast matters where plain char is signed: a stored 0xFF would read as -1 and not
        // equal 255.
        if (static_cast<unsigned char>(b[i++]) != c) return false;
    }
    return true;
}

// The same test for readable signatures. The size check must come first, because substr throws
// std::out_of_range when the offset lies past the end.
bool at(Bytes b, std::size_t offset, std::string_view text) {
    return b.size() >= offset + text.size() && b.substr(offset, text.size()) == text;
}

// Tests the major brand of an ISO media file: a 4-byte box size, "ftyp" at offset 4, then the
// brand at offset 8. Brands compare as prefixes, so "3gp" accepts both "3gp4" and "3gp5", while
// "qt  " needs its two spaces. The compatible brands further on are not looked at.
bool ftyp(Bytes b, std::initializer_list<std::string_view> brands) {
    if (!at(b, 4, "ftyp")) return false;
    for (std::string_view brand : brands) {
        if (at(b, 8, brand)) return true;
    }
    return false;
}

// PK zip whose first member has this name (office formats and friends).
bool zip_member(Bytes b, std::string_view name) { return at(b, 0, {'P', 'K', 3, 4}) && at(b, 30, name); }

// Vertical tab, 0x0B, does not count here, though std::isspace accepts it, so the two are not
// interchangeable.
bool is_space(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

Bytes skip_space(Bytes b) {
    std::size_t i = 0;
    while (i < b.size() && is_space(static_cast<unsigned char>(b[i]))) ++i;
    return b.substr(i);
}

// Folds only the input, and only ASCII a to z, so the letters of a pattern must be upper case: the
// input "<html" matches the pattern "<HTML", but a pattern written "<html" would match nothing.
bool starts_without_case(Bytes b, std::string_view pattern) {
    if (b.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(pattern[i])) return false;
    }
    return true;
}

// Accepts an ID3 tag or a frame that starts with exactly 0xFF 0xFB. The size test makes the
// two-byte form need a third byte as well.
bool is_mp3(Bytes b) { return b.size() >= 3 && (at(b, 0, "ID3") || at(b, 0, {0xFF, 0xFB})); }

// The HTML patterns of the WHATWG MIME Sniffing standard, each followed by a
// tag-terminating byte (space or ">").
bool is_html(Bytes b) {
    // Keep the count equal to the entries: a larger one adds empty patterns, and an empty pattern
    // would accept any text that starts with ">".
    static constexpr std::array<std::string_view, 17> patterns = {
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    const Bytes text = skip_space(b);
    for (std::string_view pattern : patterns) {
        // The size must exceed the pattern before the next byte is read. For "<br>", "<B" is
        // followed by "r" and fails, then "<BR" is followed by ">" and matches. A body that ends
        // right after "<br" is not taken as HTML.
        if (starts_without_case(text, pattern) && text.size() > pattern.size() &&
            (text[pattern.size()] == ' ' || text[pattern.size()] == '>'))
            return true;
    }
    return false;
}

// Leading whitespace is allowed, but unlike the HTML patterns this match is case-sensitive and
// needs no particular byte after it.
bool is_xml(Bytes b) { return at(skip_space(b), 0, "<?xml"); }

// A table row: the type to report and a plain function pointer that tests for it. Lambdas convert
// to that pointer only while they capture nothing, and mime must view a literal because callers
// get it back as it is.
struct Signature {
    std::string_view mime;
    bool (*matches)(Bytes);
};

// Order matters: the first match wins; the text kinds come last.
constexpr Signature kSignatures[] = {
    // Images
    {"image/jpeg",
     [](Bytes b) {
         return at(b, 0, {0xFF, 0xD8, 0xFF});
     }},
    {"image/jp2",
     [](Bytes b) {
         return at(b, 0, {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A});
     }},
    {"image/png",
     [](Bytes b) {
         return at(b, 0, {0x89, 'P', 'N', 'G'});
     }},
    {"image/gif", [](Bytes b) { return at(b, 0, "GIF"); }},
    {"image/webp", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "WEBP"); }},
    {"image/x-canon-cr2",
     [](Bytes b) {
         // CR2 files open with the same four bytes as little-endian TIFF, so this row has to stay
         // above image/tiff, or the "CR" at offset 8 would go untested.
         return at(b, 0, {'I', 'I', 0x2A, 0}) && at(b, 8, "CR");
     }},
    {"image/tiff",
     [](Bytes b) {
         return at(b, 0, {'I', 'I', 0x2A, 0}) || at(b, 0, {'M', 'M', 0, 0x2A});
     }},
    {"image/bmp", [](Bytes b) { return at(b, 0, "BM"); }},
    {"image/vnd.ms-photo",
     [](Bytes b) {
         return at(b, 0, {'I', 'I', 0xBC});
     }},
    {"image/vnd.adobe.photoshop", [](Bytes b) { return at(b, 0, "8BPS"); }},
    {"image/vnd.microsoft.icon",
     [](Bytes b) {
         return at(b, 0, {0, 0, 1, 0});
     }},
    {"image/x-win-cursor",
     [](Bytes b) {
         return at(b, 0, {0, 0, 2, 0});
     }},
    {"image/heif",
     [](Bytes b) {
         return ftyp(b, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"});
     }},
    {"image/avif",
     [](Bytes b) {
         return ftyp(b, {"avif", "avis"});
     }},
    {"image/jxl",
     [](Bytes b) {
         return at(b, 0, {0xFF, 0x0A}) || at(b, 0, {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A});
     }},
    {"image/x-exr",
     [](Bytes b) {
         return at(b, 0, {0x76, 0x2F, 0x31, 0x01});
     }},
    {"image/vnd.dwg", [](Bytes b) { return at(b, 0, "AC10"); }},
    {"image/x-qoi", [](Bytes b) { return at(b, 0, "qoif"); }},
    // Video
    {"video/x-m4v", [](Bytes b) { return ftyp(b, {"M4V"}); }},
    {"video/3gpp", [](Bytes b) { return ftyp(b, {"3gp"}); }},
    {"video/quicktime", [](Bytes b) { return ftyp(b, {"qt  "}) || at(b, 4, "moov"); }},
    {"audio/mp4",
     [](Bytes b) {
         return ftyp(b, {"M4A", "M4B"});
     }},
    {"video/mp4",
     [](Bytes b) {
         // None of these brands appears in the ftyp rows above, so a new brand should go into just
         // one row.
         return ftyp(b, {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4",
                         "mp41", "mp42", "mp71", "msnv", "ndas", "ndsc", "ndsh", "ndsm", "ndsp",
                         "ndss", "ndxc", "ndxh", "ndxm", "ndxp", "ndxs", "F4V",  "F4P"});
     }},
    {"video/x-matroska",
     [](Bytes b) {
         // Matroska and WebM begin with the same four EBML bytes, so the name decides and the WebM
         // row below takes the rest. "matroska" must lie whole within the first 64 bytes, starting
         // at offset 56 at the latest. A shorter body is fine, since substr clamps the length.
         return at(b, 0, {0x1A, 0x45, 0xDF, 0xA3}) && b.substr(0, 64).find("matroska") != Bytes::npos;
     }},
    {"video/webm",
     [](Bytes b) {
         return at(b, 0, {0x1A, 0x45, 0xDF, 0xA3});
     }},
    {"video/x-msvideo", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "AVI "); }},
    {"video/x-ms-wmv",
     [](Bytes b) {
         return at(b, 0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9});
     }},
    {"video/mpeg",
     [](Bytes b) {
         return at(b, 0, {0, 0, 1, 0xBA}) || at(b, 0, {0, 0, 1, 0xB3});
     }},
    {"video/x-flv",
     [](Bytes b) {
         return at(b, 0, {'F', 'L', 'V', 1});
     }},
    // Audio
    {"audio/midi", [](Bytes b) { return at(b, 0, "MThd"); }},
    {"audio/mpeg", is_mp3},
    {"audio/opus", [](Bytes b) { return at(b, 0, "OggS") && at(b, 28, "OpusHead"); }},
    {"audio/ogg", [](Bytes b) { return at(b, 0, "OggS"); }},
    {"audio/x-flac", [](Bytes b) { return at(b, 0, "fLaC"); }},
    {"audio/x-wav", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "WAVE"); }},
    {"audio/amr", [](Bytes b) { return at(b, 0, "#!AMR\n"); }},
    {"audio/aac",
     [](Bytes b) {
         return at(b, 0, {0xFF, 0xF1}) || at(b, 0, {0xFF, 0xF9});
     }},
    {"audio/x-aiff", [](Bytes b) { return at(b, 0, "FORM") && at(b, 8, "AIFF"); }},
    {"audio/x-dsf", [](Bytes b) { return at(b, 0, "DSD "); }},
    {"audio/x-ape", [](Bytes b) { return at(b, 0, "MAC "); }},
    // Fonts
    {"application/font-woff", [](Bytes b) { return at(b, 0, "wOFF") || at(b, 0, "wOF2"); }},
    {"application/font-sfnt",
     [](Bytes b) {
         // The zero that ends both signatures is compared too; the text form of at would drop it.
         return at(b, 0, {0, 1, 0, 0, 0}) || at(b, 0, {'O', 'T', 'T', 'O', 0});
     }},
    {"application/vnd.ms-fontobject", [](Bytes b) { return at(b, 34, "LP") && b.size() > 36; }},
    // Office documents and books
    {"application/msword",
     [](Bytes b) {
         return at(b, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
     }},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     [](Bytes b) { return zip_member(b, "word/"); }},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", [](Bytes b) { return zip_member(b, "xl/"); }},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
     [](Bytes b) { return zip_member(b, "ppt/"); }},
    {"application/vnd.oasis.opendocument.text",
     [](Bytes b) { return zip_member(b, "mimetypeapplication/vnd.oasis.opendocument.text"); }},
    {"application/vnd.oasis.opendocument.spreadsheet",
     [](Bytes b) { return zip_member(b, "mimetypeapplication/vnd.oasis.opendocument.spreadsheet"); }},
    {"application/vnd.oasis.opendocument.presentation",
     [](Bytes b) { return zip_member(b, "mimetypeapplication/vnd.oasis.opendocument.presentation"); }},
    {"application/epub+zip", [](Bytes b) { return zip_member(b, "mimetypeapplication/epub+zip"); }},
    {"application/pdf", [](Bytes b) { return at(b, 0, "%PDF"); }},
    {"application/rtf", [](Bytes b) { return at(b, 0, "{\\rtf"); }},
    {"application/postscript", [](Bytes b) { return at(b, 0, "%!"); }},
    {"application/x-mobipocket-ebook", [](Bytes b) { return at(b, 60, "BOOKMOBI"); }},
    {"application/dicom", [](Bytes b) { return at(b, 128, "DICM"); }},
    // Archives
    {"application/zip",
     [](Bytes b) {
         // The marks a zip can open with: a member, the end record of an empty archive, or a
         // spanning mark. zip_member tests the first of them plus a name, so the office and EPUB
         // rows must stay above this one or they would never be reached.
         return at(b, 0, {'P', 'K', 3, 4}) || at(b, 0, {'P', 'K', 5, 6}) || at(b, 0, {'P', 'K', 7, 8});
     }},
    {"application/x-tar", [](Bytes b) { return at(b, 257, "ustar"); }},
    {"application/vnd.rar",
     [](Bytes b) {
         return at(b, 0, {'R', 'a', 'r', '!', 0x1A, 0x07});
     }},
    {"application/gzip",
     [](Bytes b) {
         return at(b, 0, {0x1F, 0x8B, 0x08});
     }},
    {"application/x-bzip2", [](Bytes b) { return at(b, 0, "BZh"); }},
    {"application/x-7z-compressed",
     [](Bytes b) {
         return at(b, 0, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C});
     }},
    {"application/x-xz",
     [](Bytes b) {
         return at(b, 0, {0xFD, '7', 'z', 'X', 'Z', 0});
     }},
    {"application/zstd",
     [](Bytes b) {
         return at(b, 0, {0x28, 0xB5, 0x2F, 0xFD});
     }},
    {"application/x-lzip", [](Bytes b) { return at(b, 0, "LZIP"); }},
    {"application/x-lz4",
     [](Bytes b) {
         return at(b, 0, {0x04, 0x22, 0x4D, 0x18});
     }},
    {"application/vnd.ms-cab-compressed", [](Bytes b) { return at(b, 0, "MSCF") || at(b, 0, "ISc("); }},
    {"application/x-rpm",
     [](Bytes b) {
         return at(b, 0, {0xED, 0xAB, 0xEE, 0xDB});
     }},
    {"application/vnd.debian.binary-package", [](Bytes b) { return at(b, 0, "!<arch>\ndebian"); }},
    {"application/x-unix-archive", [](Bytes b) { return at(b, 0, "!<arch>"); }},
    {"application/x-compress",
     [](Bytes b) {
         return at(b, 0, {0x1F, 0x9D}) || at(b, 0, {0x1F, 0xA0});
     }},
    {"application/x-lzh-compressed", [](Bytes b) { return at(b, 2, "-lh") || at(b, 2, "-lz"); }},
    {"application/x-cpio",
     [](Bytes b) {
         return at(b, 0, "070707") || at(b, 0, "070701") || at(b, 0, {0xC7, 0x71});
     }},
    {"application/x-iso9660-image", [](Bytes b) { return at(b, 0x8001, "CD001"); }},
    {"application/vnd.sqlite3",
     [](Bytes b) {
         return at(b, 0, {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0});
     }},
    {"application/x-shockwave-flash", [](Bytes b) { return at(b, 0, "CWS") || at(b, 0, "FWS"); }},
    {"application/x-google-chrome-extension", [](Bytes b) { return at(b, 0, "Cr24"); }},
    {"application/x-nintendo-nes-rom",
     [](Bytes b) {
         return at(b, 0, {'N', 'E', 'S', 0x1A});
     }},
    {"application/x-apple-diskimage",
     [](Bytes b) {
         return at(b, 0, {0x78, 0x01, 0x73, 0x0D, 0x62, 0x62, 0x60});
     }},
    {"application/x-virtualbox-vdi",
     [](Bytes b) {
         return at(b, 64, {0x7F, 0x10, 0xDA, 0xBE});
     }},
    {"application/x-qemu-disk",
     [](Bytes b) {
         return at(b, 0, {'Q', 'F', 'I', 0xFB});
     }},
    {"application/vnd.ms-outlook", [](Bytes b) { return at(b, 0, "!BDN"); }},
    {"application/x-pcapng",
     [](Bytes b) {
         return at(b, 0, {0x0A, 0x0D, 0x0D, 0x0A});
     }},
    {"application/vnd.tcpdump.pcap",
     [](Bytes b) {
         // The same magic number in either byte order, as the capturing machine wrote it.
         return at(b, 0, {0xD4, 0xC3, 0xB2, 0xA1}) || at(b, 0, {0xA1, 0xB2, 0xC3, 0xD4});
     }},
    {"application/x-parquet", [](Bytes b) { return at(b, 0, "PAR1"); }},
    {"application/x-hdf5",
     [](Bytes b) {
         return at(b, 0, {0x89, 'H', 'D', 'F', 0x0D, 0x0A, 0x1A, 0x0A});
     }},
    // Executables and bytecode
    {"application/wasm",
     [](Bytes b) {
         return at(b, 0, {0, 'a', 's', 'm', 1, 0, 0, 0});
     }},
    {"application/vnd.microsoft.portable-executable", [](Bytes b) { return at(b, 0, "MZ"); }},
    {"application/x-executable",
     [](Bytes b) {
         return at(b, 0, {0x7F, 'E', 'L', 'F'});
     }},
    {"application/x-mach-binary",
     [](Bytes b) {
         // The second line holds the same two numbers as this one with their bytes reversed.
         return at(b, 0, {0xFE, 0xED, 0xFA, 0xCE}) || at(b, 0, {0xFE, 0xED, 0xFA, 0xCF}) ||
                at(b, 0, {0xCE, 0xFA, 0xED, 0xFE}) || at(b, 0, {0xCF, 0xFA, 0xED, 0xFE});
     }},
    {"application/java",
     [](Bytes b) {
         return at(b, 0, {0xCA, 0xFE, 0xBA, 0xBE});
     }},
    {"application/vnd.android.dex",
     [](Bytes b) {
         return at(b, 0, {'d', 'e', 'x', '\n'});
     }},
    {"application/vnd.android.dey",
     [](Bytes b) {
         return at(b, 0, {'d', 'e', 'y', '\n'});
     }},
    {"application/x-lua-bytecode",
     [](Bytes b) {
         return at(b, 0, {0x1B, 'L', 'u', 'a'});
     }},
    {"application/x-llvm-bitcode",
     [](Bytes b) {
         return at(b, 0, {'B', 'C', 0xC0, 0xDE});
     }},
    // Text kinds, always last
    {"text/html", is_html},
    {"text/xml", is_xml},
    {"text/x-shellscript", [](Bytes b) { return at(b, 0, "#!/"); }},
};

}  // namespace

// An empty body fails every matcher, as does text without a known opening; nullopt then leaves the
// choice to the caller.
std::optional<std::string_view> sniff_mime(std::string_view bytes) {
    for (const Signature& sig : kSignatures) {
        if (sig.matches(bytes)) return sig.mime;
    }
    return std::nullopt;
}

// Takes what follows the last dot anywhere in the path. "lib/app.min.js" gives "js"; "a.b/c" gives
// "b/c", which is in no row; "/about" has no dot, is compared whole and also ends at the default.
std::string_view mime_for_extension(std::string_view path) {
    const auto dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    struct Row {
        std::string_view ext, mime;
    };
    static constexpr Row rows[] = {
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const Row& row : rows) {
        if (row.ext == ext) return row.mime;
    }
    // Unknown names count as pages, so "app.JS" and "readme.md" both come out as HTML.
    return "text/html";
}

// The body outranks the name: PNG bytes under "logo.jpg" give image/png. The extension serves
// kinds that have no row in kSignatures, such as scripts, style sheets and JSON.
std::string_view content_type_for(std::string_view body, std::string_view path) {
    // An SVG that opens with "<?xml" would be sniffed as text/xml, and one that opens with a
    // comment could pass as text/html, so here the name decides. "logo.SVG" is still sniffed, as
    // the test is case-sensitive.
    if (!path.ends_with(".svg")) {
        if (auto sniffed = sniff_mime(body)) return *sniffed;
    }
    return mime_for_extension(path);
}

}  // namespace slatewise
