#pragma once
// The service's own PostgreSQL: a cluster in DATA_DIR/postgres, reachable only through a unix
// socket in that folder, created on first use. When we run as root, the server tools run as the
// unprivileged `postgres` user (initdb refuses root), so that user must be able to reach the folder.
#include <string>
#include <vector>

#include "service/db/connection.hpp"

namespace slatewise::backend {

class PrivateCluster {
public:
    explicit PrivateCluster(std::string data_dir);

    const std::string& directory() const { return directory_; }
    ConnectionSettings connection_settings() const;

    // Creates the cluster when missing, then starts it unless it already runs.
    // Returns true when this call started it.
    bool ensure_running();
    bool running() const;
    void stop();

private:
    void create();
    int run_tool(const std::string& tool, const std::vector<std::string>& arguments, bool quiet) const;
    int run_as_server_user(std::vector<std::string> command, bool quiet = true) const;

    std::string directory_;
    std::string bindir_;
    bool as_root_ = false;
};

// Where the PostgreSQL server programs live: `pg_config --bindir`, else Debian's folder.
std::string postgres_bindir();

}  // namespace slatewise::backend
