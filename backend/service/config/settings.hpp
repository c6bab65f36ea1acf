#pragma once
// Command line and environment of slatewise-backend. Options win over environment variables,
// which win over the defaults.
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

struct Settings {
    Command command = Command::help;
    std::string data_dir;
    std::string listen_address = "127.0.0.1";
    std::uint16_t port = 54321;
    std::vector<std::string> trusted_proxies;  // addresses or networks whose X-Forwarded-For is believed
    std::vector<std::string> allowed_origins;
    std::int64_t max_rows = 1000;
    std::string database_url;  // empty: the private cluster in the data folder
    std::string publishable_key = kDefaultPublishableKey;
    unsigned threads = 8;
    unsigned jobs_per_caller = 2;       // database workers one account (or client) holds at once
    std::size_t max_queued_jobs = 256;  // requests waiting for a worker; past it, 503
    std::int64_t access_token_seconds = 3600;
    std::int64_t session_seconds = 7 * 24 * 3600;  // a session ends this long after sign-in
    std::size_t max_answer_bytes = 8 << 20;
    unsigned statement_timeout_ms = 5000;
    unsigned password_attempts = 10;         // failed, per account, per 5 minutes
    unsigned client_password_attempts = 50;  // failed, per client address, per 5 minutes
    unsigned signups_per_hour = 10;          // per client address
    std::int64_t refresh_reuse_grace_seconds = 10;
    std::string admin_email = kDefaultAdminEmail;
    // Sign-in through a school's provider: this service's address as browsers reach it (empty: its
    // own listening address), redirect prefixes allowed besides loopback, and a CA file to trust.
    std::string public_url;
    std::vector<std::string> redirect_allow_list;
    std::string provider_ca_file;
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
