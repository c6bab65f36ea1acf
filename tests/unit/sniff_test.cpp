// Content types: the signature table (MP3 and HTML rules, text kinds last)
// and the extension map.
#include <gtest/gtest.h>

#include <string>

#include "core/sniff.hpp"

namespace slatewise {
namespace {

// Builds a body byte by byte from the list's iterators, so its length comes from the list and not
// from a terminating zero. The wasm and MP4 rows need this: both start with 0, and a plain string
// literal there would give an empty body.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// Runs sniff_mime on the body alone, with no path to fall back on. Near misses sit beside the
// matches: "ID3" is enough for MP3 while "ID" is a byte short, and "<br>" matches while "<br/>"
// does not, because the slash is neither a space nor ">". The XML row that also contains "<html>"
// expects text/xml, since the tag is not at the start.
TEST(Sniff, SignatureTable) {
    const struct {
        std::string body;
        const char* mime;  // nullptr: no signature matches
    } cases[] = {
        // MP3: "ID3" or 0xFF 0xFB, at least three bytes
        {"ID3\x04rest", "audio/mpeg"},
        {"ID3", "audio/mpeg"},
        {"ID", nullptr},
        {bytes({0xFF, 0xFB, 0x90}), "audio/mpeg"},
        {bytes({0xFF, 0xFB}), nullptr},
        {bytes({0xFF, 0xF3, 0x90}), nullptr},
        {"id3 lower case", nullptr},
        // HTML: optional leading white space, pattern in any case, then space or ">"
        {"<!DOCTYPE html>", "text/html"},
        {"<!doctype HTML>", "text/html"},
        {" \t\r\n\x0c<html lang=\"en\">", "text/html"},
        {"<HEAD>", "text/html"},
        {"<script>", "text/html"},
        {"<iframe ", "text/html"},
        {"<h1>", "text/html"},
        {"<div>", "text/html"},
        {"<font>", "text/html"},
        {"<table>", "text/html"},
        {"<a href", "text/html"},
        {"<style>", "text/html"},
        {"<title>", "text/html"},
        {"<b>", "text/html"},
        {"<body>", "text/html"},
        {"<br>", "text/html"},
        {"<p>", "text/html"},
        {"<!-- x -->", "text/html"},
        {"<!-->", "text/html"},
        {"<html", nullptr},     // no byte after the pattern
        {"<html\n>", nullptr},  // line feed is no terminator
        {"<htmlx>", nullptr},
        {"<br/>", nullptr},
        {"<abbr>", nullptr},  // "<A" must be followed by a terminator
        {"<!DOCTYPE svg>", nullptr},
        {"\xEF\xBB\xBF<html>", nullptr},  // a byte-order mark is not white space
        {"\v<p>", nullptr},               // vertical tab is not skipped
        // other entries, text kinds last
        {"<?xml version=\"1.0\"?>", "text/xml"},
        {"  <?xml version=\"1.0\"?><html>", "text/xml"},
        {"#!/bin/sh\n", "text/x-shellscript"},
        {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), "image/png"},
        {bytes({0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg"},
        {"GIF89a", "image/gif"},
        {"%PDF-1.7", "application/pdf"},
        {"OggS", "audio/ogg"},
        {"fLaC", "audio/x-flac"},
        {"wOF2", "application/font-woff"},
        {bytes({'P', 'K', 3, 4}), "application/zip"},
        {bytes({0x7F, 'E', 'L', 'F'}), "application/x-executable"},
        {bytes({0, 'a', 's', 'm', 1, 0, 0, 0}), "application/wasm"},
        {bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}), "video/mp4"},
        {"", nullptr},
        {"plain text", nullptr},
        {"body { color: red }", nullptr},
    };
    for (const auto& c : cases) {
        const auto mime = sniff_mime(c.body);
        // The null check must come before the string_view is built, as constructing one from a
        // null pointer is undefined.
        if (c.mime) {
            // Comparing whole optionals lets an empty result fail the row without being
            // dereferenced, and the loop goes on to the next row.
            EXPECT_EQ(mime, std::optional<std::string_view>(c.mime)) << '"' << c.body << '"';
        } else {
            // The message is streamed only when the expectation fails, which is when mime holds a
            // value, so the dereference is valid.
            EXPECT_FALSE(mime) << '"' << c.body << "\" sniffed as " << *mime;
        }
    }
}

// The rows fit a lookup of the text after the last dot, or of the whole path if it has none:
// "archive.tar.css" gives "css", "js" matches as it stands, and "dir.css/file" gives "css/file",
// which is unknown. Unknown and empty input yields text/html, so no row expects a missing result.
TEST(Sniff, ExtensionMapIsExactAndCaseSensitive) {
    const struct {
        const char* path;
        const char* mime;
    } cases[] = {
        {"app.js", "text/javascript"},
        {"m.mjs", "text/javascript"},
        {"a.css", "text/css"},
        {"a.less", "text/css"},
        {"a.sass", "text/css"},
        {"a.styl", "text/css"},
        {"a.csv", "text/csv"},
        {"a.html", "text/html"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.mp4", "video/mp4"},
        {"a.bin", "application/octet-stream"},
        {"a.rtf", "application/rtf"},
        {"a.svg", "image/svg+xml"},
        {"a.txt", "text/plain"},
        {"a.mp3", "text/html"},
        {"a.CSS", "text/html"},
        {"a.Js", "text/html"},
        {"README", "text/html"},
        {"js", "text/javascript"},
        {"dir.css/file", "text/html"},
        {"archive.tar.css", "text/css"},
        {"", "text/html"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_for_extension(c.path), c.mime) << c.path;
}

// Fixes the order of the two lookups. An .svg path wins over the body, which would otherwise come
// out as text/xml or text/html. For other paths a signature beats the extension, so "ID3\x04" at
// page.html is audio/mpeg. "let x = 1;" matches no signature, so app.js decides by extension and
// "app" ends at text/html.
TEST(Sniff, ContentTypeSniffsFirstExceptForSvg) {
    const struct {
        const char* body;
        const char* path;
        const char* mime;
    } cases[] = {
        {"<?xml version=\"1.0\"?><svg/>", "logo.svg", "image/svg+xml"},
        {"<?xml version=\"1.0\"?><svg/>", "logo.xml", "text/xml"},
        {"<p>hello</p>", "logo.svg", "image/svg+xml"},
        {"<p>hello</p>", "notes.txt", "text/html"},
        {"<!DOCTYPE html>", "missing.css", "text/html"},
        {"ID3\x04", "message", "audio/mpeg"},
        {"ID3\x04", "page.html", "audio/mpeg"},
        {"let x = 1;", "app.js", "text/javascript"},
        {"let x = 1;", "app", "text/html"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.body, c.path), c.mime) << c.body << " at " << c.path;
}

}  // namespace
}  // namespace slatewise
