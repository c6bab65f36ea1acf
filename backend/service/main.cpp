// slatewise-backend: `serve` runs the local backend; `create-admin` sets up the administrator.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "service/auth/accounts.hpp"
#include "service/auth/api.hpp"
#include "service/auth/passwords.hpp"
#include "service/config/data_dir.hpp"
#include "service/config/settings.hpp"
#include "service/db/catalog.hpp"
#include "service/db/cluster.hpp"
#include "service/db/connection.hpp"
#include "service/db/dump.hpp"
#include "service/db/migrate.hpp"
#include "service/db/pool.hpp"
#include "service/http/server.hpp"
#include "service/oidc/providers.hpp"
#include "service/router/router.hpp"

using namespace slatewise::backend;

namespace {

#ifndef SLATEWISE_VERSION
#error "SLATEWISE_VERSION must be defined by the build"
#endif
constexpr const char* kProgramVersion = SLATEWISE_VERSION;

// The private cluster, stopped again on every way out when we started it.
class ClusterGuard {
public:
    ClusterGuard(const std::string& data_dir, bool stop_on_exit) : cluster_(data_dir), stop_on_exit_(stop_on_exit) {}
    ~ClusterGuard() {
        // There are two reasons to stop the server: this guard started it, or its creator claimed
        // it outright. With neither, a server that was found running is left alone.
        if (started_ || stop_on_exit_) cluster_.stop();
    }
    // ensure_running() is called first and the old value or-ed in, so a second start() that finds
    // the server up does not forget that the first one started it.
    void start() { started_ = cluster_.ensure_running() || started_; }
    PrivateCluster& cluster() { return cluster_; }

private:
    PrivateCluster cluster_;
    bool stop_on_exit_;
    bool started_ = false;
};

// Builds the service in order of dependency, then waits for SIGINT or SIGTERM. A failure on the
// way throws to main, and the destructors undo what was already built, so the order in which the
// locals are declared is also the shutdown order in reverse.
int serve(const Settings& settings) {
    prepare_data_dir(settings.data_dir);
    // Held until serve returns, so the folder stays claimed for the whole run. with_database tries
    // the same lock to learn whether it may manage the cluster itself.
    DataDirLock lock(settings.data_dir, false);
    if (!lock.locked())
        throw std::runtime_error("another slatewise-backend serve is already running on " + settings.data_dir);
    std::string secret = load_or_create_secret(settings.data_dir);

    // Signals are taken by this thread only; every thread started from here on inherits the mask.
    sigset_t stop_signals;
    // sigwait needs its signals blocked beforehand. Left unblocked, either one would end the
    // process by its default action, and no destructor would run to stop the cluster.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A write to a connection the peer has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Declared ahead of the pools and the server, so it is destroyed after them and the cluster
    // outlives its users. It stays empty when a database URL is given.
    std::optional<ClusterGuard> guard;
    ConnectionSettings database;
    if (settings.database_url.empty()) {
        guard.emplace(settings.data_dir, true);  // serve owns the server: it stops it even if it found it running
        guard->start();
        database = guard->cluster().connection_settings();
    } else {
        database = settings_from_url(settings.database_url);
    }
    Catalog catalog;
    {
        // Opened before the statement time-out joins the keywords below, so a long migration is
        // not cut short by the limit meant for requests. The connection is released at the end of
        // this block.
        auto connection = connect_with_retry(database, 30);
        if (guard) {
            (void)migrate(*connection, kProgramVersion);  // our own cluster: we are its owner
        } else {
            // A school's server: the owner migrates it; we serve it with a login role of least privilege.
            if (auto problem = login_role_problem(*connection)) throw std::runtime_error(*problem);
            // Nothing is migrated on this path: a schema that does not fit ends the start before
            // the catalog is read from it.
            if (auto problem = migration_problem(*connection)) throw std::runtime_error(*problem);
        }
        catalog = load_catalog(*connection);
    }

    // Every statement of a request is cancelled past the time-out, and the request answered 503.
    database.keywords.emplace_back("options", "-c statement_timeout=" + std::to_string(settings.statement_timeout_ms));
    // Both pools take the keywords as extended just above, so the time-out has to be appended
    // before this line.
    DatabasePool pool(database, {settings.threads, settings.jobs_per_caller, settings.max_queued_jobs});
    // A pool of its own, so that jobs queued in the main one do not hold these up.
    DatabasePool health_checks(database, {1, 2, 64});
    RouterSettings router_settings;
    router_settings.max_answer_bytes = settings.max_answer_bytes;
    router_settings.allowed_origins = settings.allowed_origins;
    router_settings.publishable_key = settings.publishable_key;
    router_settings.max_rows = settings.max_rows;
    router_settings.port = settings.port;
    router_settings.listen_address = settings.listen_address;
    AuthSettings auth{
        secret,
        settings.access_token_seconds,
        "http://127.0.0.1:" + std::to_string(settings.port) + "/auth/v1",
        settings.session_seconds,
        settings.password_attempts,
        settings.client_password_attempts,
        settings.signups_per_hour,
        settings.refresh_reuse_grace_seconds,
        settings.public_url.empty() ? "http://127.0.0.1:" + std::to_string(settings.port) : settings.public_url,
        settings.redirect_allow_list,
        settings.provider_ca_file};
    // The catalog is moved from here and must not be read afterwards.
    Router router(router_settings, std::move(catalog), auth, pool, health_checks);
    HttpServerSettings http;
    http.listen_address = settings.listen_address;
    http.port = settings.port;
    http.trusted_proxies = TrustedProxies::parse(settings.trusted_proxies);
    // Taken from the router's settings, so that server and router work with the same limit on a
    // body.
    http.max_body_bytes = router_settings.max_body_bytes;
    // Both callbacks hold the router by reference, so it must outlive the server; being declared
    // earlier, it does.
    HttpServer server(
        http, {[&router](const HttpRequest& head) { return router.screen(head); },
               [&router](const HttpRequest& request, Reply reply) { router.handle(request, std::move(reply)); }});
    server.start();
    std::cerr << "slatewise-backend: listening on " << settings.listen_address << " port " << server.port()
              << " (data folder " << settings.data_dir << ")" << std::endl;

    int signal_number = 0;
    // This thread sleeps here for the life of the service, while the threads started above do the
    // work.
    sigwait(&stop_signals, &signal_number);
    std::cerr << "slatewise-backend: stopping (signal " << signal_number << ")" << std::endl;
    // The pool first: its queued jobs hold replies to connections of the server's loops.
    pool.stop();
    health_checks.stop();
    server.stop();
    return 0;
}

// Takes the environment variable when it is set and not empty, else one line of standard input.
// The prompt appears only on a terminal, so a pipe sees none. An empty result means that no
// password was given, which create_admin refuses.
std::string read_password() {
    if (const char* from_env = std::getenv("SLATEWISE_ADMIN_PASSWORD"); from_env && *from_env) return from_env;
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::cerr << "Administrator password: " << std::flush;
        // The whole terminal state is saved and only the echo bit is cleared in a copy, so the
        // other modes are unchanged while typing and the saved state can be put back as it was.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The Enter key was not echoed either, so the line break is written here.
        std::cerr << "\n";
    }
    // getline drops the line feed but keeps the carriage return of a CRLF line. Left in place, it
    // would become part of the password, and the same password typed by hand would not match.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

// Runs its statements in one transaction, so removing an old account and creating the new one take
// effect together or not at all. The address is compared with lower(u.email), so it must arrive in
// lower case to find an existing row.
void record_administrator(Connection& db, const std::string& email, const std::string& password_hash) {
    TransactionGuard transaction(db);
    QueryResult existing = db.exec_ok(R"sql(
    select u.id, exists (select 1 from private.administrators a where a.user_id = u.id)
    from auth.users u where lower(u.email) = $1)sql",
                                      {email});
    std::string id;
    // The second column is PostgreSQL's text for a boolean, "t" or "f". Three cases follow: an
    // administrator keeps the id, any other account of this address is replaced, and with no row
    // an account is simply created.
    if (existing.rows() > 0 && existing.value(0, 1) == "t") {
        // Already the administrator: a new password, and every session opened with the old one ends.
        id = existing.value(0, 0);
        db.exec_ok("update auth.users set encrypted_password = $2, updated_at = now() where id = $1",
                   {id, password_hash});
        db.exec_ok("delete from auth.sessions where user_id = $1", {id});
    } else {
        if (existing.rows() > 0) {
            // Someone signed up with this address first. Their account goes, with its sessions, tokens,
            // profile and metadata: the administrator is a new account with a new id.
            db.exec_ok("delete from auth.users where id = $1", {existing.value(0, 0)});
            std::cout << "Replaced the account that had signed up as " << email << " before it became the administrator"
                      << std::endl;
        }
        QueryResult account = db.exec_ok(R"sql(
      insert into auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at)
      values ($1, $2, '{"first_name": "Administrator", "last_name": ""}'::jsonb, now())
      returning id)sql",
                                         {email, password_hash});
        // The database chose this id; the two inserts below hang the profile and the
        // administrator's mark on it.
        id = account.value(0, 0);
    }
    // Both branches end in these two inserts. "on conflict do nothing" lets them fill in a missing
    // row and leave one that is already there as it stands.
    db.exec_ok("insert into public.profiles (id, email) values ($1, $2) on conflict (id) do nothing", {id, email});
    db.exec_ok("insert into private.administrators (user_id) values ($1) on conflict (user_id) do nothing", {id});
    // The message comes after the commit, so it is not printed for an account that failed to be
    // stored.
    transaction.commit();
    std::cout << "Administrator " << email << " is ready (account " << id << ")" << std::endl;
}

// Runs `job` on the database of `settings`: the URL given, else the data folder's own server,
// started for the job only when no service runs there; migrated first when `prepare` says so.
template <typename Job>
void with_database(const Settings& settings, Job job, bool prepare = true) {
    // With a URL this function leaves the data folder alone: no lock is taken and no cluster is
    // started.
    if (!settings.database_url.empty()) {
        auto db = connect_with_retry(settings_from_url(settings.database_url), 10);
        if (prepare) (void)migrate(*db, kProgramVersion);
        job(*db);
        return;
    }
    prepare_data_dir(settings.data_dir);
    // Not getting the lock is no error here: another process holds it, and its running server is
    // used. When the lock is taken, it is held until the job is over, which keeps serve from
    // starting meanwhile. It is declared before the guard, so the cluster is stopped before the
    // lock is let go.
    DataDirLock lock(settings.data_dir, false);
    std::optional<ClusterGuard> guard;
    if (lock.locked()) {
        // With false, a server that was already up stays up, and only one started here is stopped
        // at the end.
        guard.emplace(settings.data_dir, false);
        guard->start();
    }
    // The connection settings are needed on both paths, while the guard exists only when the lock
    // was taken.
    PrivateCluster cluster(settings.data_dir);
    // Declared after the guard, so the connection closes before a cluster started here is stopped.
    auto db = connect_with_retry(cluster.connection_settings(), 60);
    if (prepare) (void)migrate(*db, kProgramVersion);
    job(*db);
}

// Checks the address and the password and computes the hash before with_database, so bad input
// starts no cluster and the hashing does not lengthen the transaction.
int create_admin(const Settings& settings) {
    std::string email = normalise_email(settings.admin_email);
    if (!valid_email(email)) throw UsageError("'" + settings.admin_email + "' is not a valid e-mail address");
    std::string password = read_password();
    if (password.empty()) throw UsageError("no password: set SLATEWISE_ADMIN_PASSWORD or pass it on standard input");
    if (std::string problem = password_problem(password); !problem.empty()) throw UsageError(problem);
    std::string hash = hash_password(password);
    with_database(settings, [&](Connection& db) { record_administrator(db, email, hash); });
    return 0;
}

// `signup-domains list | add DOMAIN | remove DOMAIN`: the domains whose addresses may sign up.
int signup_domains(const Settings& settings) {
    const auto& operands = settings.operands;
    const std::string action = operands.empty() ? "list" : operands[0];
    const bool takes_domain = action == "add" || action == "remove";
    // The count includes the action word: none for the bare command, which means list, one for
    // "list", two for add and remove. "add" without a domain has one operand where two are
    // expected, and is refused.
    const std::size_t expected = takes_domain ? 2 : operands.empty() ? 0 : 1;
    if ((action != "list" && !takes_domain) || operands.size() != expected)
        throw UsageError("signup-domains takes: list | add DOMAIN | remove DOMAIN");
    std::string domain;
    if (takes_domain) {
        // The stored form is the bare domain, so one leading @ is dropped: "@school.example" and
        // "school.example" name the same entry. The check runs on the result, while the error
        // quotes what was typed.
        domain = normalise_email(operands[1]);
        if (!domain.empty() && domain.front() == '@') domain.erase(domain.begin());
        if (!valid_domain(domain)) throw UsageError("'" + operands[1] + "' is not a domain such as school.example");
    }
    with_database(settings, [&](Connection& db) {
        if (action == "add") {
            QueryResult added =
                db.exec_ok("insert into private.signup_domains (domain) values ($1) on conflict do nothing", {domain});
            // A domain listed before inserts no row, so affected() is 0 and the second wording is
            // chosen.
            std::cout << (added.affected() ? "Added " : "Already listed: ") << domain << std::endl;
        } else if (action == "remove") {
            QueryResult removed = db.exec_ok("delete from private.signup_domains where domain = $1", {domain});
            // Removing what is not there counts as a failure, with exit status 1, so a mistyped
            // domain does not pass for removed.
            if (!removed.affected()) throw std::runtime_error(domain + " is not listed");
            std::cout << "Removed " << domain << std::endl;
        }
        // Read after each action, because removing the last domain opens sign-up to anyone and the
        // notice below has to say so. That notice goes to standard error, which keeps the list on
        // standard output plain.
        QueryResult listed = db.exec_ok("select domain from private.signup_domains order by domain");
        if (action == "list") {
            for (int row = 0; row < listed.rows(); ++row) std::cout << listed.value(row, 0) << "\n";
            std::cout << std::flush;
        }
        if (listed.rows() == 0) std::cerr << "No domain is listed: anyone may sign up." << std::endl;
    });
    return 0;
}

// `provider list | add ... | remove --name NAME`: the schools' identity providers.
int provider(const Settings& settings) {
    const auto& operands = settings.operands;
    const std::string action = operands.empty() ? "list" : operands[0];
    // Only the action is an operand; a provider's details come as options, so a second operand is
    // refused.
    if (operands.size() > 1 || (action != "list" && action != "add" && action != "remove"))
        throw UsageError(
            "provider takes: list | add --name N --issuer URL --client-id ID --client-secret-file F | "
            "remove --name N");
    const ProviderOptions& given = settings.provider;
    ProviderConfig config{given.name, given.issuer, given.client_id, {}, given.link_existing_accounts};
    if (action == "add") {
        if (given.client_secret_file.empty()) throw UsageError("provider add needs --client-secret-file FILE");
        try {
            config.client_secret = read_client_secret(given.client_secret_file);
        } catch (const std::invalid_argument& error) {
            // Turned into a UsageError so that main answers with status 2 and the hint at --help,
            // as for other bad options.
            throw UsageError(error.what());
        }
        if (auto problem = provider_problem(config); !problem.empty()) throw UsageError(problem);
    } else if (action == "remove" && !valid_provider_name(given.name)) {
        throw UsageError("provider remove needs --name NAME");
    }
    // The secret lives in the data folder even when the database is reached by URL, a case in
    // which with_database would not prepare the folder. save_provider is given the same secret
    // that serve loads, so both commands must be run with the same folder.
    prepare_data_dir(settings.data_dir);
    const std::string secret = load_or_create_secret(settings.data_dir);
    with_database(settings, [&](Connection& db) {
        if (action == "add") {
            save_provider(db, config, secret);
            std::cout << "Added provider " << config.name << " (" << config.issuer << "); its redirect address is "
                      << (settings.public_url.empty() ? "http://127.0.0.1:" + std::to_string(settings.port)
                                                      : settings.public_url)
                      << "/auth/v1/callback" << std::endl;
        } else if (action == "remove") {
            if (!remove_provider(db, given.name)) throw std::runtime_error("no provider is named " + given.name);
            std::cout << "Removed provider " << given.name << std::endl;
        } else {
            auto lines = describe_providers(db);
            for (const std::string& line : lines) std::cout << line << "\n";
            std::cout << std::flush;
            if (lines.empty()) std::cerr << "No provider is set up: teachers sign in with their password." << std::endl;
        }
    });
    return 0;
}

// Passes false for `prepare`: otherwise with_database would migrate first, and the steps listed
// here would no longer show what was applied.
int migrate_database(const Settings& settings) {
    with_database(
        settings,
        [](Connection& db) {
            for (const MigrationStep& step : migrate(db, kProgramVersion))
                std::cout << (step.applied ? "applied   " : "unchanged ") << step.name << "\n";
            std::cout << "The database is at Slatewise " << kProgramVersion << std::endl;
        },
        false);
    return 0;
}

// The tools reach the database as `serve` would: the URL given, else the data folder's cluster.
std::string tool_connection(const Settings& settings) {
    // This only describes how to connect and starts nothing, so backup and restore call it inside
    // the job, while the server is up.
    if (!settings.database_url.empty()) return settings.database_url;
    return connection_string(PrivateCluster(settings.data_dir).connection_settings());
}

// The job ignores its connection, as the dump is made over a connection string; with_database is
// there to have the server running meanwhile. Without a migration first, the backup holds the
// schema as it stands.
int backup(const Settings& settings) {
    with_database(
        settings, [&](Connection&) { backup_database(tool_connection(settings), settings.file); }, false);
    std::cout << "Backed up to " << settings.file << std::endl;
    return 0;
}

// Here too the database is not migrated first; the job needs both the open connection and a
// connection string. The closing message is reached only when nothing has thrown.
int restore(const Settings& settings) {
    with_database(
        settings, [&](Connection& db) { restore_database(db, tool_connection(settings), settings.file); }, false);
    std::cout << "Restored " << settings.file << std::endl;
    return 0;
}

}  // namespace

// Turns the outcome into an exit status: 0 for success, 2 for a UsageError, 1 for another standard
// exception. The first handler that matches wins, so the narrower one has to stand first.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        Settings settings = parse_settings(arguments, process_environment());
        switch (settings.command) {
            case Command::help:
                std::cout << usage_text();
                return 0;
            case Command::serve:
                return serve(settings);
            case Command::create_admin:
                return create_admin(settings);
            case Command::signup_domains:
                return signup_domains(settings);
            case Command::provider:
                return provider(settings);
            case Command::migrate:
                return migrate_database(settings);
            case Command::backup:
                return backup(settings);
            case Command::restore:
                return restore(settings);
        }
    } catch (const UsageError& error) {
        std::cerr << "slatewise-backend: " << error.what() << "\n(see slatewise-backend --help)\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "slatewise-backend: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
