/*
 * Reads the service address and publishable key from a settings file and turns them into a
 * JavaScript module, or into an HTML page explaining why the file can't be used.
 * read_backend_settings loads the file under a size cap, parse_backend_settings checks it line by
 * line, and check_service_url validates and normalises the address. The first problem found stops
 * the work, so settings are never partly applied. The character checks made while parsing are what
 * let backend_module paste the values into source text unescaped.
 */
#include "core/backend_settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/text.hpp"

namespace slatewise {
namespace {

constexpr std::size_t kMaxFileSize = 64 * 1024;
constexpr std::size_t kMaxKeySize = 1024;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool all_of(std::string_view text, bool (*allowed)(char)) {
    for (char c : text)
        if (!allowed(c)) return false;
    return true;
}

// Stripping '\r' lets files with CRLF line endings parse, since the caller splits on '\n' alone.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A dotted quad whose first number is 127.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    int first = -1;
    while (!host.empty()) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        // The three-digit limit also keeps std::stoi from overflowing, and the digit check keeps
        // it from throwing.
        if (part.empty() || part.size() > 3 || !all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
        const int value = std::stoi(std::string(part));
        if (value > 255) return false;
        if (parts++ == 0) first = value;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
        // A trailing dot, as in "127.0.0.1.", is refused.
        if (host.empty()) return false;
    }
    // Short forms such as "127.1" have fewer than four parts and don't count as loopback.
    return parts == 4 && first == 127;
}

// The names are compared exactly, so "LOCALHOST" or a longer spelling of ::1 is not recognised.
bool is_loopback(std::string_view host) { return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host); }

bool valid_host(std::string_view host) {
    // Between brackets only the character set is checked, not the structure of the IPv6 address;
    // upper-case hex digits are refused.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return all_of(host.substr(1, host.size() - 2),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.'; });
    return !host.empty() && host.front() != '.' && host.front() != '-' &&
           all_of(host, [](char c) { return is_alnum(c) || c == '.' || c == '-'; });
}

bool valid_port(std::string_view port) {
    // At most five digits reach std::stoi, so the value can't exceed 99999 and the range check
    // below is enough.
    if (port.empty() || port.size() > 5 || !all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

// The problem text can quote a setting name from the file, so it is escaped just like the path.
std::string problem_page(const std::string& path, const std::string& problem) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Slatewise | Settings</title>"
           "<style>body{font-family:-apple-system,sans-serif;background:#f5f5f7;color:#1d1d1f;margin:0;"
           "padding:48px}main{max-width:640px;margin:auto;background:#fff;border-radius:12px;padding:24px}"
           "h1{font-size:1.4em}code{word-break:break-all}@media (prefers-color-scheme:dark){"
           "body{background:#1d1d1f;color:#f5f5f7}main{background:#2c2c2e}}</style></head><body><main>"
           "<h1>Slatewise cannot use this computer's service settings</h1>"
           "<p>The file <code>" +
           html_escaped(path) + "</code> cannot be used: " + html_escaped(problem) +
           "</p><p>Ask the school's IT to correct the file; Slatewise reads it when it starts.</p>"
           "</main></body></html>\n";
}

}  // namespace

// Returns the address with trailing slashes removed, or an Error with the first rule broken. The
// scheme must be written in lower case. Plain http passes only for a loopback host, which is
// tested last, once the host is known to be well formed.
Result<std::string> check_service_url(std::string_view url) {
    std::string_view rest;
    bool secure = false;
    if (url.starts_with("https://")) {
        rest = url.substr(8);
        secure = true;
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return Error{"the service address must start with https://"};
    }
    if (rest.find_first_of("?#") != std::string_view::npos)
        return Error{"the service address must not carry a query or a fragment"};
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (authority.find('@') != std::string_view::npos)
        return Error{"the service address must not carry a user name or password"};
    // The port follows the last ':' outside an IPv6 address's brackets.
    std::string_view host = authority;
    const auto colon = authority.rfind(':');
    // In "[::1]" the last colon has a ']' after it, so it belongs to the address; in "[::1]:8080"
    // it doesn't, and 8080 is checked as the port.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        if (!valid_port(authority.substr(colon + 1))) return Error{"the service address has an invalid port"};
        host = authority.substr(0, colon);
    }
    if (!valid_host(host)) return Error{"the service address has no valid host name"};
    // '%' is not in the set, so percent-encoded paths are refused. Quotes and backslashes are kept
    // out as well, which backend_module depends on.
    if (!all_of(path, [](char c) { return is_alnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~'; }))
        return Error{"the service address's path may hold only letters, digits and / . - _ ~"};
    if (!secure && !is_loopback(host))
        return Error{
            "an http:// address is allowed only for this computer itself (localhost, 127.0.0.1, [::1]); "
            "use https:// for the school's server"};
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(url.substr(0, url.size() - rest.size())) + std::string(authority) + std::string(path);
}

// Accepts "name = value" lines in either order and requires both settings exactly once. An unknown
// name is an error, so a misspelt setting is reported rather than ignored.
Result<BackendSettings> parse_backend_settings(std::string_view text) {
    std::optional<std::string> url;
    std::optional<std::string> key;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line without a newline is still parsed; the empty view then ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // the line in the file.
        ++number;
        const std::string_view line = trim(raw);
        // '#' starts a comment only at the beginning of a line; after a value it is part of that
        // value.
        if (line.empty() || line.starts_with('#')) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        // The first '=' separates name from value, so any later one stays in the value and is
        // refused by the checks below.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return Error{where + "expected \"name = value\""};
        const std::string_view name = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (name == "service_url") {
            if (url) return Error{where + "service_url is given twice"};
            Result<std::string> checked = check_service_url(value);
            if (!checked.ok()) return Error{where + checked.error().message};
            url = checked.value();
        } else if (name == "publishable_key") {
            if (key) return Error{where + "publishable_key is given twice"};
            if (value.empty() || value.size() > kMaxKeySize ||
                !all_of(value, [](char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }))
                return Error{where + "the publishable key may hold only letters, digits and _ - . (at most 1024)"};
            key = std::string(value);
        } else {
            return Error{where + "unknown setting \"" + std::string(name) + "\" (known: service_url, publishable_key)"};
        }
    }
    // An empty file, or one with nothing but comments, ends up here.
    if (!url) return Error{"service_url is missing"};
    if (!key) return Error{"publishable_key is missing"};
    return BackendSettings{*url, *key};
}

// Nothing is escaped here, so pass only settings that came from parse_backend_settings.
std::string backend_module(const BackendSettings& settings) {
    // Both values were checked to hold no quote, backslash or line break.
    return "// This computer's service, from its settings file.\n"
           "export const SUPABASE_URL = \"" +
           settings.url + "\";\nexport const SUPABASE_KEY = \"" + settings.key + "\";\n";
}

// Has three outcomes: a missing file gives an empty setup, an unusable one gives just the problem
// page, and a good one gives the module text and the checked address.
BackendSetup read_backend_settings(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        // Having no file is a normal case and not a problem to show; other open failures, such as
        // denied permission, produce the page.
        if (errno == ENOENT) return {};
        return {std::nullopt, problem_page(path, std::string("it cannot be read (") + std::strerror(errno) + ")."),
                std::nullopt};
    }
    // One byte more than the limit is requested so that an oversized file can be told apart: 65536
    // bytes are accepted, while reading 65537 means the file is too large.
    std::string text(kMaxFileSize + 1, '\0');
    const std::size_t size = std::fread(text.data(), 1, text.size(), file.get());
    // A short read can mean end of file or an error, so this must be checked before the size is
    // relied on. On Linux a directory opens for reading and fails only here.
    if (std::ferror(file.get()))
        return {std::nullopt, problem_page(path, std::string("it cannot be read (") + std::strerror(errno) + ")."),
                std::nullopt};
    if (size > kMaxFileSize) return {std::nullopt, problem_page(path, "it is larger than 64 KiB."), std::nullopt};
    // Drops the unused zero bytes of the buffer, which the parser would otherwise take as part of
    // the text.
    text.resize(size);
    Result<BackendSettings> settings = parse_backend_settings(text);
    if (!settings.ok()) return {std::nullopt, problem_page(path, settings.error().message + "."), std::nullopt};
    return {backend_module(settings.value()), std::nullopt, settings.value().url};
}

}  // namespace slatewise
