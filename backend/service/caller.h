#pragma once
// Who a table request runs as: the database role and the token claims the access rules read.
#include <string>

namespace slatewise::backend {

struct Caller {
  bool anonymous = true;
  std::string role = "anon";
  std::string claims = R"({"role":"anon"})";
};

}  // namespace slatewise::backend
