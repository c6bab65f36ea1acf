#pragma once
// Command line and environment of slatewise-backend. Options win over environment variables,
// which win over the defaults. Each setting has its home here, in the part of Settings that the
// component using it takes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace slatewise::backend {

inline constexpr const char* kDefaultPublishableKey = "sb_publishable_slatewiselocaldevelopmentkey001";
inline constexpr const char* kDefaultAdminEmail = "admin@slatewise.test";
inline constexpr const char* kDefaultOrigin = "slatewise://localhost";

enum class Command { serve, create_admin, signup_domains, provider, migrate, backup, restore, help };

// `provider add`: a school's identity provider as the administrator gives it.
struct ProviderOptions {
    std::string name;
    std::string issuer;
    std::string client_id;
    std::string client_secret_file;
    bool link_existing_accounts = false;
};

// Where the service listens: the HTTP server binds it, the gateway answers only to its name.
struct ListenSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 54321;
};

// The most of a request the service reads: past these it answers 413, 414 or 431.
struct RequestLimits {
    std::size_t max_body_bytes = 1 << 20;
    std::size_t max_target_bytes = 16 * 1024;  // request line's target, query included
    std::size_t max_header_bytes = 32 * 1024;
};

struct TableSettings {
    std::int64_t max_rows = 1000;            // rows per answer, at most
    std::size_t max_answer_bytes = 8 << 20;  // the JSON of one table answer
};

struct AuthSettings {
    std::int64_t access_token_seconds = 3600;
    std::int64_t session_seconds = 7 * 24 * 3600;  // a session ends this long after sign-in
    unsigned password_attempts = 10;               // failed, per account, per 5 minutes
    unsigned client_password_attempts = 50;        // failed, per client address, per 5 minutes
    unsigned signups_per_hour = 10;                // per client address
    // A refresh token used again this soon after its first use is taken for a concurrent refresh
    // by the same client and only refused; used again later, it is a stolen copy and its session ends.
    std::int64_t refresh_reuse_grace_seconds = 10;
    // Sign-in through a school's provider: this service's address as browsers reach it (for the
    // provider's redirect), redirect prefixes allowed besides loopback, and a CA file to trust.
    std::string public_url;  // parse_settings fills it from the port when not given
    std::vector<std::string> redirect_allow_list;
    std::string provider_ca_file;
};

// The threads that run requests' database work, each with its connection.
struct PoolSettings {
    unsigned threads = 8;
    unsigned per_caller = 2;       // jobs of one caller (an account, or a client without one) running at once
    std::size_t max_queued = 256;  // jobs waiting, of all callers together; past it, 503
};

struct Settings {
    Command command = Command::help;
    std::string data_dir;
    std::string database_url;  // empty: the private cluster in the data folder
    ListenSettings listen;
    std::vector<std::string> trusted_proxies;  // addresses or networks whose X-Forwarded-For is believed
    std::vector<std::string> allowed_origins;
    std::string publishable_key = kDefaultPublishableKey;
    RequestLimits limits;
    TableSettings tables;
    AuthSettings auth;
    PoolSettings pool;
    unsigned statement_timeout_ms = 5000;
    std::string admin_email = kDefaultAdminEmail;
    ProviderOptions provider;
    std::vector<std::string> operands;  // signup-domains and provider: the action and its argument
    std::string file;                   // backup, restore: the dump
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Environment = std::function<std::optional<std::string>(const std::string&)>;

Settings parse_settings(const std::vector<std::string>& arguments, const Environment& environment);
Environment process_environment();
const char* usage_text();

}  // namespace slatewise::backend
