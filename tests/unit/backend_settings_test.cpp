// This computer's service settings: the address rule, the file's form, and
// what the local origin answers for good, bad and missing files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/backend_settings.hpp"
#include "core/local_origin.hpp"
#include "core/scheme_answer.hpp"
#include "fixture_stores.hpp"

namespace slatewise {
namespace {

TEST(ServiceUrl, HttpsAnywhereHttpOnlyOnLoopback) {
    const struct {
        const char* url;
        const char* kept;  // nullptr: refused
    } cases[] = {
        {"https://slatewise.school.example", "https://slatewise.school.example"},
        {"https://slatewise.school.example:8443/", "https://slatewise.school.example:8443"},
        {"https://10.0.0.5/slatewise//", "https://10.0.0.5/slatewise"},
        {"https://[fd00::5]:443", "https://[fd00::5]:443"},
        {"http://127.0.0.1:54321", "http://127.0.0.1:54321"},
        {"http://127.8.9.10", "http://127.8.9.10"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://[::1]:54321", "http://[::1]:54321"},
        // Beyond this computer, only TLS.
        {"http://slatewise.school.example", nullptr},
        {"http://10.0.0.5:54321", nullptr},
        {"http://127.0.0.1.example.com", nullptr},
        {"http://localhost.example.com", nullptr},
        {"http://128.0.0.1", nullptr},
        {"http://[::2]", nullptr},
        {"http://127.0.0.1@evil.example", nullptr},
        // Malformed, or able to leave the string the pages carry it in.
        {"", nullptr},
        {"slatewise.school.example", nullptr},
        {"ftp://slatewise.school.example", nullptr},
        {"HTTPS://slatewise.school.example", nullptr},
        {"https://", nullptr},
        {"https://:443", nullptr},
        {"https://host:0", nullptr},
        {"https://host:65536", nullptr},
        {"https://host:x", nullptr},
        {"https://user:pw@host", nullptr},
        {"https://host/?a=1", nullptr},
        {"https://host/#top", nullptr},
        {"https://host/a\"b", nullptr},
        {"https://host/a b", nullptr},
        {"https://ho\"st", nullptr},
        {"https://host\\x", nullptr},
    };
    for (const auto& c : cases) {
        const Result<std::string> checked = check_service_url(c.url);
        // The branch decides which half of the result exists. The texts after << are evaluated
        // only on failure, so error() and value() are each asked for just when they are there.
        if (c.kept) {
            ASSERT_TRUE(checked.ok()) << c.url << ": " << checked.error().message;
            EXPECT_EQ(checked.value(), c.kept);
        } else {
            EXPECT_FALSE(checked.ok()) << c.url << " was accepted as " << checked.value();
        }
    }
    // The refusal must point to the form that would be accepted.
    EXPECT_NE(check_service_url("http://10.0.0.5").error().message.find("https://"), std::string::npos);
}

TEST(BackendSettingsFile, ReadsBothValuesWithCommentsAndSpaces) {
    // Mixes both kinds of line end with a comment, a blank line, and spaces around name and value.
    // None of these may end up in the values: a stray carriage return would otherwise become part
    // of the address. The address also passes through the address rule, which cuts its slash.
    const Result<BackendSettings> settings = parse_backend_settings(
        "# Written by the school's configuration management\r\n"
        "\n"
        "  service_url = https://slatewise.school.example/  \r\n"
        "publishable_key=sb_publishable_abc-DEF.123\n");
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    EXPECT_EQ(settings.value().url, "https://slatewise.school.example");
    EXPECT_EQ(settings.value().key, "sb_publishable_abc-DEF.123");
}

TEST(BackendSettingsFile, RefusalsNameTheLineAndTheFault) {
    // Each constant is a full line, so cases can be joined and their line numbers counted: url +
    // key puts the next line at 3.
    const std::string url = "service_url = https://s.example\n";
    const std::string key = "publishable_key = k\n";
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "service_url is missing"},
        {url, "publishable_key is missing"},
        {key, "service_url is missing"},
        {url + key + "service_url = https://t.example\n", "line 3: service_url is given twice"},
        {url + key + key, "line 3: publishable_key is given twice"},
        {url + "publishable_key =\n", "line 2: the publishable key may hold"},
        {url + "publishable_key = k\"; alert(1); //\n", "line 2: the publishable key may hold"},
        {url + "publishable_key = " + std::string(1025, 'k') + "\n", "line 2: the publishable key may hold"},
        {"# note\nservice_url https://s.example\n", "line 2: expected \"name = value\""},
        {url + key + "serviceurl = https://s.example\n", "line 3: unknown setting \"serviceurl\""},
        {"\n\nservice_url = http://10.1.1.1\n" + key, "line 3: an http:// address is allowed only"},
    };
    for (const auto& c : cases) {
        const Result<BackendSettings> settings = parse_backend_settings(c.text);
        ASSERT_FALSE(settings.ok()) << c.text;
        // Only the beginning is compared, so the wording after it may change freely.
        EXPECT_TRUE(settings.error().message.starts_with(c.message)) << c.text << " -> " << settings.error().message;
    }
}

// Gives each test a folder of its own, with the settings file inside it written by the test or
// left out, and puts the read settings through the same call that answers page requests.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep tests that run at the same time out of each
        // other's folders.
        dir_ =
            std::filesystem::temp_directory_path() / ("slatewise-settings-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // Gives back the access that one test takes away. The error goes into a variable because
        // tests without a file would otherwise throw here.
        std::filesystem::permissions(dir_ / "backend.conf", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(dir_);
    }
    std::string write(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned. Binary mode writes the text byte for byte.
        std::ofstream(dir_ / "backend.conf", std::ios::binary) << text;
        return (dir_ / "backend.conf").string();
    }
    // The pages and the origin are the same for every test; only the setup and the address vary.
    SchemeAnswer get(const BackendSetup& setup, const char* url) {
        return answer_request(AssetRecord{&generated::slatewise_pages, {}, {}}, {}, kLocalOrigin, url, setup);
    }
    std::filesystem::path dir_;
};

TEST_F(SettingsFile, NoFileKeepsTheBuildsModule) {
    const BackendSetup setup = read_backend_settings((dir_ / "backend.conf").string());
    // No module and no problem page together mean that nothing was configured, and the module
    // compiled into the build is served.
    EXPECT_FALSE(setup.module);
    EXPECT_FALSE(setup.problem_page);
    const SchemeAnswer answer = get(setup, "slatewise://localhost/js/backend.js");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("export const SUPABASE_URL = \"http://127.0.0.1:"), std::string::npos) << answer.body;
}

TEST_F(SettingsFile, AGoodFileReplacesOnlyTheServiceModule) {
    const BackendSetup setup =
        read_backend_settings(write("service_url = https://slatewise.school.example\npublishable_key = key_1\n"));
    ASSERT_TRUE(setup.module);
    // All three addresses name one file: the query is ignored, and %62 is the encoded "b". If the
    // replacement compared the raw text, the last two would get the build's module and talk to the
    // wrong service.
    for (const char* url : {"slatewise://localhost/js/backend.js", "slatewise://localhost/js/backend.js?v=2",
                            "slatewise://localhost/js/%62ackend.js"}) {
        const SchemeAnswer answer = get(setup, url);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body,
                  "// This computer's service, from its settings file.\n"
                  "export const SUPABASE_URL = \"https://slatewise.school.example\";\n"
                  "export const SUPABASE_KEY = \"key_1\";\n")
            << url;
        // The comparison includes the order of the headers.
        const HeaderList expected = {{"Access-Control-Allow-Origin", "slatewise://localhost"},
                                     {"Content-Type", "text/javascript"}};
        EXPECT_EQ(answer.headers, expected);
    }
    // The pages themselves still come from the store.
    EXPECT_NE(get(setup, "slatewise://localhost/index.html").body.find("./js/backend.js"), std::string::npos);
}

// A file that exists but cannot be used must not fall back to the build's service, so even the
// script's address gets the message page.
TEST_F(SettingsFile, ABadFileAnswersEveryPageWithAMessageNamingIt) {
    // The third text is 65537 bytes, one over the limit. It is a single comment line, so without
    // the size check the complaint would be a missing setting instead.
    const struct {
        std::string text;
        const char* problem;
    } cases[] = {
        {"service_url = http://10.0.0.5\npublishable_key = k\n", "line 1: an http:// address is allowed only"},
        {"service_url = https://<b>x</b>\npublishable_key = k\n", "line 1: the service address has no valid host"},
        {std::string(64 * 1024 + 1, '#'), "it is larger than 64 KiB"},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.text);
        const BackendSetup setup = read_backend_settings(path);
        ASSERT_TRUE(setup.problem_page) << c.text;
        EXPECT_FALSE(setup.module);
        for (const char* url :
             {"slatewise://localhost", "slatewise://localhost/dashboard.html", "slatewise://localhost/js/backend.js"}) {
            const SchemeAnswer answer = get(setup, url);
            // The message is served as an ordinary page, with status 200.
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.headers.back(), (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
            EXPECT_NE(answer.body.find("<code>" + path + "</code>"), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find(c.problem), std::string::npos) << answer.body;
            // The second case puts tags into the host; they may reach the page only in escaped
            // form. This also means that the message page must not use this tag itself.
            EXPECT_EQ(answer.body.find("<b>"), std::string::npos) << "markup from the file reached the page";
        }
    }
}

TEST_F(SettingsFile, AnUnreadableFileIsAProblemNotTheDefault) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = write("service_url = https://s.example\npublishable_key = k\n");
    // Taking away every permission makes opening fail while the file still exists, which must be
    // told apart from having no file.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const BackendSetup setup = read_backend_settings(path);
    ASSERT_TRUE(setup.problem_page);
    EXPECT_NE(setup.problem_page->find("it cannot be read (Permission denied)"), std::string::npos);
}

// On Linux a folder can be opened for reading and only the read itself fails, so this reaches an
// error later than the missing permission does.
TEST_F(SettingsFile, AFolderInPlaceOfTheFileIsAProblem) {
    std::filesystem::create_directories(dir_ / "folder");
    const BackendSetup setup = read_backend_settings((dir_ / "folder").string());
    ASSERT_TRUE(setup.problem_page);
    EXPECT_NE(setup.problem_page->find("it cannot be read (Is a directory)"), std::string::npos);
}

}  // namespace
}  // namespace slatewise
