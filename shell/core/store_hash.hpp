#pragma once
// Hash shared by the page store generator and the lookup, so both place keys alike.
#include <cstdint>
#include <string_view>

namespace slatewise::store_hash {

inline constexpr std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// FNV-1a over the key, seeded, then finalised.
inline constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

// Hash-and-displace: the high half picks a bucket, the low half and a second
// mix give the two terms that the bucket's displacement pair combines.
struct Parts {
    std::uint32_t bucket_hash;
    std::uint32_t f1;
    std::uint32_t f2;
};

inline constexpr Parts split(std::uint64_t h) {
    return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
            static_cast<std::uint32_t>(mix(h ^ 0x9e3779b97f4a7c15ULL))};
}

inline constexpr std::uint32_t slot(const Parts& p, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
    return static_cast<std::uint32_t>((std::uint64_t{p.f2} + std::uint64_t{p.f1} * d1 + d2) % n);
}

}  // namespace slatewise::store_hash
