/*
 * Feeds argument lists and a made-up environment to parse_settings() and checks the resulting
 * settings or the refusal. The environment is a lookup function over a map, so the tests neither
 * read nor change the variables of the real process. Together the cases fix the precedence: an
 * option replaces the environment's value, and a default fills what neither gives.
 */
#include <gtest/gtest.h>

#include <map>

#include "service/config/settings.hpp"

using namespace slatewise::backend;

namespace {

Environment env(std::map<std::string, std::string> values) {
    // The map is captured by value, so the function stays usable after env() returns. A missing
    // name gives nullopt, which is distinct from a variable set to an empty string.
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Settings, DefaultsForServe) {
    // The data folder is given because serve has no default for it.
    Settings s = parse_settings({"serve", "--data-dir", "/d"}, env({}));
    EXPECT_EQ(s.command, Command::serve);
    EXPECT_EQ(s.listen.port, 54321);
    EXPECT_EQ(s.publishable_key, "sb_publishable_slatewiselocaldevelopmentkey001");
    EXPECT_EQ(s.allowed_origins, std::vector<std::string>{"slatewise://localhost"});
    EXPECT_EQ(s.tables.max_rows, 1000);
    EXPECT_TRUE(s.database_url.empty());
}

TEST(Settings, OptionsWinOverEnvironment) {
    auto environment = env({{"SLATEWISE_BACKEND_PORT", "6000"},
                            {"SLATEWISE_BACKEND_ALLOWED_ORIGINS", "http://a.test, http://b.test"},
                            {"SLATEWISE_BACKEND_KEY", "env-key"},
                            {"SLATEWISE_BACKEND_DATA_DIR", "/env"}});
    Settings from_env = parse_settings({"serve"}, environment);
    EXPECT_EQ(from_env.listen.port, 6000);
    // The comma splits the variable into two origins and the space after it is dropped. The outer
    // parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(from_env.allowed_origins, (std::vector<std::string>{"http://a.test", "http://b.test"}));
    EXPECT_EQ(from_env.publishable_key, "env-key");
    EXPECT_EQ(from_env.data_dir, "/env");

    Settings from_options =
        parse_settings({"serve", "--port", "7000", "--allow-origin", "slatewise://localhost", "--allow-origin",
                        "http://127.0.0.1:54330", "--publishable-key", "k2", "--data-dir", "/opt"},
                       environment);
    EXPECT_EQ(from_options.listen.port, 7000);
    // The repeated option collects its values in order, and the list replaces the environment's:
    // a.test and b.test are gone.
    EXPECT_EQ(from_options.allowed_origins,
              (std::vector<std::string>{"slatewise://localhost", "http://127.0.0.1:54330"}));
    EXPECT_EQ(from_options.publishable_key, "k2");
    EXPECT_EQ(from_options.data_dir, "/opt");
}

// Three sources in turn: the default, the variable, then the option.
TEST(Settings, CreateAdminEmail) {
    EXPECT_EQ(parse_settings({"create-admin", "--data-dir", "/d"}, env({})).admin_email, "admin@slatewise.test");
    EXPECT_EQ(parse_settings({"create-admin", "--data-dir", "/d"}, env({{"SLATEWISE_ADMIN_EMAIL", "boss@school.test"}}))
                  .admin_email,
              "boss@school.test");
    EXPECT_EQ(parse_settings({"create-admin", "--data-dir", "/d", "--email", "x@y.test"}, env({})).admin_email,
              "x@y.test");
}

TEST(Settings, RefusesBadInput) {
    // The environment is empty for each case, so nothing can fill in what the arguments leave out.
    // Ports 0 and 70000 lie just outside and well outside 1 to 65535, and "80x" must not be read
    // as 80.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"launch"},
        {"serve"},                // no data folder
        {"serve", "--data-dir"},  // option without value
        {"serve", "--data-dir", "/d", "--port", "0"},
        {"serve", "--data-dir", "/d", "--port", "70000"},
        {"serve", "--data-dir", "/d", "--port", "80x"},
        {"serve", "--data-dir", "/d", "--max-rows", "-5"},
        {"serve", "--data-dir", "/d", "--publishable-key", "has space"},
        {"serve", "--data-dir", "/d", "--email", "a@b.test"},  // only create-admin takes an e-mail
        {"serve", "--data-dir", "/d", "--frobnicate"},
    };
    for (const auto& arguments : cases) {
        std::string joined;
        for (const auto& a : arguments) joined += a + " ";
        EXPECT_THROW(parse_settings(arguments, env({})), UsageError) << joined;
    }
    // Help comes before the check for a data folder: the same command without --help is refused
    // above.
    EXPECT_EQ(parse_settings({"serve", "--help"}, env({})).command, Command::help);
}

}  // namespace
