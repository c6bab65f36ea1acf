/*
 * Decides whether a provider's signed token may be believed, and returns its claims or the first
 * reason to refuse it. The token is split and decoded, one key is picked from the provider's set
 * and built into an OpenSSL key, and the signature is checked over the encoded text. Only after
 * that are issuer, audience, times and nonce compared with what the caller expects. No state is
 * kept between calls.
 */
#include "service/oidc/id_token.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "service/crypto/base64url.hpp"

namespace slatewise::backend {
namespace {

// A provider's token is a few kilobytes at most.
constexpr std::size_t kMaxTokenBytes = 16 * 1024;
constexpr int kMinRsaBits = 2048;

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* handle) const {
        Free(handle);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using EcSignature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

// A missing member and one that is not a string both read as empty, so callers need no type check
// but must treat empty as absent.
std::string member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Number number_of(std::string_view bytes) {
    return Number(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

// The builder only points at the numbers and bytes pushed into it; they are copied by
// OSSL_PARAM_BLD_to_param, so the caller must keep them alive until this call.
Key key_from_params(const char* type, OSSL_PARAM_BLD* builder) {
    Params params(OSSL_PARAM_BLD_to_param(builder));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Key(key);
}

// An RSA or P-256 public key from its JWK; null for anything else or anything malformed.
Key public_key(const nlohmann::json& jwk, std::string_view alg) {
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder) return nullptr;
    if (alg == "RS256" && member(jwk, "kty") == "RSA") {
        auto n = base64url_decode(member(jwk, "n"));
        auto e = base64url_decode(member(jwk, "e"));
        if (!n || !e || n->empty() || e->empty()) return nullptr;
        Number modulus = number_of(*n), exponent = number_of(*e);
        // BN_num_bits counts from the highest set bit, so leading zero bytes do not help a short
        // modulus reach 2048.
        if (!modulus || !exponent || BN_num_bits(modulus.get()) < kMinRsaBits) return nullptr;
        if (OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
            OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
            return nullptr;
        return key_from_params("RSA", builder.get());
    }
    if (alg == "ES256" && member(jwk, "kty") == "EC" && member(jwk, "crv") == "P-256") {
        auto x = base64url_decode(member(jwk, "x"));
        auto y = base64url_decode(member(jwk, "y"));
        // Both coordinates need their full 32 bytes, since the point below is read by position
        // alone: 1 + 32 + 32 = 65 bytes.
        if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
        std::string point = "\x04" + *x + *y;  // uncompressed point
        if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
            OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1)
            return nullptr;
        return key_from_params("EC", builder.get());
    }
    return nullptr;
}

// JOSE carries an ES256 signature as r and s side by side; OpenSSL wants DER.
std::optional<std::string> der_signature(std::string_view raw) {
    if (raw.size() != 64) return std::nullopt;
    EcSignature signature(ECDSA_SIG_new());
    Number r = number_of(raw.substr(0, 32)), s = number_of(raw.substr(32));
    // On success the signature owns r and s, so the two releases below keep them from being freed
    // twice; on failure they still belong to the Number pointers.
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) return std::nullopt;
    (void)r.release();
    (void)s.release();
    unsigned char* der = nullptr;
    // With a null `der` OpenSSL allocates the buffer itself, hence the copy and OPENSSL_free. The
    // length varies: a 32-byte r with its top bit set takes 33 bytes, to stay positive.
    int length = i2d_ECDSA_SIG(signature.get(), &der);
    if (length <= 0) return std::nullopt;
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// `signature` is taken by value because ES256 replaces it with its DER form; RS256 bytes go in as
// they are, under OpenSSL's default PKCS #1 v1.5 padding.
bool signature_holds(EVP_PKEY* key, std::string_view alg, std::string_view signed_part, std::string signature) {
    if (alg == "ES256") {
        auto der = der_signature(signature);
        if (!der) return false;
        signature = std::move(*der);
    }
    DigestContext context(EVP_MD_CTX_new());
    // OpenSSL answers 0 for a mismatch and may answer a negative number for an error, so only
    // exactly 1 counts.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

// The key the header names: by key id when it has one, else the set's only key for the algorithm.
const nlohmann::json* find_key(const nlohmann::json& keys, const std::string& kid, std::string_view alg) {
    auto list = keys.find("keys");
    if (list == keys.end() || !list->is_array()) return nullptr;
    const nlohmann::json* found = nullptr;
    int candidates = 0;
    const std::string kty = alg == "RS256" ? "RSA" : "EC";
    for (const auto& key : *list) {
        if (!key.is_object() || member(key, "kty") != kty) continue;
        if (auto use = member(key, "use"); !use.empty() && use != "sig") continue;
        if (auto key_alg = member(key, "alg"); !key_alg.empty() && key_alg != alg) continue;
        if (!kid.empty() && member(key, "kid") != kid) continue;
        found = &key;
        ++candidates;
    }
    // Two matches are refused like none: a token without a key id and a set with two RSA signing
    // keys count 2 and give null. The pointer leads into `keys`, which must outlive it.
    return candidates == 1 ? found : nullptr;
}

std::optional<std::int64_t> seconds(const nlohmann::json& claims, const char* name) {
    auto it = claims.find(name);
    if (it == claims.end() || !it->is_number()) return std::nullopt;
    return it->is_number_integer() ? it->get<std::int64_t>() : static_cast<std::int64_t>(it->get<double>());
}

// A single audience, as a string or an array of one, is enough by itself; an empty array lists
// nobody and fails.
bool audience_holds(const nlohmann::json& claims, const std::string& client_id) {
    auto aud = claims.find("aud");
    if (aud == claims.end()) return false;
    if (aud->is_string()) return *aud == client_id;
    if (!aud->is_array()) return false;
    bool listed = false;
    for (const auto& item : *aud) listed = listed || (item.is_string() && item == client_id);
    // Several audiences: the token must say it was issued to us (OpenID Connect Core 3.1.3.7).
    return listed && (aud->size() == 1 || member(claims, "azp") == client_id);
}

}  // namespace

Result<nlohmann::json, IdTokenRefusal> verify_id_token(std::string_view token, const nlohmann::json& keys,
                                                       const IdTokenExpectations& expected) {
    if (token.size() > kMaxTokenBytes) return IdTokenRefusal{"the ID token is too long"};
    const auto first = token.find('.');
    // Exactly two dots are required. In aa.bb.cc they are at 2 and 5: the claims are the 2
    // characters from 3, the signature starts at 6, and the signed text is aa.bb.
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return IdTokenRefusal{"the ID token is not a signed JWT"};
    auto header_text = base64url_decode(token.substr(0, first));
    auto claims_text = base64url_decode(token.substr(first + 1, second - first - 1));
    auto signature = base64url_decode(token.substr(second + 1));
    if (!header_text || !claims_text || !signature) return IdTokenRefusal{"the ID token is not base64url"};
    // With `false` a parse error yields a discarded value instead of an exception, and is_object
    // below turns it away.
    auto header = nlohmann::json::parse(*header_text, nullptr, false);
    auto claims = nlohmann::json::parse(*claims_text, nullptr, false);
    if (!header.is_object() || !claims.is_object()) return IdTokenRefusal{"the ID token is not JSON"};

    // Only the algorithms named here: never `none`, never one the header would choose for us.
    const std::string alg = member(header, "alg");
    if (alg != "RS256" && alg != "ES256") return IdTokenRefusal{"the ID token's algorithm '" + alg + "' is refused"};
    const nlohmann::json* jwk = find_key(keys, member(header, "kid"), alg);
    if (!jwk) return IdTokenRefusal{"no key of the provider matches the ID token", true};
    Key key = public_key(*jwk, alg);
    if (!key) return IdTokenRefusal{"the provider's key for the ID token is unusable"};
    // The signature covers the encoded header and claims as received, so the raw text is passed,
    // not the decoded JSON.
    if (!signature_holds(key.get(), alg, token.substr(0, second), std::move(*signature)))
        return IdTokenRefusal{"the ID token's signature does not hold"};

    if (member(claims, "iss") != expected.issuer) return IdTokenRefusal{"the ID token is from another issuer"};
    if (!audience_holds(claims, expected.client_id)) return IdTokenRefusal{"the ID token is for another client"};
    auto exp = seconds(claims, "exp");
    // An expiry is required. With now at 1000 and a skew of 60, exp 940 still passes and 939 is
    // refused.
    if (!exp || *exp + expected.skew_seconds < expected.now) return IdTokenRefusal{"the ID token has expired"};
    // A missing iat is accepted; with the same numbers 1060 passes and 1061 is refused.
    if (auto iat = seconds(claims, "iat"); iat && *iat - expected.skew_seconds > expected.now)
        return IdTokenRefusal{"the ID token was issued in the future"};
    // A missing claim reads as empty, so an empty expected nonce would match a token without one;
    // it is refused first.
    if (expected.nonce.empty() || member(claims, "nonce") != expected.nonce)
        return IdTokenRefusal{"the ID token's nonce is not this sign-in's"};
    return claims;
}

}  // namespace slatewise::backend
