#pragma once
// What can stop a request in the steps that every path shares. A failure is one value; each API
// gives it its own status and body in one place (auth/errors, rest/errors, router/gateway).
#include <cstddef>
#include <string>

namespace slatewise::backend {

enum class FailureKind {
    // The gateway's own: answered in its shape, whichever API the path names.
    target_too_long,
    headers_too_large,
    wrong_host,
    method_not_allowed,
    not_found,
    no_key,
    wrong_key,
    busy,         // the database workers' queue is full
    client_gone,  // hung up before its work began: the answer reaches nobody
    // Answered in the shape of the path's API.
    not_json,
    body_too_large,
    database_unavailable,
    internal,
};

struct Failure {
    FailureKind kind;
    std::size_t limit = 0;  // the setting a size was measured against
    std::string path{};     // what was not found
};

bool answered_by_gateway(FailureKind kind);

// A byte count as a person reads a setting: "1 MiB", "16 KiB", "1000 bytes".
std::string describe_bytes(std::size_t bytes);

}  // namespace slatewise::backend
