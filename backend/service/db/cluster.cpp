/*
 * Creates, starts and stops a PostgreSQL cluster by running the server's command-line tools as
 * child processes. Starting first creates the cluster if PG_VERSION is absent, then asks pg_ctl
 * whether a server already runs, and only then launches one. Each tool call passes through one
 * fork-and-exec helper, which switches to the server user when the process is root. The data
 * folder doubles as the socket folder, so its path feeds the tools, the configuration and the
 * client settings alike.
 */
#include "service/db/cluster.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace slatewise::backend {
namespace {

constexpr const char* kServerUser = "postgres";
constexpr const char* kSuperuser = "postgres";

// Quotes one word for the shell that pg_ctl hands the server options to.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Configuration files double an embedded quote instead: it's becomes 'it''s'.
std::string conf_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string postgres_bindir() {
    if (FILE* pipe = popen("pg_config --bindir 2>/dev/null", "r")) {
        char line[4096] = {};
        bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        pclose(pipe);
        std::string dir = got ? std::string(line) : std::string();
        while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
        // pg_config can be installed without the server programs, so its answer counts only if
        // initdb is really there.
        if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / "initdb")) return dir;
    }
    return "/usr/lib/postgresql/15/bin";
}

// The socket name adds 14 bytes to the folder, so a folder path of 93 bytes still fits and one of
// 94 is refused. The path is made absolute first, so the check measures what the server will use.
PrivateCluster::PrivateCluster(std::string data_dir)
    : directory_(std::filesystem::absolute(std::filesystem::path(data_dir) / "postgres").lexically_normal().string()),
      bindir_(postgres_bindir()),
      as_root_(geteuid() == 0) {
    // The socket path has to fit a sockaddr_un (107 bytes).
    if ((directory_ + "/.s.PGSQL.5432").size() > 107)
        throw std::runtime_error("the data folder path is too long for a database socket: " + directory_ +
                                 " (use a shorter --data-dir)");
}

// libpq takes a host that begins with a slash as a socket folder, which the absolute path
// guarantees.
ConnectionSettings PrivateCluster::connection_settings() const { return settings_for_socket(directory_, kSuperuser); }

int PrivateCluster::run_tool(const std::string& tool, const std::vector<std::string>& arguments, bool quiet) const {
    std::vector<std::string> command = {bindir_ + "/" + tool};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_as_server_user(command, quiet);
}

int PrivateCluster::run_as_server_user(std::vector<std::string> command, bool quiet) const {
    std::vector<std::string> argv;
    if (as_root_) argv = {"runuser", "-u", kServerUser, "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    // These pointers refer into argv's strings, so argv must stay unchanged until the exec.
    std::vector<char*> raw;
    for (auto& word : argv) raw.push_back(word.data());
    raw.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start " + argv.front());
    if (child == 0) {
        // The tools' chatter stays out of our standard output, which may be a pipe someone reads.
        int null = open("/dev/null", O_WRONLY);
        // Quiet drops standard output; otherwise it joins standard error. Error output is left
        // alone either way.
        if (null >= 0) dup2(quiet ? null : STDERR_FILENO, STDOUT_FILENO);
        execvp(raw[0], raw.data());
        std::perror(raw[0]);
        // Reached only when the exec failed. _exit skips the exit handlers and stream buffers
        // inherited from the parent, which would otherwise run or flush twice.
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait before the child ends, so only other errors leave the loop.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code; 128 makes it count as a failure for callers
    // that test against 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool PrivateCluster::running() const {
    if (!std::filesystem::exists(std::filesystem::path(directory_) / "PG_VERSION")) return false;
    return run_tool("pg_ctl", {"-D", directory_, "status"}, true) == 0;
}

void PrivateCluster::create() {
    namespace fs = std::filesystem;
    fs::path dir(directory_);
    fs::create_directories(dir.parent_path());
    // Mode 0700 applies from the moment the folder exists; a folder already there is kept.
    if (!fs::exists(dir) && mkdir(directory_.c_str(), 0700) != 0)
        throw std::runtime_error("cannot create " + directory_);
    if (as_root_) {
        passwd* user = getpwnam(kServerUser);
        if (!user)
            throw std::runtime_error(
                "running as root needs the unprivileged 'postgres' user for the database server "
                "(Debian's postgresql package creates it)");
        if (chown(directory_.c_str(), user->pw_uid, user->pw_gid) != 0 || chmod(directory_.c_str(), 0700) != 0)
            throw std::runtime_error("cannot hand " + directory_ + " to the postgres user");
        // Every folder above must let that user through.
        if (run_as_server_user({"test", "-w", directory_}) != 0)
            throw std::runtime_error("the postgres user cannot reach " + directory_ +
                                     ": every folder above it must be traversable by other users (chmod o+x), "
                                     "or choose a data folder elsewhere (for example under /tmp or /var/lib)");
    }
    std::cerr << "slatewise-backend: creating the database cluster in " << directory_ << "\n";
    if (run_tool("initdb", {"-D", directory_, "-A", "trust", "-U", kSuperuser, "-E", "UTF8", "--locale=C"}, true) != 0)
        throw std::runtime_error("initdb failed for " + directory_);
    // No TCP port at all; the socket lives beside the data. Trust is safe only because of this.
    std::ofstream conf(dir / "postgresql.conf", std::ios::app);
    // Appended after initdb's own settings because PostgreSQL lets the last occurrence of a
    // setting win.
    conf << "\n# slatewise-backend: private server, reachable only through its own socket folder\n"
         << "listen_addresses = ''\n"
         << "unix_socket_directories = " << conf_quote(directory_) << "\n"
         << "unix_socket_permissions = 0700\n";
    if (!conf) throw std::runtime_error("cannot write " + (dir / "postgresql.conf").string());
}

bool PrivateCluster::ensure_running() {
    if (!std::filesystem::exists(std::filesystem::path(directory_) / "PG_VERSION")) create();
    if (running()) return false;
    // Command-line options override postgresql.conf, so the socket folder and the absence of TCP
    // hold even if that file is edited later.
    std::string options = "-k " + shell_quote(directory_) + " -c listen_addresses=''";
    // With -w, pg_ctl returns once the server accepts connections or 60 seconds have passed, so
    // success means clients can connect.
    int status = run_tool(
        "pg_ctl", {"-D", directory_, "-o", options, "-l", directory_ + "/server.log", "-w", "-t", "60", "start"}, true);
    if (status != 0) throw std::runtime_error("the database server did not start; see " + directory_ + "/server.log");
    return true;
}

void PrivateCluster::stop() {
    if (!running()) return;
    // Fast mode disconnects clients and rolls back their open transactions instead of waiting for
    // them. A failure is only logged, not thrown.
    if (run_tool("pg_ctl", {"-D", directory_, "-m", "fast", "-w", "-t", "60", "stop"}, true) != 0)
        std::cerr << "slatewise-backend: the database server did not stop cleanly; see " << directory_
                  << "/server.log\n";
}

}  // namespace slatewise::backend
