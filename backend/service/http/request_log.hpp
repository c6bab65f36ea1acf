#pragma once
// One line per answered request on standard output (the journal, under systemd): an id, the
// method, the path without its query, the status and the time taken. Nothing else of a request
// is written: queries, headers and bodies carry keys, tokens and pupils' names.
#include <chrono>
#include <string>
#include <string_view>

namespace slatewise::backend {

// A fresh id for a request, 16 hexadecimal digits.
std::string new_request_id();

// The line for one request, without its newline. The path is cut short and stripped of anything
// but printable ASCII, so that a client cannot write lines of its own into the log.
std::string request_log_line(std::string_view id, std::string_view method, std::string_view path, int status,
                             std::chrono::steady_clock::duration took);

// Writes the line and its newline in one write, so that lines of concurrent requests never mix.
void log_request(const std::string& line);

}  // namespace slatewise::backend
