/*
 * Sorts failures by who answers them, the gateway or the path's API, and words byte counts for
 * people.
 */
#include "service/failure.hpp"

namespace slatewise::backend {

bool answered_by_gateway(FailureKind kind) {
    // There is no default case, so compilers that warn about unhandled enumerators point here when
    // a kind is added.
    switch (kind) {
        case FailureKind::target_too_long:
        case FailureKind::headers_too_large:
        case FailureKind::wrong_host:
        case FailureKind::method_not_allowed:
        case FailureKind::not_found:
        case FailureKind::no_key:
        case FailureKind::wrong_key:
        case FailureKind::busy:
        case FailureKind::client_gone:
            return true;
        case FailureKind::not_json:
        case FailureKind::body_too_large:
        case FailureKind::database_unavailable:
        case FailureKind::internal:
            return false;
    }
    return true;
}

std::string describe_bytes(std::size_t bytes) {
    // Only exact multiples get a larger unit: 1048576 gives "1 MiB", while 1536 stays "1536
    // bytes". Zero divides evenly too, so it is kept out to read "0 bytes".
    if (bytes > 0 && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes > 0 && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace slatewise::backend
