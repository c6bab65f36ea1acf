#pragma once
// Which browser origins may call the service, and the headers that tell a browser so.
#include <string>
#include <vector>

#include "service/http/types.hpp"

namespace slatewise::backend {

class Cors {
public:
    explicit Cors(std::vector<std::string> allowed_origins) : allowed_origins_(std::move(allowed_origins)) {}

    // The answer to an OPTIONS request.
    HttpResponse preflight(const HttpRequest& request) const;
    // `response` with the headers that let an allowed origin read it.
    HttpResponse exposed(const HttpRequest& request, HttpResponse response) const;

private:
    bool allowed(std::string_view origin) const;

    std::vector<std::string> allowed_origins_;
};

}  // namespace slatewise::backend
