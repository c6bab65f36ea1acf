/*
 * Makes a random id for a request, builds its one-line record and writes that to standard output;
 * the method and path pass through one filter that bounds their length and characters.
 */
#include "service/http/request_log.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>

namespace slatewise::backend {
namespace {

constexpr std::size_t kMaxLoggedPath = 200;

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    // A space becomes '?' too, so that it cannot pass for the gap between two fields.
    for (char c : text.substr(0, limit)) out += (c > ' ' && c < 127) ? c : '?';
    if (text.size() > limit) out += "...";
    return out;
}

}  // namespace

std::string new_request_id() {
    unsigned char bytes[8] = {};
    RAND_bytes(bytes, sizeof bytes);
    char id[17];
    // Each call writes two digits and a NUL that the next one overwrites; the last starts at
    // offset 14 and puts its NUL in id[16], hence the 17 characters.
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(id + 2 * i, 3, "%02x", bytes[i]);
    return std::string(id, 16);
}

std::string request_log_line(std::string_view id, std::string_view method, std::string_view path, int status,
                             std::chrono::steady_clock::duration took) {
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1fms", ms);
    return "request " + std::string(id) + " " + printable(method, 16) + " " + printable(path, kMaxLoggedPath) + " " +
           std::to_string(status) + " " + duration;
}

void log_request(const std::string& line) {
    const std::string whole = line + "\n";
    // Nothing to do when standard output is gone: the answer matters more than its log line.
    [[maybe_unused]] auto written = ::write(STDOUT_FILENO, whole.data(), whole.size());
}

}  // namespace slatewise::backend
