/*
 * Pins down which tokens verify_jwt accepts and which JwtStatus it gives for the others. Each
 * table entry holds a function that returns a token, and one parameterized test verifies it
 * against a fixed secret, clock and audience. Claims changed before signing leave the signature
 * valid, so the claim checks decide; parts replaced afterwards exercise the header and signature
 * checks. The last tests cover the signing round trip and the strict base64url coding beneath it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/crypto/base64url.hpp"
#include "service/crypto/jwt.hpp"

using namespace slatewise::backend;
using nlohmann::json;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kSecret = "unit-test-secret-with-enough-length-000000000";

json good_claims() {
    return {{"sub", "7f1d2c1e-0000-4000-8000-000000000001"},
            {"role", "authenticated"},
            {"aud", "authenticated"},
            {"exp", kNow + 60},
            {"iat", kNow},
            {"session_id", "s-1"}};
}

std::string part(const json& value) { return base64url_encode(value.dump()); }

// Replaces one of the three parts of a signed token.
std::string with_part(const std::string& token, int index, const std::string& replacement) {
    // Needs a token with at least two dots and an index from 0 to 2. For "h.p.s" the dots are at 1
    // and 3, so the middle part is substr(2, 1). Nothing is signed again, so the old signature no
    // longer covers a replaced header or payload.
    auto first = token.find('.'), second = token.find('.', first + 1);
    std::string parts[3] = {token.substr(0, first), token.substr(first + 1, second - first - 1),
                            token.substr(second + 1)};
    parts[index] = replacement;
    return parts[0] + "." + parts[1] + "." + parts[2];
}

struct TokenCase {
    const char* name;
    std::function<std::string()> make;
    JwtStatus expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }

class JwtVerify : public ::testing::TestWithParam<TokenCase> {};

TEST_P(JwtVerify, Decides) {
    JwtCheck check = verify_jwt(GetParam().make(), kSecret, kNow, "authenticated");
    EXPECT_EQ(check.status, GetParam().expected) << describe(check.status);
    if (GetParam().expected == JwtStatus::valid) {
        EXPECT_EQ(check.claims["sub"], good_claims()["sub"]);
    } else {
        EXPECT_TRUE(check.claims.is_null()) << "claims of a refused token must not be handed out";
    }
}

const TokenCase kTokenCases[] = {
    {"good", [] { return sign_jwt(good_claims(), kSecret); }, JwtStatus::valid},
    {"audience_in_list",
     [] {
         auto c = good_claims();
         // Two plain strings in braces become a JSON array here; nlohmann::json builds an object
         // only if each element is itself a pair starting with a string.
         c["aud"] = {"other", "authenticated"};
         return sign_jwt(c, kSecret);
     },
     JwtStatus::valid},
    {"other_secret", [] { return sign_jwt(good_claims(), kSecret + "x"); }, JwtStatus::bad_signature},
    {"payload_changed_after_signing",
     [] {
         auto c = good_claims();
         c["role"] = "service_role";
         return with_part(sign_jwt(good_claims(), kSecret), 1, part(c));
     },
     JwtStatus::bad_signature},
    {"signature_altered",
     [] {
         auto t = sign_jwt(good_claims(), kSecret);
         auto at = t.rfind('.') + 1;
         // The first character is changed, not the last: a 32-byte HMAC-SHA256 value takes 43
         // characters, and two bits of the last carry no data. Choosing between A and B guarantees
         // a real change.
         t[at] = t[at] == 'A' ? 'B' : 'A';
         return t;
     },
     JwtStatus::bad_signature},
    {"signature_cut",
     [] {
         auto t = sign_jwt(good_claims(), kSecret);
         return t.substr(0, t.size() - 3);
     },
     JwtStatus::bad_signature},
    {"signature_empty",
     [] {
         auto t = sign_jwt(good_claims(), kSecret);
         // Keeps the final dot, so there are still three parts; without it the token would have
         // two, which is malformed instead.
         return t.substr(0, t.rfind('.') + 1);
     },
     JwtStatus::bad_signature},
    {"alg_none_unsigned",
     [] {
         return with_part(with_part(sign_jwt(good_claims(), kSecret), 0, part({{"alg", "none"}, {"typ", "JWT"}})), 2,
                          "");
     },
     JwtStatus::unsupported_algorithm},
    {"alg_none_keeping_signature",
     [] {
         // The kept signature was made over the old header and no longer fits either, so the
         // expected status requires the algorithm to be judged before the signature.
         return with_part(sign_jwt(good_claims(), kSecret), 0, part({{"alg", "none"}}));
     },
     JwtStatus::unsupported_algorithm},
    {"alg_hs512",
     [] {
         return with_part(sign_jwt(good_claims(), kSecret), 0, part({{"alg", "HS512"}}));
     },
     JwtStatus::unsupported_algorithm},
    {"alg_rs256",
     [] {
         return with_part(sign_jwt(good_claims(), kSecret), 0, part({{"alg", "RS256"}}));
     },
     JwtStatus::unsupported_algorithm},
    {"expired",
     [] {
         auto c = good_claims();
         c["exp"] = kNow - 1;
         return sign_jwt(c, kSecret);
     },
     JwtStatus::expired},
    {"expires_now",
     [] {
         auto c = good_claims();
         // The boundary counts as expired: a token is good only while the clock is below exp.
         c["exp"] = kNow;
         return sign_jwt(c, kSecret);
     },
     JwtStatus::expired},
    {"no_expiry",
     [] {
         auto c = good_claims();
         c.erase("exp");
         return sign_jwt(c, kSecret);
     },
     JwtStatus::malformed},
    {"expiry_as_text",
     [] {
         auto c = good_claims();
         c["exp"] = "9999999999";
         return sign_jwt(c, kSecret);
     },
     JwtStatus::malformed},
    {"wrong_audience",
     [] {
         auto c = good_claims();
         c["aud"] = "anon";
         return sign_jwt(c, kSecret);
     },
     JwtStatus::wrong_audience},
    {"no_audience",
     [] {
         auto c = good_claims();
         c.erase("aud");
         return sign_jwt(c, kSecret);
     },
     JwtStatus::wrong_audience},
    {"two_parts", [] { return std::string("abc.def"); }, JwtStatus::malformed},
    {"four_parts", [] { return sign_jwt(good_claims(), kSecret) + ".x"; }, JwtStatus::malformed},
    {"publishable_key", [] { return std::string("sb_publishable_slatewiselocaldevelopmentkey001"); },
     JwtStatus::malformed},
    {"header_not_json", [] { return with_part(sign_jwt(good_claims(), kSecret), 0, base64url_encode("{alg")); },
     JwtStatus::malformed},
    {"header_not_base64url", [] { return with_part(sign_jwt(good_claims(), kSecret), 0, "e30=+/"); },
     JwtStatus::malformed},
    {"payload_not_object",
     [] {
         return sign_jwt(json::array({1, 2}), kSecret);
     },
     JwtStatus::malformed},
    {"empty", [] { return std::string(); }, JwtStatus::malformed},
};

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so a new case must follow both rules.
INSTANTIATE_TEST_SUITE_P(Tokens, JwtVerify, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JwtSign, HeaderAndClaimsRoundTrip) {
    std::string token = sign_jwt(good_claims(), kSecret);
    auto header = json::parse(*base64url_decode(token.substr(0, token.find('.'))));
    EXPECT_EQ(header, json({{"alg", "HS256"}, {"typ", "JWT"}}));
    EXPECT_EQ(verify_jwt(token, kSecret, kNow, "authenticated").claims, good_claims());
}

struct Base64Case {
    const char* text;
    std::optional<std::string> decoded;
};

TEST(Base64url, DecodesOnlyCanonicalText) {
    // Two characters carry 12 bits, of which 8 are data: "Zg" ends in 0000 and "Zh" in 0001, yet
    // both would give the byte "f" if the rest were ignored.
    const Base64Case cases[] = {
        {"", std::string()},
        {"Zg", std::string("f")},
        {"Zm8", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"-_8", std::string("\xfb\xff")},
        {"Zh", std::nullopt},    // leftover bits set: a second spelling of "f"
        {"Zg==", std::nullopt},  // padding is not part of base64url
        {"Z", std::nullopt},     // impossible length
        {"Zm+v", std::nullopt},  // standard alphabet
    };
    for (const auto& c : cases) EXPECT_EQ(base64url_decode(c.text), c.decoded) << c.text;
    using namespace std::string_literals;
    // Lengths 0 to 3 cover every remainder of the three-byte groups, and the s suffix keeps the
    // leading NUL that would otherwise end the last string at once.
    for (const std::string& bytes : {""s, "a"s, "ab"s, "abc"s, "\x00\xff\x10"s})
        EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
}

}  // namespace
