#pragma once
// Requests to a school's identity provider, over TLS only, with libcurl. The certificate is always
// checked: against the system's authorities, or against the one file a setting names.
#include <string>
#include <string_view>

#include "service/result.hpp"

namespace slatewise::backend {

struct HttpsAnswer {
    long status = 0;
    std::string body;
};

class HttpsClient {
public:
    // `ca_file` empty: the system's certificate authorities.
    explicit HttpsClient(std::string ca_file);

    // The error is why the provider could not be reached, in words for the log.
    Result<HttpsAnswer, std::string> get(const std::string& url) const;
    // A form POST with HTTP Basic client authentication.
    Result<HttpsAnswer, std::string> post_form(const std::string& url, const std::string& form, const std::string& user,
                                               const std::string& password) const;

private:
    std::string ca_file_;
};

// application/x-www-form-urlencoded and query encoding: every byte but unreserved ones as %XX.
std::string form_encode(std::string_view text);

}  // namespace slatewise::backend
