/*
 * Sends one GET or form POST to a provider and hands back status and body, or the text of the
 * transfer's error. Both calls take a new handle, set what is particular to the request, and leave
 * it to one shared step to add the TLS, time and size limits and run the transfer. Only the path
 * of the CA file is kept between requests, so no connection is reused.
 */
#include "service/oidc/https_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace slatewise::backend {
namespace {

// A provider's answers are small JSON documents; anything larger is not one.
constexpr std::size_t kMaxAnswerBytes = 512 * 1024;
constexpr long kConnectSeconds = 5;
constexpr long kTotalSeconds = 10;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl calls this for each chunk of the body as it arrives, so the limit applies to the sum so
// far: with 500 KiB held, a 13 KiB chunk would make 513 and is refused whole.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    if (body->size() + size * count > kMaxAnswerBytes) return 0;  // libcurl then fails the transfer
    body->append(data, size * count);
    return size * count;
}

Result<HttpsAnswer, std::string> perform(CURL* handle, const std::string& ca_file) {
    HttpsAnswer answer;
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is not followed: a 302 comes back as the answer, with its own status.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTotalSeconds);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    char problem[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, problem);
    CURLcode code = curl_easy_perform(handle);
    // Only a failed transfer is an error here; a 404 or 500 still returns an answer, so callers
    // must look at the status.
    if (code != CURLE_OK) return std::string(*problem ? problem : curl_easy_strerror(code));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// The global set-up runs once, before the first handle, even when several threads ask together. A
// handle that cannot be made throws instead of giving an error Result.
std::unique_ptr<CURL, CurlDeleter> new_handle(const std::string& url) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw std::runtime_error("libcurl could not start a transfer");
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    return handle;
}

}  // namespace

HttpsClient::HttpsClient(std::string ca_file) : ca_file_(std::move(ca_file)) {}

Result<HttpsAnswer, std::string> HttpsClient::get(const std::string& url) const {
    auto handle = new_handle(url);
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    return perform(handle.get(), ca_file_);
}

Result<HttpsAnswer, std::string> HttpsClient::post_form(const std::string& url, const std::string& form,
                                                        const std::string& user, const std::string& password) const {
    auto handle = new_handle(url);
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps only this pointer, so the form must stay alive until the transfer ends.
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    // RFC 6749 2.3.1: the client id and secret are form-encoded before Basic encoding.
    const std::string id = form_encode(user), secret = form_encode(password);
    curl_easy_setopt(handle.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    // A ':' in the id has become %3A, so it cannot be taken for the one that parts id and
    // password.
    curl_easy_setopt(handle.get(), CURLOPT_USERNAME, id.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_PASSWORD, secret.c_str());
    return perform(handle.get(), ca_file_);
}

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        // Without the cast a byte above 127 could be negative and index before the table; 0xC3
        // gives 12 and 3, so %C3.
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 15]);
        }
    }
    return encoded;
}

}  // namespace slatewise::backend
