/*
 * Turns the command line and the environment into one checked Settings value, or throws UsageError
 * when something is unusable. parse_settings works in a fixed order: it picks the command, lays
 * environment values over the defaults, lays options over those, then checks the combined result.
 * The environment comes in as a callable, so parse_settings itself does not call getenv;
 * process_environment supplies the real one. The small helpers ahead of them turn text into
 * numbers and lists, or refuse it.
 */
#include "service/config/settings.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>

#include "service/http/forwarded.hpp"
#include "service/oidc/redirects.hpp"

namespace slatewise::backend {
namespace {

// Accepts text that is, as a whole, one decimal number within low..high, both ends included. The
// name goes into the message. The range also makes the callers' narrowing casts lossless: a port
// held to 1..65535 fits std::uint16_t.
std::int64_t parse_number(const std::string& text, const std::string& name, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    // from_chars takes no leading space or plus sign and stops at the first character it cannot
    // use, hence the test on end: "8080x" yields 8080 with end on the x and is refused. A number
    // too large for 64 bits sets error instead of wrapping.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        throw UsageError(name + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not '" + text + "'");
    return value;
}

// Trims spaces (not tabs) around each piece and drops pieces left empty, so "a, ,b," gives "a" and
// "b", and "," gives an empty list.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // After a trailing comma start equals size(). substr is still valid there and yields an empty
    // piece, so "a," ends cleanly with one item.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// Parses for the error code alone; the setting stays a string. Host names are refused because
// make_address does not resolve them: "localhost" fails, "::" passes.
void check_listen_address(const std::string& address) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(address, ec);
    if (ec) throw UsageError("--listen takes an IP address such as 127.0.0.1 or ::, not '" + address + "'");
}

// Runs the parser for its exceptions and discards the result. Exceptions other than
// std::invalid_argument pass through unchanged.
void check_trusted_proxies(const std::vector<std::string>& entries) {
    try {
        (void)TrustedProxies::parse(entries);
    } catch (const std::invalid_argument& error) {
        throw UsageError(std::string("--trusted-proxy: ") + error.what());
    }
}

void check_key(const std::string& key) {
    if (key.empty()) throw UsageError("the publishable key must not be empty");
    // Allows '!' to '~'. Control characters lie below the space, and DEL lies above '~'. Bytes
    // from 0x80 up are refused whether char is signed (negative, so below the space) or unsigned
    // (above '~').
    for (char c : key)
        if (c <= ' ' || c > '~') throw UsageError("the publishable key must be printable ASCII without spaces");
}

}  // namespace

// An unset variable and one set to nothing both give nullopt, so an empty SLATEWISE_BACKEND_PORT
// keeps the default instead of failing as a number. The text is copied because a later change to
// the environment may alter getenv's buffer.
Environment process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
}

// Expects the arguments without the program name: arguments[0] is the command. Later stages
// overwrite earlier ones, so their order is the order of precedence. The result is either fully
// checked or has Command::help, in which case the closing checks were skipped.
Settings parse_settings(const std::vector<std::string>& arguments, const Environment& env) {
    Settings settings;
    if (arguments.empty()) throw UsageError("no command given");
    const std::string& command = arguments[0];
    // Settings starts out as Command::help, so the help spellings return it untouched. They do so
    // before the environment is read, which keeps `help` working when a variable holds a bad
    // value.
    if (command == "serve")
        settings.command = Command::serve;
    else if (command == "create-admin")
        settings.command = Command::create_admin;
    else if (command == "signup-domains")
        settings.command = Command::signup_domains;
    else if (command == "provider")
        settings.command = Command::provider;
    else if (command == "migrate")
        settings.command = Command::migrate;
    else if (command == "backup")
        settings.command = Command::backup;
    else if (command == "restore")
        settings.command = Command::restore;
    else if (command == "--help" || command == "-h" || command == "help")
        return settings;
    else
        throw UsageError("unknown command '" + command + "'");

    // Variables are applied whatever the command is. Strings are stored here and judged after the
    // options, while numbers are judged at once.
    if (auto v = env("SLATEWISE_BACKEND_DATA_DIR")) settings.data_dir = *v;
    // A number out of range throws here even if an option would replace it:
    // SLATEWISE_BACKEND_PORT=0 stops `serve --port 8080`.
    if (auto v = env("SLATEWISE_BACKEND_PORT"))
        settings.port = static_cast<std::uint16_t>(parse_number(*v, "SLATEWISE_BACKEND_PORT", 1, 65535));
    if (auto v = env("SLATEWISE_BACKEND_LISTEN")) settings.listen_address = *v;
    if (auto v = env("SLATEWISE_BACKEND_TRUSTED_PROXIES")) settings.trusted_proxies = split_commas(*v);
    if (auto v = env("SLATEWISE_BACKEND_ALLOWED_ORIGINS")) settings.allowed_origins = split_commas(*v);
    // Variables and options state their bounds separately. A limit changed here must be changed at
    // --max-rows too, or the two ways of setting it accept different values.
    if (auto v = env("SLATEWISE_BACKEND_MAX_ROWS"))
        settings.max_rows = parse_number(*v, "SLATEWISE_BACKEND_MAX_ROWS", 1, 1000000);
    if (auto v = env("SLATEWISE_BACKEND_DATABASE_URL")) settings.database_url = *v;
    if (auto v = env("SLATEWISE_BACKEND_KEY")) settings.publishable_key = *v;
    if (auto v = env("SLATEWISE_BACKEND_THREADS"))
        settings.threads = static_cast<unsigned>(parse_number(*v, "SLATEWISE_BACKEND_THREADS", 1, 256));
    if (auto v = env("SLATEWISE_ADMIN_EMAIL")) settings.admin_email = *v;
    if (auto v = env("SLATEWISE_BACKEND_PUBLIC_URL")) settings.public_url = *v;
    if (auto v = env("SLATEWISE_BACKEND_REDIRECT_ALLOW_LIST")) settings.redirect_allow_list = split_commas(*v);
    if (auto v = env("SLATEWISE_BACKEND_PROVIDER_CA_FILE")) settings.provider_ca_file = *v;
    if (auto v = env("SLATEWISE_BACKEND_MAX_ANSWER_BYTES"))
        settings.max_answer_bytes =
            static_cast<std::size_t>(parse_number(*v, "SLATEWISE_BACKEND_MAX_ANSWER_BYTES", 65536, 1 << 30));
    // The lower bound keeps out 0, which PostgreSQL's statement_timeout takes to mean no limit.
    if (auto v = env("SLATEWISE_BACKEND_STATEMENT_TIMEOUT_MS"))
        settings.statement_timeout_ms =
            static_cast<unsigned>(parse_number(*v, "SLATEWISE_BACKEND_STATEMENT_TIMEOUT_MS", 100, 600000));

    // Repeatable options gather in their own lists, since settings may already hold a variable's
    // entries. Appending there would mix the two sources, and the command line could no longer
    // narrow what a variable set.
    std::vector<std::string> origins_from_options;
    std::vector<std::string> proxies_from_options;
    std::vector<std::string> redirects_from_options;
    const bool provider_command = settings.command == Command::provider;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // This reference stays bound to the option's own text when value() moves i. Calls such as
        // parse_number(value(), option, ...) rely on that: whichever argument is evaluated first,
        // the message names the option and not its value.
        const std::string& option = arguments[i];
        // Help ends parsing on the spot and skips the closing checks, so `serve --help` needs no
        // --data-dir. Arguments before it were already parsed, so `serve --port x --help` still
        // fails on the port.
        if (option == "--help" || option == "-h") {
            settings.command = Command::help;
            return settings;
        }
        // Returns the next argument and consumes it, so call it once per option. The word is taken
        // as it is, even with a leading dash. In `serve --port 8080`, i goes from 1 to 2 and the
        // loop continues at 3.
        auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
            return arguments[++i];
        };
        // Names are compared whole, so `--port=80` is unknown. A repeated option overwrites its
        // earlier value, except the three gathered in lists. Options tied to a command, such as
        // --file or --issuer, test for it in their condition and end in the error elsewhere; the
        // others are accepted with any command. For signup-domains and provider, a word without a
        // leading dash becomes an operand: `signup-domains add school.example` gives "add" and
        // "school.example". With other commands such a word is an error.
        if (option == "--data-dir")
            settings.data_dir = value();
        else if (option == "--port")
            settings.port = static_cast<std::uint16_t>(parse_number(value(), "--port", 1, 65535));
        else if (option == "--listen")
            settings.listen_address = value();
        else if (option == "--trusted-proxy")
            proxies_from_options.push_back(value());
        else if (option == "--allow-origin")
            origins_from_options.push_back(value());
        else if (option == "--max-rows")
            settings.max_rows = parse_number(value(), "--max-rows", 1, 1000000);
        else if (option == "--database-url")
            settings.database_url = value();
        else if (option == "--publishable-key")
            settings.publishable_key = value();
        else if (option == "--threads")
            settings.threads = static_cast<unsigned>(parse_number(value(), "--threads", 1, 256));
        else if (option == "--workers-per-caller")
            settings.jobs_per_caller = static_cast<unsigned>(parse_number(value(), option, 1, 256));
        else if (option == "--max-queued-requests")
            settings.max_queued_jobs = static_cast<std::size_t>(parse_number(value(), option, 1, 1000000));
        else if (option == "--access-token-seconds")
            settings.access_token_seconds = parse_number(value(), "--access-token-seconds", 30, 604800);
        else if (option == "--session-seconds")
            settings.session_seconds = parse_number(value(), "--session-seconds", 300, 31536000);
        else if (option == "--max-answer-bytes")
            settings.max_answer_bytes = static_cast<std::size_t>(parse_number(value(), option, 65536, 1 << 30));
        else if (option == "--statement-timeout-ms")
            settings.statement_timeout_ms = static_cast<unsigned>(parse_number(value(), option, 100, 600000));
        else if (option == "--password-attempts")
            settings.password_attempts = static_cast<unsigned>(parse_number(value(), option, 1, 1000000));
        else if (option == "--client-password-attempts")
            settings.client_password_attempts = static_cast<unsigned>(parse_number(value(), option, 1, 1000000));
        else if (option == "--signups-per-hour")
            settings.signups_per_hour = static_cast<unsigned>(parse_number(value(), option, 1, 1000000));
        else if (option == "--file" && (settings.command == Command::backup || settings.command == Command::restore))
            settings.file = value();
        else if (option == "--refresh-reuse-grace-seconds")
            settings.refresh_reuse_grace_seconds = parse_number(value(), option, 1, 3600);
        else if (option == "--email" && settings.command == Command::create_admin)
            settings.admin_email = value();
        else if (option == "--public-url")
            settings.public_url = value();
        else if (option == "--redirect-allow")
            redirects_from_options.push_back(value());
        else if (option == "--provider-ca-file")
            settings.provider_ca_file = value();
        else if (option == "--name" && provider_command)
            settings.provider.name = value();
        else if (option == "--issuer" && provider_command)
            settings.provider.issuer = value();
        else if (option == "--client-id" && provider_command)
            settings.provider.client_id = value();
        else if (option == "--client-secret-file" && provider_command)
            settings.provider.client_secret_file = value();
        else if (option == "--link-existing-accounts" && provider_command)
            settings.provider.link_existing_accounts = true;
        else if ((settings.command == Command::signup_domains || provider_command) && !option.starts_with("-"))
            settings.operands.push_back(option);
        else
            throw UsageError("unknown option '" + option + "' for " + command);
    }
    // Options replace a variable's list whole: with origins a,b in the variable and --allow-origin
    // c, the result is c alone.
    if (!origins_from_options.empty()) settings.allowed_origins = origins_from_options;
    if (!proxies_from_options.empty()) settings.trusted_proxies = proxies_from_options;
    if (!redirects_from_options.empty()) settings.redirect_allow_list = redirects_from_options;
    // Checks the list that won, so a variable's prefixes are not looked at once options have
    // replaced them. An empty answer means the prefix is acceptable; otherwise the answer is the
    // message.
    for (const std::string& prefix : settings.redirect_allow_list)
        if (auto problem = redirect_prefix_problem(prefix); !problem.empty()) throw UsageError(problem);
    if (!settings.public_url.empty() && !settings.public_url.starts_with("http://") &&
        !settings.public_url.starts_with("https://"))
        throw UsageError(
            "--public-url takes this service's address as browsers reach it, such as "
            "https://slatewise.school.example, not '" +
            settings.public_url + "'");
    while (settings.public_url.ends_with('/')) settings.public_url.pop_back();
    // Runs after the options, so a bad address in the variable goes unnoticed when --listen
    // replaces it, unlike a bad number.
    check_listen_address(settings.listen_address);
    check_trusted_proxies(settings.trusted_proxies);
    // Filled in here, not in the Settings initialisers, so that a list left empty by a variable
    // such as "," also gets the default. Past this point there is at least one origin.
    if (settings.allowed_origins.empty()) settings.allowed_origins = {kDefaultOrigin};
    if ((settings.command == Command::backup || settings.command == Command::restore) && settings.file.empty())
        throw UsageError(command + " needs --file FILE");
    // Only the private cluster and the token-signing secret live in the data folder; a provider's
    // client secret is sealed with a key derived from that secret.
    const bool needs_data_dir = settings.command == Command::serve || provider_command || settings.database_url.empty();
    // With a database URL, `migrate` passes without a folder and `serve` does not. Without a URL
    // both need one, as the database is then the private cluster inside it.
    if (needs_data_dir && settings.data_dir.empty())
        throw UsageError(command + " needs --data-dir (or SLATEWISE_BACKEND_DATA_DIR)" +
                         (settings.command == Command::serve ? "" : " or --database-url"));
    // Covers the key from whichever source won. An empty variable never gets this far, but an
    // empty --publishable-key argument does and is refused.
    check_key(settings.publishable_key);
    return settings;
}

// Returns a string literal, which lives as long as the program and is not to be freed. The
// defaults in it are typed by hand and must follow Settings: 604800 here is 7 * 24 * 3600 there,
// and 8388608 is 8 << 20. Accepted ranges are not in the text; users meet them in parse_number's
// message.
const char* usage_text() {
    // The raw string ends at the first closing parenthesis directly followed by a double quote, so
    // the help text must not contain that pair.
    return R"(slatewise-backend: the local stand-in for the Slatewise backend (accounts and classroom tables)

Usage:
  slatewise-backend serve --data-dir DIR [options]
      Runs the service in the foreground until SIGINT or SIGTERM, then stops its database.
  slatewise-backend create-admin --data-dir DIR [--email E] [--database-url URL]
      Creates the administrator account and records it as administrator; run again, it sets a new
      password. An account that signed up with the address before is replaced by a new one.
      The password is read from SLATEWISE_ADMIN_PASSWORD, else from standard input (first line).
      Works whether or not `serve` is running on the same data folder. Existing sessions of the
      account are ended.
  slatewise-backend signup-domains --data-dir DIR [--database-url URL] list | add DOMAIN | remove DOMAIN
      The e-mail domains whose addresses may sign up (school.example; a sub-domain is an entry of
      its own). With none listed, anyone may sign up. Works whether or not `serve` is running.
  slatewise-backend provider --data-dir DIR [--database-url URL] list | remove --name NAME |
      add --name NAME --issuer URL --client-id ID --client-secret-file FILE [--link-existing-accounts]
      The schools' OpenID Connect providers teachers may sign in with ("Sign in with your school
      account"). NAME (lower-case letters, digits, - and _) is what the app shows and sends; the
      provider's redirect address for this client is PUBLIC_URL/auth/v1/callback. The secret is
      read from the first line of FILE and stored sealed with the data folder's secret (so `provider`
      needs the data folder `serve` uses); it is never printed. --link-existing-accounts lets the
      provider's verified e-mail reach an existing password account of that address: only for the
      school's own directory, where users cannot choose their e-mail address. Adding a name again
      replaces it. Works whether or not `serve` is running.
  slatewise-backend migrate (--database-url URL | --data-dir DIR)
      Applies the SQL of this version that the database lacks, in order, in one transaction, and
      records it (slatewise.applied_sql). Safe to run again. Refuses a database migrated by a newer
      version: going back means restoring the backup taken before the upgrade. Give it the URL of
      the role that owns the tables; `serve` then uses a login role of least privilege.
  slatewise-backend backup (--database-url URL | --data-dir DIR) --file FILE
      Writes the whole database (accounts, every table, the sign-up domains) to FILE with
      pg_dump's custom format. Take one before every upgrade. Works while `serve` runs.
  slatewise-backend restore (--database-url URL | --data-dir DIR) --file FILE
      Restores FILE with pg_restore into a database that holds no Slatewise tables yet (a new one,
      made by the owner role), as one transaction; the objects belong to the connecting role.
      Use the version of slatewise-backend that took the backup.
  slatewise-backend --help

Settings (option, environment variable, default):
  --data-dir DIR            SLATEWISE_BACKEND_DATA_DIR         (required)
      Holds the token-signing secret (jwt-secret, mode 0600) and the private database cluster
      (postgres/). Run as root, the database server runs as the 'postgres' user, which must be
      able to pass through every folder above DIR.
  --listen ADDRESS          SLATEWISE_BACKEND_LISTEN           127.0.0.1
      The address to listen on (:: or 0.0.0.0 for every one). Anywhere but this computer, put the
      service behind a reverse proxy that terminates TLS (packaging/nginx-slatewise.conf).
  --port N                  SLATEWISE_BACKEND_PORT             54321
  --trusted-proxy ADDRESS   SLATEWISE_BACKEND_TRUSTED_PROXIES  (none)
      A reverse proxy (an address, or a network such as 10.0.0.0/24) whose X-Forwarded-For header
      names the client; the per-client limits then count that client. From any other peer the
      header is ignored. Repeat the option for several; the variable takes a comma-separated list.
  --allow-origin ORIGIN     SLATEWISE_BACKEND_ALLOWED_ORIGINS  slatewise://localhost
      Browser origins that may call the service (CORS). Repeat the option for several; the
      variable takes a comma-separated list.
  --publishable-key KEY     SLATEWISE_BACKEND_KEY              sb_publishable_slatewiselocaldevelopmentkey001
      Every API request must carry it in the apikey header (or apikey parameter).
  --database-url URL        SLATEWISE_BACKEND_DATABASE_URL     (none: run the private cluster)
      A PostgreSQL connection URL of an existing server. For `serve`, a login role of least
      privilege (a member of slatewise_api; serving refuses a superuser, a role with BYPASSRLS
      or the tables' owner) on a database that `migrate` brought to this version.
  --max-rows N              SLATEWISE_BACKEND_MAX_ROWS         1000 (rows per answer, at most)
  --threads N               SLATEWISE_BACKEND_THREADS          8 (database workers, one connection each;
      the HTTP loops and the accepting thread never wait on the database)
  --workers-per-caller N                                       2 (database workers one account, or one
      client without an account, holds at once; its further requests wait behind everyone else's turn)
  --max-queued-requests N                                      256 (requests waiting for a database
      worker; past it, 503 with Retry-After)
  --access-token-seconds N                                     3600 (lifetime of access tokens)
  --session-seconds N                                          604800 (a session, and its refresh
      tokens, end this long after sign-in: 7 days)
  --max-answer-bytes N      SLATEWISE_BACKEND_MAX_ANSWER_BYTES 8388608 (JSON bytes of one table answer;
      a larger one is refused with a 400)
  --statement-timeout-ms N  SLATEWISE_BACKEND_STATEMENT_TIMEOUT_MS  5000 (a request's statements
      that run longer are cancelled and answered with a 503)
  --password-attempts N                                        10 (failed sign-ins per account in
      5 minutes; past it, sign-in to the account answers 429 with Retry-After)
  --client-password-attempts N                                 50 (failed sign-ins per client address
      in 5 minutes, whatever the account)
  --signups-per-hour N                                         10 (sign-ups per client address)
  --refresh-reuse-grace-seconds N                              10 (a refresh token used again this soon
      is taken for a concurrent refresh and only refused; later, its session ends)
  --public-url URL          SLATEWISE_BACKEND_PUBLIC_URL       http://127.0.0.1:PORT
      This service's address as the teachers' browsers reach it (behind a proxy, the proxy's
      https:// address); a provider sends browsers back to URL/auth/v1/callback.
  --redirect-allow PREFIX   SLATEWISE_BACKEND_REDIRECT_ALLOW_LIST  (none)
      Besides this computer's loopback addresses (http://127.0.0.1:PORT/... and http://[::1]:PORT/...,
      any port, where the app listens), the addresses a sign-in may return to: those starting with
      PREFIX, an http(s) address with a path. Repeat for several; the variable takes a comma-separated list.
  --provider-ca-file FILE   SLATEWISE_BACKEND_PROVIDER_CA_FILE (none: the system's authorities)
      The certificate authorities trusted for the providers' TLS. Certificates are always checked.
  --email E                 SLATEWISE_ADMIN_EMAIL              admin@slatewise.test (create-admin)
                            SLATEWISE_ADMIN_PASSWORD           (create-admin; else standard input)

Endpoints: /auth/v1/{signup,token,user,logout,settings,authorize,callback}, /rest/v1/<table>, /health,
/lib/supabase-js@2.39.7/supabase.js (the pinned client library).
)";
}

}  // namespace slatewise::backend
