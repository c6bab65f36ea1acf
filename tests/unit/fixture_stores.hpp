/*
 * Gives the unit tests their generated page tables, a way to read fixture files and a sink that
 * keeps diagnostics for inspection.
 */
#pragma once
// The stores generated for these tests, and small helpers around them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/page_store.hpp"

namespace slatewise::generated {
extern const PageStoreTable fixture_pages;
extern const PageStoreTable fixture_pages_no_index;
extern const PageStoreTable slatewise_pages;
}  // namespace slatewise::generated

namespace slatewise::testing {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string fixture(const std::string& relative) {
    return read_file(std::filesystem::path(SLATEWISE_FIXTURE_DIR) / relative);
}

// Collects diagnostics while it is alive.
class RecordingSink : public DiagnosticSink {
public:
    RecordingSink() { set_diagnostic_sink(this); }
    // Leaves no sink set rather than putting an earlier one back, so keep only one of these alive
    // at a time.
    ~RecordingSink() override { set_diagnostic_sink(nullptr); }
    void record(DiagnosticLevel level, std::string_view message) override { records.emplace_back(level, message); }
    std::vector<std::pair<DiagnosticLevel, std::string>> records;
};

}  // namespace slatewise::testing
