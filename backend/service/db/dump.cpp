/*
 * Backs up and restores a database by running pg_dump and pg_restore as child processes and
 * waiting for them to end. Both directions go through run_tool, which turns a non-zero exit into
 * an exception, so a dump gets its final name only after the tool has succeeded. A restore first
 * uses the open connection to check the target and create roles, then pg_restore connects by
 * itself with the connection string.
 */
#include "service/db/dump.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "service/db/cluster.hpp"

namespace slatewise::backend {
namespace {

// Cluster-wide, so not in a dump: the roles the restored grants name.
constexpr const char* kRequestRoles = R"sql(
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'supabase_auth_admin') then
    create role supabase_auth_admin nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'slatewise_api') then
    create role slatewise_api nologin inherit;
  end if;
end;
$$;
grant anon, authenticated, supabase_auth_admin to slatewise_api)sql";

// Runs a PostgreSQL tool with its arguments as they are (no shell), its output on our error stream.
void run_tool(const std::string& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {postgres_bindir() + "/" + tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers reach into argv's strings, so argv must not change from here until execv. The
    // closing null marks the end of the list.
    std::vector<char*> raw;
    for (auto& word : argv) raw.push_back(word.data());
    raw.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start " + tool);
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        // execv returns only when it fails. _exit then ends the child without running exit
        // handlers or flushing stdio buffers copied from the parent, and 127 reaches the parent as
        // a failed exit.
        execv(raw[0], raw.data());
        std::perror(raw[0]);
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(tool + " failed (see its message above)");
}

// Quotes a value for a libpq keyword string: it's becomes 'it\'s'. The outer quotes keep spaces
// and empty values in one piece.
std::string quoted_value(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

std::string connection_string(const ConnectionSettings& settings) {
    std::string text;
    for (const auto& [key, value] : settings.keywords) {
        if (key == "options") continue;  // our own session settings, not the tools'
        if (!text.empty()) text += ' ';
        text += key + "=" + quoted_value(value);
    }
    return text;
}

void backup_database(const std::string& connection, const std::string& file) {
    const std::string partial = file + ".partial";
    // A failed dump leaves no file that looks like a backup.
    try {
        run_tool("pg_dump", {"--format=custom", "--file=" + partial, "--dbname=" + connection});
    } catch (...) {
        std::filesystem::remove(partial);
        throw;
    }
    // The partial file sits beside the final one, so an earlier backup of that name is replaced
    // only once the new dump is complete.
    std::filesystem::rename(partial, file);
}

void restore_database(Connection& db, const std::string& connection, const std::string& file) {
    if (!std::filesystem::is_regular_file(file)) throw std::runtime_error("no backup file at " + file);
    // A new database already has a public schema, so that one counts only when it holds a
    // relation.
    QueryResult existing = db.exec_ok(
        "select count(*) from pg_namespace where nspname in ('auth', 'private', 'slatewise')"
        " or (nspname = 'public' and exists (select 1 from pg_class where relnamespace = 'public'::regnamespace))");
    if (existing.value(0, 0) != "0")
        throw std::runtime_error(
            "the database already holds tables: restore into a new, empty database (CREATE DATABASE ... OWNER "
            "the owner role), then point the service at it");
    db.exec_ok(kRequestRoles);
    // With --exit-on-error a grant to a missing role would end the restore, so the roles come
    // first. The single transaction keeps a failed restore from leaving half the objects behind.
    run_tool("pg_restore", {"--no-owner", "--single-transaction", "--exit-on-error", "--dbname=" + connection, file});
}

}  // namespace slatewise::backend
