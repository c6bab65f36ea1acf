/*
 * Parses request text with nlohmann's parser and turns its failures into an error message, using a
 * private exception to leave the parser early.
 */
#include "service/http/json_input.hpp"

namespace slatewise::backend {
namespace {
struct TooDeep {};
}  // namespace

std::optional<nlohmann::json> parse_json_input(std::string_view text, std::string& error) {
    try {
        return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // Throwing leaves the rest of the text unparsed, whereas returning false would only
            // discard this value and go on.
            if (depth > kMaxJsonDepth) throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        error = "JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
    } catch (const nlohmann::json::exception& e) {  // syntax, encoding, numbers out of range
        error = e.what();
    }
    return std::nullopt;
}

}  // namespace slatewise::backend
