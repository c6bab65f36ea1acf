/*
 * Finds an entry in a displacement hash table and decompresses its Brotli data in memory. lookup
 * chains the two steps; a missing key and a stream that does not decode both come back as an empty
 * optional, so its callers cannot tell them apart.
 */
#include "core/page_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "core/store_hash.hpp"

namespace slatewise {

const StoreEntry* find_entry(const PageStoreTable& table, std::string_view key) {
    // bucket_count is a divisor below, and a table without entries has no slot to read.
    if (table.entry_count == 0 || table.bucket_count == 0) return nullptr;
    const auto parts = store_hash::split(store_hash::hash(key, table.seed));
    const StoreDisplacement& d = table.displacements[parts.bucket_hash % table.bucket_count];
    const StoreEntry& entry = table.entries[store_hash::slot(parts, d.d1, d.d2, table.entry_count)];
    // An unknown key hashes to some slot as well, so only comparing the stored key proves a hit.
    return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> decode_stream(std::span<const unsigned char> stream) {
    constexpr std::size_t kChunk = 4096;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string out;
    out.reserve(stream.size());
    unsigned char buffer[kChunk];
    std::size_t offset = 0;
    // The decoder reads at most one 4096-byte slice of the stream at a time.
    std::size_t available_in = 0;
    // Both input variables outlive a pass, because the decoder can stop on a full output buffer
    // with part of the slice unread.
    const std::uint8_t* next_in = nullptr;
    for (;;) {
        // A stream of 10000 bytes is fed as slices of 4096, 4096 and 1808.
        if (available_in == 0 && offset < stream.size()) {
            next_in = stream.data() + offset;
            available_in = std::min(kChunk, stream.size() - offset);
            offset += available_in;
        }
        std::size_t available_out = kChunk;
        std::uint8_t* next_out = buffer;
        const auto result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Runs before the result is examined, so the last partial chunk is kept on success.
        out.append(reinterpret_cast<const char*>(buffer), kChunk - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Trailing bytes after the stream's end make it no valid stream.
                if (available_in != 0 || offset != stream.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // An empty stream ends here on the first pass and yields no value rather than an
                // empty string.
                if (offset == stream.size()) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

std::optional<std::string> lookup(const PageStoreTable& table, std::string_view key) {
    const StoreEntry* entry = find_entry(table, key);
    if (!entry) return std::nullopt;
    return decode_stream({entry->data, entry->size});
}

}  // namespace slatewise
