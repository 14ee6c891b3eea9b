#include "bench/runner.hpp"

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "bench/check_value.hpp"
#include "bench/progress.hpp"
#include "bench/report.hpp"
#include "bench/worker_runs.hpp"
#include "logging/log.hpp"
#include "pow/benchmark_job.hpp"

namespace zelvo::bench {
namespace {

// The results file, opened (and so checked) before the benchmark runs.
class JsonFile {
public:
    static Result<JsonFile> open(const std::string& path) {
        // Mode "w" creates the file or empties an existing one, so earlier results are gone even
        // if the run then stops early.
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) return failure(path, errno);
        return JsonFile(path, file);
    }
    // The source is left with a null handle, so only one of the two objects closes the file.
    JsonFile(JsonFile&& other) noexcept : path_(std::move(other.path_)), file_(std::exchange(other.file_, nullptr)) {}
    JsonFile& operator=(JsonFile&&) = delete;
    ~JsonFile() {
        if (file_) std::fclose(file_);
    }

    // Can be called once per object: it closes the file and clears the handle, which also keeps
    // the destructor from closing it again.
    Result<void> write(const std::string& text) {
        const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
        // Saved before fclose, which may change errno.
        const int error = errno;
        // Buffered data may reach the disk only here, so a failed close counts as a failed write.
        const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
        if (!written || !closed) return failure(path_, closed ? error : errno);
        return {};
    }

private:
    JsonFile(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}
    static Error failure(const std::string& path, int error) {
        return Error::msg("cannot write the benchmark results to " + path + ": " +
                          std::error_code(error, std::generic_category()).message());
    }

    std::string path_;
    std::FILE* file_;
};

void log_faults(const BenchReport& report) {
    auto& log = log::get(log::targets::bench);
    for (const auto& w : report.workers) {
        if (!w.check) {
            log.error("{}: no check value: {}", w.label, w.failure);
        } else if (!w.ok) {
            log.error("{}: check value {} differs from the portable path's {}: this worker computes wrong hashes",
                      w.label, w.check->to_hex(), report.reference.to_hex());
        }
    }
}

// The table, the JSON file, and the exit status.
Result<int> finish(const BenchReport& report, const BenchStreams& streams, std::optional<JsonFile>& json) {
    const std::string table = render_table(report);
    std::fwrite(table.data(), 1, table.size(), streams.table);
    std::fflush(streams.table);
    if (json) {
        if (auto written = json->write(render_json(report)); !written) return std::move(written).error();
    }
    return report.stopped || report.all_ok() ? 0 : 1;
}

}  // namespace

Result<int> run_benchmark(const BenchSettings& settings, std::vector<std::unique_ptr<plugin::WorkerFactory>> devices,
                          const BenchStreams& streams, const std::function<bool()>& stop_requested) {
    std::optional<JsonFile> json;
    if (settings.json_path) {
        auto opened = JsonFile::open(*settings.json_path);
        if (!opened) return std::move(opened).error();
        json.emplace(std::move(opened).value());
    }
    auto state = pow::benchmark_state();
    if (!state) return std::move(state).error();

    BenchReport report;
    report.count = settings.count;
    report.planned = (settings.threads > 0 ? 1 : 0) + devices.size();
    const auto stopping = [&] {
        report.stopped = report.stopped || (stop_requested && stop_requested());
        return report.stopped;
    };
    ProgressView view(streams.progress, streams.terminal);
    if (settings.threads > 0 && !stopping()) {
        report.workers.push_back(track(view, "cpu", settings.count, [&](Tally& tally) {
            return run_processor(*state, settings.count, settings.threads, tally);
        }));
    }
    for (auto& factory : devices) {
        if (stopping()) break;
        std::string label = factory->label();
        // The factory goes with its worker, on the device's own thread.
        report.workers.push_back(track(view, label, settings.count, [&](Tally& tally) {
            auto owned = std::move(factory);
            return run_device(*owned, *state, settings.count, tally);
        }));
    }

    if (stopping()) return finish(report, streams, json);
    report.reference_threads = threads_used(settings.count, settings.reference_threads);
    const auto start = std::chrono::steady_clock::now();
    try {
        report.reference = track(view, "reference", settings.count, [&](Tally& tally) {
            tally.begin();
            return check_value(*state, 0, settings.count, report.reference_threads, &portable_values, tally.done);
        });
    } catch (const std::exception& e) {
        return Error::msg(std::string("the reference could not run: ") + e.what());
    }
    report.reference_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& w : report.workers) w.ok = w.check && *w.check == report.reference;

    log_faults(report);
    return finish(report, streams, json);
}

}  // namespace zelvo::bench
