#pragma once
// Who a table request runs as: the database role, the token claims the access rules read, and
// the session the token belongs to (which must still exist).
#include <string>

namespace slatewise::backend {

struct Caller {
    bool anonymous = true;
    std::string role = "anon";
    std::string claims = R"({"role":"anon"})";
    std::string session_id;
};

}  // namespace slatewise::backend
