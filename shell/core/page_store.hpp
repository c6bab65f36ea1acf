#pragma once
// The page store: compressed pages and sounds compiled into the executable,
// keyed by path ("/index.html"), found through a minimal perfect hash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace slatewise {

struct StoreEntry {
    std::string_view key;
    const unsigned char* data;  // one complete Brotli stream
    std::size_t size;
};

struct StoreDisplacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

// Generated at build time (shell/tools/page_store_gen); constant data only.
struct PageStoreTable {
    std::uint64_t seed;
    const StoreDisplacement* displacements;
    std::uint32_t bucket_count;
    const StoreEntry* entries;  // in slot order
    std::uint32_t entry_count;
};

// The entry stored under exactly this key, or null. Reads the table only.
const StoreEntry* find_entry(const PageStoreTable& table, std::string_view key);

// Decodes a whole Brotli stream; nothing if it is not one complete valid stream.
std::optional<std::string> decode_stream(std::span<const unsigned char> stream);

// Lookup: the decompressed bytes of the key, decoded afresh each time. A
// stored stream that does not decode counts as absent.
std::optional<std::string> lookup(const PageStoreTable& table, std::string_view key);

}  // namespace slatewise
