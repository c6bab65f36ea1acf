#pragma once
// Diagnostic records of the shell (asset fallbacks, failed lookups). They go
// nowhere unless a sink is installed; the application installs none.
#include <string_view>

namespace slatewise {

enum class DiagnosticLevel { debug, error };

class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    virtual void record(DiagnosticLevel level, std::string_view message) = 0;
};

// Installs the sink (null removes it). Not thread-safe: set it before serving.
void set_diagnostic_sink(DiagnosticSink* sink);
DiagnosticSink* diagnostic_sink();

}  // namespace slatewise
