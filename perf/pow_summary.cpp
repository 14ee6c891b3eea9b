// The benchmark program's main: the usual table, then a summary that puts every
// variant's cost per hash against the yardstick (one SHA3-256 block at OpenSSL's bulk
// rate) and the two-thread runs against the one-thread runs, with the limits they are
// held to. Only ratios within one run mean much on a shared machine; with
// --benchmark_repetitions the summary uses the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "pow_summary.hpp"

namespace {

constexpr std::string_view kCalculatePow = zelvo::bench::kCalculatePow;

// The counter values of the runs the summary reads, by run name: the function name,
// then "/real_time" and "/threads:N" where they apply.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (name.rfind(kCalculatePow, 0) == 0 && run.run_name.threads.empty() &&
                std::find(variants_.begin(), variants_.end(), name.substr(kCalculatePow.size())) == variants_.end()) {
                variants_.push_back(name.substr(kCalculatePow.size()));
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto& values = run.run_type == Run::RT_Aggregate ? medians_ : samples_;
            for (const auto& [counter, value] : run.counters) values[key(run, counter)].push_back(value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_summary() const {
        const auto block = value(zelvo::bench::kYardstick, zelvo::bench::kPerBlock);
        if (!block) {
            std::printf("\nNo summary: the yardstick %s did not run.\n", zelvo::bench::kYardstick);
            return;
        }
        std::printf("\nPer hash, against one SHA3-256 block at OpenSSL's bulk rate (%.1f ns a block):\n",
                    *block * 1e9);
        for (const std::string& variant : variants_) {
            const auto hash = value(std::string(kCalculatePow) + variant, zelvo::bench::kPerHash);
            if (!hash) continue;
            const double ratio = *hash / *block;
            std::printf("  %-9s %7.1f ns  %6.3f of a block", variant.c_str(), *hash * 1e9, ratio);
            for (const auto& limit : zelvo::bench::kCostLimits) {
                if (variant == limit.variant) {
                    std::printf("  (at most %.2f: %s)", limit.at_most, ratio <= limit.at_most ? "met" : "MISSED");
                }
            }
            std::printf("\n");
        }
        bool heading = false;
        for (const std::string& variant : variants_) {
            const std::string name = std::string(kCalculatePow) + variant + "/real_time";
            const auto one = value(name + "/threads:1", zelvo::bench::kPerHash);
            const auto two = value(name + "/threads:2", zelvo::bench::kPerHash);
            if (!one || !two) continue;
            if (!heading) std::printf("Two threads against one (real time, so only on a quiet machine):\n");
            heading = true;
            const double scaling = *one / *two;
            std::printf("  %-9s %6.2fx  (at least %.1f: %s)\n", variant.c_str(), scaling,
                        zelvo::bench::kMinTwoThreadScaling,
                        scaling >= zelvo::bench::kMinTwoThreadScaling ? "met" : "MISSED");
        }
    }

private:
    static std::string key(const Run& run, const std::string& counter) {
        std::string name = run.run_name.function_name;
        if (!run.run_name.time_type.empty()) name += "/" + run.run_name.time_type;
        if (!run.run_name.threads.empty()) name += "/" + run.run_name.threads;
        return name + "#" + counter;
    }

    // The median when there is one, else the middle of the repetitions' values.
    std::optional<double> value(const std::string& name, const char* counter) const {
        const std::string k = name + "#" + counter;
        if (auto it = medians_.find(k); it != medians_.end() && !it->second.empty()) return it->second.back();
        auto it = samples_.find(k);
        if (it == samples_.end() || it->second.empty()) return std::nullopt;
        std::vector<double> v = it->second;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }

    std::map<std::string, std::vector<double>> medians_;
    std::map<std::string, std::vector<double>> samples_;
    std::vector<std::string> variants_;  // with a processor-time run, in the order they ran
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
