// Reading credentials and the sign-up hook's answer, and what the service refuses from a request's
// line and headers alone, before any body is read. No database: none is reached for these.
#include <gtest/gtest.h>

#include "service/auth/accounts.hpp"
#include "service/auth/api.hpp"
#include "service/crypto/secrets.hpp"
#include "service/identity/caller.hpp"
#include "service/router/router.hpp"

using namespace slatewise::backend;

namespace {

// The scheme matches in any letter case, but a space and at least one character must follow it.
// "Bearerabc" has no space and "Bearer " has no token, so both yield nothing.
TEST(Bearer, TokenOfTheHeader) {
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"Bearer abc.def.ghi", "abc.def.ghi"},
        {"bearer abc", "abc"},
        {"BEARER abc", "abc"},
        {"Bearer ", std::nullopt},
        {"Bearer", std::nullopt},
        {"Basic abc", std::nullopt},
        {"Bearerabc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, token] : cases) EXPECT_EQ(bearer_token(header), token) << header;
}

// A shared beginning is not enough: "key-1" and "key-12" differ in length and compare unequal.
TEST(Secrets, CompareWholeContents) {
    EXPECT_TRUE(constant_time_equal("key-1", "key-1"));
    EXPECT_FALSE(constant_time_equal("key-1", "key-2"));
    EXPECT_FALSE(constant_time_equal("key-1", "key-12"));
    EXPECT_FALSE(constant_time_equal("", "key"));
}

// An empty object or a null error allows the sign-up, and an error object refuses it with its own
// code and message. A code that is absent or means success becomes 400, so 200 cannot turn a
// refusal into a success. An answer of any other form refuses with 500, which keeps a broken hook
// from letting accounts through.
TEST(SignUpHook, AnswerDecidesTheRefusal) {
    struct Case {
        const char* answer;
        int status;  // 0: allowed
        const char* message;
    };
    const Case cases[] = {
        {"{}", 0, ""},
        {R"({"error":null})", 0, ""},
        {R"({"error":{"http_code":403,"message":"Sign-ups are limited to school.example addresses."}})", 403,
         "Sign-ups are limited to school.example addresses."},
        {R"({"error":{"http_code":422,"message":"no"}})", 422, "no"},
        {R"({"error":{"http_code":200,"message":"a success code cannot refuse"}})", 400,
         "a success code cannot refuse"},
        {R"({"error":{"message":"no code"}})", 400, "no code"},
        {R"({"error":"text"})", 500, "The sign-up hook answered neither {} nor an error"},
        {"[]", 500, "The sign-up hook answered neither {} nor an error"},
        {"not json", 500, "The sign-up hook answered neither {} nor an error"},
    };
    for (const auto& c : cases) {
        auto refusal = hook_answer_refusal(c.answer);
        if (c.status == 0) {
            EXPECT_FALSE(refusal) << c.answer;
            continue;
        }
        // The assertion ends the test here, before an empty result would be dereferenced below.
        ASSERT_TRUE(refusal) << c.answer;
        EXPECT_EQ(auth_error_status(*refusal), c.status) << c.answer;
        EXPECT_EQ(refusal->message, c.message) << c.answer;
    }
}

// A domain needs at least two labels, none of them empty or starting with a hyphen. Capitals are
// refused rather than folded to lower case, unlike in normalise_email.
TEST(SignUpDomains, FormCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"school.example", true},
        {"pupils.school.example", true},
        {"x-1.example", true},
        {"School.example", false},
        {"school", false},
        {"@school.example", false},
        {"school..example", false},
        {"school.example.", false},
        {"-school.example", false},
        {"", false},
        {"school.example'; --", false},
    };
    for (const auto& [domain, ok] : cases) EXPECT_EQ(valid_domain(domain), ok) << domain;
}

// The checks that decide from the head alone: none of them needs the database, so the router
// here has a catalogue of one table and a database that is never reached.
class Screening : public ::testing::Test {
protected:
    Screening()
        : pool(ConnectionSettings{}, PoolSettings{.threads = 1}),
          router(settings(), catalog(), "secret", pool, pool, hashing) {}

    static constexpr const char* kKey = "sb_publishable_test";
    static constexpr std::size_t kBodyLimit = 3000;
    // Only the key, the port and the body limit are set. The URL and header limits stay at their
    // defaults, so the long inputs in the cases below have to stay above those.
    static Settings settings() {
        Settings s;
        s.publishable_key = kKey;
        s.listen.port = 54999;
        s.limits.max_body_bytes = kBodyLimit;
        return s;
    }
    // The map key is the name used in the URL. Since "rosters" is the one table here,
    // /rest/v1/nope is an unknown table.
    static Catalog catalog() {
        Catalog c;
        c.tables["rosters"] = TableInfo{"rosters", "public.rosters", {{"class_id", "class_id", "text", true}}};
        return c;
    }
    // Fills in the sizes as well as the head itself, because a request built by hand has not been
    // through a parser that counts them.
    static HttpRequest head(std::string method, std::string path, Pairs headers) {
        HttpRequest request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.headers = std::move(headers);
        for (const auto& [name, value] : request.headers) request.header_bytes += name.size() + value.size() + 4;
        request.target_bytes = request.path.size();
        if (request.has_header("content-length")) {
            // A length of 0 is recorded as declared but expects no body. The value must be a
            // number, since stoull throws on other text.
            request.declared_body_bytes = std::stoull(std::string(request.header("content-length")));
            request.body_expected = *request.declared_body_bytes > 0;
        }
        return request;
    }

    // Members are built in the order they are declared, so the two pools exist when the router
    // receives them and are destroyed after it. The router has to stay last.
    DatabasePool pool;
    HashingPool hashing{HashingSettings{.threads = 1}};
    Router router;
};

TEST_F(Screening, RefusesBeforeTheBody) {
    const Pairs ok = {{"host", "127.0.0.1:54999"}, {"apikey", kKey}};
    // Replaces a header of the same name and appends others, so a case never carries two hosts.
    // Names are compared exactly, which is why the cases write them in lower case.
    auto with = [&](Pairs extra) {
        Pairs all = ok;
        for (auto& pair : extra) {
            auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.first == pair.first; });
            if (it != all.end())
                *it = pair;
            else
                all.push_back(pair);
        }
        return all;
    };
    struct Case {
        const char* name;
        HttpRequest request;
        int status;  // 0: passes to the body
    };
    const std::string long_path = "/rest/v1/rosters" + std::string(17 * 1024, 'x');
    // The host must match as a whole, in any letter case; a port may be left out but must be right
    // if given, so "127.0.0.1.evil.example" fails although it begins with the address. The keyless
    // request declares 1048576 bytes, far over the limit of 3000, and still gets 401: the key is
    // checked before the size. A body of exactly 3000 bytes passes and 3001 is refused. Parameters
    // after the media type, such as the charset, are ignored.
    const Case cases[] = {
        {"a good read", head("GET", "/rest/v1/rosters", ok), 0},
        {"localhost with the port", head("GET", "/rest/v1/rosters", with({{"host", "LOCALHOST:54999"}})), 0},
        {"the address without a port", head("GET", "/health", with({{"host", "127.0.0.1"}})), 0},
        {"a rebinding name with the port", head("GET", "/health", with({{"host", "127.0.0.1.evil.example:54999"}})),
         421},
        {"a good JSON write",
         head("POST", "/auth/v1/signup",
              with({{"content-type", "application/json;charset=UTF-8"}, {"content-length", "40"}})),
         0},
        {"another host name (rebinding)", head("GET", "/rest/v1/rosters", with({{"host", "evil.example:54999"}})), 421},
        {"another port", head("GET", "/health", with({{"host", "127.0.0.1:80"}})), 421},
        {"no host", head("GET", "/health", {{"apikey", kKey}}), 421},
        {"a text/plain sign-up",
         head("POST", "/auth/v1/signup", with({{"content-type", "text/plain"}, {"content-length", "40"}})), 415},
        {"a form sign-in",
         head("POST", "/auth/v1/token",
              with({{"content-type", "application/x-www-form-urlencoded"}, {"content-length", "40"}})),
         415},
        {"a body without a type", head("POST", "/rest/v1/rosters", with({{"content-length", "40"}})), 415},
        {"no key, large body",
         head("POST", "/rest/v1/rosters",
              {{"host", "127.0.0.1:54999"}, {"content-type", "application/json"}, {"content-length", "1048576"}}),
         401},
        {"unknown table",
         head("POST", "/rest/v1/nope", with({{"content-type", "application/json"}, {"content-length", "40"}})), 404},
        {"unknown auth route",
         head("POST", "/auth/v1/nope", with({{"content-type", "application/json"}, {"content-length", "40"}})), 404},
        {"declared body over the limit",
         head("POST", "/rest/v1/rosters", with({{"content-type", "application/json"}, {"content-length", "3001"}})),
         413},
        {"a body at the limit",
         head("POST", "/rest/v1/rosters", with({{"content-type", "application/json"}, {"content-length", "3000"}})), 0},
        {"long URL", head("GET", long_path, ok), 414},
        {"long header block", head("GET", "/rest/v1/rosters", with({{"x-filler", std::string(40 * 1024, 'y')}})), 431},
    };
    for (const auto& c : cases) {
        // An empty result means that the body may now be read; otherwise it is the finished
        // answer.
        auto refusal = router.screen(c.request);
        if (c.status == 0) {
            EXPECT_FALSE(refusal) << c.name << ": " << (refusal ? refusal->body : "");
            continue;
        }
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_EQ(refusal->status, c.status) << c.name;
        auto body = nlohmann::json::parse(refusal->body);
        // The two APIs name their text field differently, so either one will do here, but the body
        // has to be JSON.
        EXPECT_TRUE(body.contains("message") || body.contains("msg")) << c.name << ": " << refusal->body;
    }
}

// A body over the limit is refused with the limit as configured, in the shape of its API.
TEST_F(Screening, BodyTooLargeNamesTheConfiguredLimit) {
    const Pairs headers = {{"host", "127.0.0.1:54999"},
                           {"apikey", kKey},
                           {"content-type", "application/json"},
                           {"content-length", "3001"}};
    const std::pair<const char*, const char*> cases[] = {{"/rest/v1/rosters", "hint"}, {"/auth/v1/signup", "msg"}};
    for (const auto& [path, field] : cases) {
        auto refusal = router.screen(head("POST", path, headers));
        ASSERT_TRUE(refusal) << path;
        EXPECT_EQ(refusal->status, 413) << path;
        auto body = nlohmann::json::parse(refusal->body);
        // An absent field reads as empty text, in which the limit is not found, so the check fails
        // with the body printed.
        EXPECT_NE(body.value(field, "").find("3000 bytes"), std::string::npos) << path << ": " << refusal->body;
    }
}

}  // namespace
