// One asset's lookup and decode, for each entry of the page store, against a
// bare libbrotli decode of the same stream into a buffer of the right size.
// Prints the ratio per entry after the usual table (target: at most 1.2x).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/page_store.hpp"
#include "core/pages.hpp"

namespace {

using slatewise::generated::slatewise_pages;

void lookup_and_decode(benchmark::State& state, const slatewise::StoreEntry* entry) {
    const std::string key(entry->key);
    for (auto _ : state) {
        auto bytes = slatewise::lookup(slatewise_pages, key);
        benchmark::DoNotOptimize(bytes);
    }
}

void bare_decode(benchmark::State& state, const slatewise::StoreEntry* entry) {
    const std::size_t plain_size = slatewise::decode_stream({entry->data, entry->size})->size();
    for (auto _ : state) {
        std::string out(plain_size, '\0');
        std::size_t size = out.size();
        const auto result =
            BrotliDecoderDecompress(entry->size, entry->data, &size, reinterpret_cast<std::uint8_t*>(out.data()));
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out);
    }
}

// Collects the per-entry times and prints lookup/bare after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(bool default_malloc) : default_malloc_(default_malloc) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The median of the repetitions when there are some, else the one run.
            const bool wanted =
                run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1;
            if (!wanted || run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            const auto slash = name.find('/');
            // CPU time: wall time on a shared machine mostly measures the neighbours.
            times_[name.substr(slash + 1)][name.substr(0, slash)] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %14s %14s %8s   (CPU time)\n", "entry", "lookup+decode", "bare decode", "ratio");
        for (const auto& [key, t] : times_) {
            if (!t.count("lookup_decode") || !t.count("bare_decode")) continue;
            std::printf("%-24s %11.1f us %11.1f us %7.2fx\n", key.c_str(), t.at("lookup_decode"), t.at("bare_decode"),
                        t.at("lookup_decode") / t.at("bare_decode"));
        }
        std::printf("target: at most 1.20x%s\n", default_malloc_ ? " (glibc malloc defaults)" : "");
    }

private:
    bool default_malloc_;
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // A loop that allocates and frees a buffer of ~100 KB makes glibc give the
    // heap top back to the system after every round, so each round then pays
    // page faults for fresh memory instead of decoding. Both sides get the same
    // settings; --default-malloc measures with glibc's defaults.
    bool default_malloc = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--default-malloc") == 0) {
            default_malloc = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    if (!default_malloc) {
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
    }
    for (std::uint32_t i = 0; i < slatewise_pages.entry_count; ++i) {
        const slatewise::StoreEntry* entry = &slatewise_pages.entries[i];
        const std::string key(entry->key);
        benchmark::RegisterBenchmark(("lookup_decode/" + key).c_str(), lookup_and_decode, entry)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("bare_decode/" + key).c_str(), bare_decode, entry)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(default_malloc);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
