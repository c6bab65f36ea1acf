// From request URL to served asset: the fallback chain, normalisation, the
// HTML text pass and the fallback diagnostics.
#include <gtest/gtest.h>

#include "core/asset_resolution.hpp"
#include "core/local_origin.hpp"
#include "fixture_stores.hpp"

namespace slatewise {
namespace {

using testing::fixture;
using testing::RecordingSink;

const AssetRecord kFixtures{&generated::fixture_pages, {}, {}};

// One request and its expected outcome. The URL runs through request_path and then resolve_asset,
// so a row covers both the cutting of the address and the search in the store.
struct Case {
    const char* url;
    const char* served;  // fixture file whose bytes are the body
    const char* content_type;
    std::size_t fallbacks;  // debug diagnostics recorded on the way
};

// The candidates are the path itself, the path with .html, the path with /index.html, and last
// /index.html; each miss records one diagnostic. "/dashboard" misses once, "/docs" twice, and
// "/missing.css" three times before the index page answers. Only one trailing slash is dropped, so
// "/dashboard.html//" still ends in a slash and falls through to the index page.
const Case kCases[] = {
    {"slatewise://localhost", "index.html", "text/html", 0},
    {"slatewise://localhost/", "index.html", "text/html", 0},
    {"slatewise://localhost/index.html", "index.html", "text/html", 0},
    {"slatewise://localhost/dashboard.html?tab=1#top", "dashboard.html", "text/html", 0},
    {"slatewise://localhost/dashboard.html#top?tab=1", "dashboard.html", "text/html", 0},
    {"slatewise://localhost/dashboard", "dashboard.html", "text/html", 1},
    {"slatewise://localhost/dashboard.html/", "dashboard.html", "text/html", 0},
    {"slatewise://localhost/dashboard.html//", "index.html", "text/html", 3},
    {"slatewise://localhost/%64ashboard.html", "dashboard.html", "text/html", 0},
    {"slatewise://localhost/caf%C3%A9.html", "café.html", "text/html", 0},
    {"slatewise://localhost/caf%c3%a9.html", "café.html", "text/html", 0},
    {"slatewise://localhost/docs", "docs/index.html", "text/html", 2},
    {"slatewise://localhost/docs/", "docs/index.html", "text/html", 2},
    {"slatewise://localhost/message.mp3", "message.mp3", "audio/mpeg", 0},
    {"slatewise://localhost/buzzer_hit.mp3", "buzzer_hit.mp3", "audio/mpeg", 0},
    // The body decides the type: an HTML fallback for a ".css" path is HTML.
    {"slatewise://localhost/missing.css", "index.html", "text/html", 3},
    {"slatewise://localhost/message", "index.html", "text/html", 3},
    {"slatewise://localhost/Index.html", "index.html", "text/html", 3},
    {"slatewise://localhost/./index.html", "index.html", "text/html", 3},
    {"slatewise://localhost/docs/../index.html", "index.html", "text/html", 3},
    {"slatewise://localhost/%ZZ", "index.html", "text/html", 3},
    {"slatewise://localhost/%FF.html", "index.html", "text/html", 3},
    // Stored streams that do not decode fall back like missing ones.
    {"slatewise://localhost/broken.html", "index.html", "text/html", 3},
    {"slatewise://localhost/broken", "index.html", "text/html", 3},
    {"slatewise://localhost/truncated.html", "index.html", "text/html", 3},
    // Without the sniff the extension decides.
    {"slatewise://localhost/notes.txt", "notes.txt", "text/plain", 0},
    {"slatewise://localhost/style.css", "style.css", "text/css", 0},
    {"slatewise://localhost/logo.svg", "logo.svg", "image/svg+xml", 0},
    {"slatewise://localhost/raw.bin", "raw.bin", "application/octet-stream", 0},
    // Outside the local origin the path is empty.
    {"https://example.com/dashboard.html", "index.html", "text/html", 0},
    {"other://localhost/dashboard.html", "index.html", "text/html", 0},
};

TEST(Resolution, ServesTheRightAssetWithItsType) {
    for (const Case& c : kCases) {
        // The sink is not passed to resolve_asset; it takes effect by being alive, so it has to be
        // created before the call. A new one for each case starts the count at zero.
        RecordingSink sink;
        const AssetAnswer answer = resolve_asset(kFixtures, request_path(c.url, kLocalOrigin));
        EXPECT_EQ(answer.body, fixture(c.served)) << c.url;
        EXPECT_EQ(answer.content_type, c.content_type) << c.url;
        EXPECT_FALSE(answer.policy) << c.url;
        EXPECT_EQ(sink.records.size(), c.fallbacks) << c.url;
        // A request that ends in a served asset records nothing above debug level, however many
        // candidates it missed.
        for (const auto& [level, message] : sink.records) EXPECT_EQ(level, DiagnosticLevel::debug) << c.url;
    }
}

TEST(Resolution, FallbackDiagnosticsNameThePathAndTheNextCandidate) {
    RecordingSink sink;
    resolve_asset(kFixtures, "/missing.css");
    // The loop below reads exactly three records, so a shorter list must stop the test.
    ASSERT_EQ(sink.records.size(), 3u);
    // Each message names the candidate to be tried next, not the one that missed, so the list
    // starts with the second candidate.
    const char* next[] = {"/missing.css.html", "/missing.css/index.html", "/index.html"};
    for (std::size_t i = 0; i < 3; ++i) {
        // The last candidate, /index.html, does not contain the requested path, so finding the
        // candidate alone would not prove that the message names the path.
        EXPECT_NE(sink.records[i].second.find("missing.css"), std::string::npos);
        EXPECT_NE(sink.records[i].second.find(next[i]), std::string::npos) << sink.records[i].second;
    }
}

TEST(Resolution, WithoutASinkNothingIsRecordedAndServingWorks) {
    // A sink still registered at this point would turn this into a test of something else, so its
    // absence is checked first.
    ASSERT_EQ(diagnostic_sink(), nullptr);
    EXPECT_EQ(resolve_asset(kFixtures, "/missing.css").body, fixture("index.html"));
}

TEST(Resolution, PagesGetInvalidUtf8Replaced) {
    // The page text is repaired after decoding: invalid bytes turn into U+FFFD while the valid
    // U+1F392 passes unchanged. U+FFFD takes three bytes in UTF-8, so the body can be longer than
    // the stored file.
    const AssetAnswer answer = resolve_asset(kFixtures, "/latin1.html");
    EXPECT_EQ(answer.body, "<p>caf\uFFFD au lait \uFFFD\uFFFD\uFFFD and \U0001F392 ok</p>\n");
    EXPECT_EQ(answer.content_type, "text/html");
    // Non-pages keep their bytes.
    EXPECT_EQ(resolve_asset(kFixtures, "/raw.bin").body, fixture("raw.bin"));
}

TEST(Resolution, NoEntryAfterTheLastFallbackIsAnErrorNamingTheNormalisedPath) {
    // The chain ends at /index.html, so it can run out only in a store that lacks that page.
    const AssetRecord without_index{&generated::fixture_pages_no_index, {}, {}};
    // The error shows the path after normalisation: "/missing/" loses both slashes, an empty path
    // becomes index.html, and %64 is decoded to "d".
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"/missing/", "asset not found: missing"},
        {"", "asset not found: index.html"},
        {"/%64ocs", "asset not found: docs"},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        // Only AssetNotFound is caught. Any other exception leaves the test body and fails it, as
        // does a normal return through ADD_FAILURE.
        try {
            resolve_asset(without_index, c.path);
            ADD_FAILURE() << c.path << " resolved";
        } catch (const AssetNotFound& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // Calling back on an empty list is undefined, so this must hold before the next two
        // checks. The error has to be the last record, after those of the missed candidates, with
        // the same text as the exception.
        ASSERT_FALSE(sink.records.empty());
        EXPECT_EQ(sink.records.back().first, DiagnosticLevel::error);
        EXPECT_EQ(sink.records.back().second, c.error);
    }
    // The missing index page matters only at the end of the chain: this path is answered by its
    // second candidate.
    EXPECT_EQ(resolve_asset(without_index, "/dashboard").body, fixture("dashboard.html"));
}

TEST(Resolution, NormalisesPaths) {
    // One slash goes at each end before escapes are decoded, so the slash from "/%2Fa" survives as
    // "/a". "/" becomes index.html, but "//" ends up empty and is not replaced. Incomplete escapes
    // stay as written, a decoded byte that is not valid UTF-8 becomes U+FFFD, and dot segments are
    // left unresolved.
    const struct {
        const char* path;
        const char* normalised;
    } cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"//", ""},
        {"/a/", "a"},
        {"/a//", "a/"},
        {"a", "a"},
        {"/%2Fa", "/a"},
        {"/a%20b", "a b"},
        {"/%", "%"},
        {"/%4", "%4"},
        {"/%e2%82%ac", "\u20AC"},
        {"/%C3", "\uFFFD"},
        {"/./a/../b", "./a/../b"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_path(c.path), c.normalised) << '"' << c.path << '"';
}

}  // namespace
}  // namespace slatewise
