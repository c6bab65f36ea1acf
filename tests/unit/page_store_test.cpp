// The generated store: every key found by exact match, streams decoded afresh,
// and a stream that does not decode counting as absent.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_stores.hpp"

namespace slatewise {
namespace {

using testing::fixture;
using testing::read_file;

TEST(PageStore, EveryFixtureFileDecodesToItsBytes) {
    for (const char* name : {"index.html", "dashboard.html", "docs/index.html", "message.mp3", "buzzer_hit.mp3",
                             "notes.txt", "style.css", "logo.svg", "latin1.html", "café.html", "raw.bin"}) {
        // Store keys begin with a slash, while fixture takes the bare relative name.
        const auto bytes = lookup(generated::fixture_pages, std::string("/") + name);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(*bytes, fixture(name)) << name;
    }
}

// Goes from the folder to the store and then compares the counts, so neither a file without an
// entry nor an entry without a file gets through.
TEST(PageStore, EveryFileOfThePageFolderIsStoredCompressed) {
    std::size_t files = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(SLATEWISE_PAGE_DIR)) {
        if (!file.is_regular_file()) continue;
        ++files;
        const std::string key = "/" + std::filesystem::relative(file.path(), SLATEWISE_PAGE_DIR).generic_string();
        const StoreEntry* entry = find_entry(generated::slatewise_pages, key);
        ASSERT_NE(entry, nullptr) << key;
        const std::string plain = read_file(file.path());
        // The decoded result is an optional, so a failed decode differs even from an empty file.
        EXPECT_EQ(decode_stream({entry->data, entry->size}), plain) << key;
        // Stored as Brotli, not as the plain bytes.
        EXPECT_NE(std::string_view(reinterpret_cast<const char*>(entry->data), entry->size), plain) << key;
    }
    EXPECT_EQ(files, generated::slatewise_pages.entry_count);
    // With an empty folder the loop would check nothing and a count of 0 could match; this demands
    // at least the index page.
    EXPECT_NE(find_entry(generated::slatewise_pages, "/index.html"), nullptr);
}

TEST(PageStore, KeysMatchExactlyAndCaseSensitively) {
    // The lookup adds no slash, decodes no percent escape and supplies no index page for a folder.
    // Those steps belong to path normalisation and the fallback chain, which hand over finished
    // keys.
    const struct {
        const char* key;
        bool found;
    } cases[] = {
        {"/index.html", true},
        {"/Index.html", false},
        {"/INDEX.HTML", false},
        {"index.html", false},
        {"/index.htm", false},
        {"/index.html ", false},
        {"/index.html/", false},
        {"", false},
        {"/", false},
        {"/docs/index.html", true},
        {"/docs", false},
        {"/café.html", true},
        {"/caf%C3%A9.html", false},
    };
    for (const auto& c : cases) {
        const StoreEntry* entry = find_entry(generated::fixture_pages, c.key);
        EXPECT_EQ(entry != nullptr, c.found) << '"' << c.key << '"';
        // Most misses here are expected, so a null entry is a normal result and must not be
        // dereferenced.
        if (entry) {
            EXPECT_EQ(entry->key, c.key);
        }
    }
}

TEST(PageStore, StreamsThatDoNotDecodeCountAsAbsent) {
    for (const char* key : {"/broken.html", "/empty.html", "/truncated.html", "/trailing.html"}) {
        // Without this check a key dropped from the fixture store would also pass the next one,
        // though no stream had been tried.
        ASSERT_NE(find_entry(generated::fixture_pages, key), nullptr) << key;  // stored, yet...
        EXPECT_FALSE(lookup(generated::fixture_pages, key)) << key;            // ...absent
    }
}

TEST(PageStore, EachLookupDecodesAfresh) {
    // The same keys in two stores, asked in turn and again: each answer must come from its own
    // store's stream, so a result kept by key or a decoder reused across lookups shows here.
    const std::string real_index = read_file(std::filesystem::path(SLATEWISE_PAGE_DIR) / "index.html");
    // If both index pages had the same bytes, an answer from the wrong store would go unnoticed.
    ASSERT_NE(real_index, fixture("index.html"));
    // The order of the rows matters: the same key moves from one store to the other and back, with
    // a different key in between, before both are asked again.
    const struct {
        const PageStoreTable* store;
        const char* key;
        std::string expected;
    } cases[] = {
        {&generated::fixture_pages, "/index.html", fixture("index.html")},
        {&generated::slatewise_pages, "/index.html", real_index},
        {&generated::fixture_pages, "/style.css", fixture("style.css")},
        {&generated::fixture_pages, "/index.html", fixture("index.html")},
        {&generated::slatewise_pages, "/index.html", real_index},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup(*c.store, c.key), c.expected) << c.key;
    }
}

TEST(PageStore, DecodesStreamsLongerThanItsBuffers) {
    // Incompressible bytes give a stream of several 4096-byte input slices.
    std::string plain;
    // The fixed seed gives the same bytes on each run. The unsigned arithmetic wraps at 32 bits by
    // definition, and the top byte is used because the low bits of such a generator repeat after
    // short periods.
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) plain += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    std::string stream(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    // Holds the capacity on entry and the length actually written on return.
    std::size_t size = stream.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(stream.data())));
    // Cuts off the unused tail, so that the last byte is really the stream's own and dropping one
    // byte below truncates it.
    stream.resize(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    EXPECT_EQ(decode_stream({bytes, stream.size()}), plain);
    // One missing byte leaves the stream unfinished. The output decoded up to that point must not
    // be handed out as a result.
    EXPECT_FALSE(decode_stream({bytes, stream.size() - 1}));
}

}  // namespace
}  // namespace slatewise
