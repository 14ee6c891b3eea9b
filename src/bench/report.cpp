#include "bench/report.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "miner/hashrate_reporter.hpp"

namespace zelvo::bench {
namespace {

constexpr std::size_t kColumns = 7;
using Row = std::array<std::string, kColumns>;
// Numbers are right-aligned, texts left-aligned.
constexpr std::array<bool, kColumns> kRightAligned = {false, false, true, true, true, false, false};

// A thread count of 0 marks a device, whose variant stands alone; a processor worker reads like
// "avx2, 8 threads".
std::string variant_text(const WorkerResult& w) {
    if (w.threads == 0) return w.variant;
    return fmt::format("{}, {} thread{}", w.variant, w.threads, w.threads == 1 ? "" : "s");
}

// The presence of a check value decides whether the figures are shown. A failed worker gets dashes
// for time, rate and check, while its hash count is still printed and the reason appears in the
// last column.
Row row_of(const WorkerResult& w) {
    const bool measured = w.check.has_value();
    return {w.label,
            variant_text(w),
            std::to_string(w.hashes),
            measured ? fmt::format("{:.3f}", w.seconds) : "-",
            measured ? miner::format_rate(w.hashes_per_second()) : "-",
            measured ? w.check->to_hex() : "-",
            verdict(w)};
}

std::string layout(const std::vector<Row>& rows) {
    std::array<std::size_t, kColumns> width{};
    // Widths need a full pass over the rows, header included, before any line can be padded. Since
    // each width is the column's maximum, the subtraction for the padding below cannot go under
    // zero.
    for (const auto& row : rows)
        for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], row[c].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            if (c) line += "  ";
            const std::string pad(width[c] - row[c].size(), ' ');
            // Padding goes before a right-aligned cell: under the header "seconds" (7 wide),
            // "1.234" gets two spaces in front. The last column gets none, so lines carry no
            // trailing spaces.
            line += kRightAligned[c] ? pad + row[c] : row[c] + (c + 1 < kColumns ? pad : "");
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::string verdict(const WorkerResult& worker) {
    // The missing check value is tested first because ok is false for failed workers too, and they
    // would otherwise read as faulty.
    if (!worker.check) return "failed: " + worker.failure;
    return worker.ok ? "ok" : "FAULTY";
}

std::string render_table(const BenchReport& report) {
    std::vector<Row> rows = {{"worker", "variant / device", "hashes", "seconds", "hash rate", "check", "result"}};
    for (const auto& w : report.workers) {
        rows.push_back(row_of(w));
        if (report.stopped && w.check) rows.back().back() = "not checked";
    }
    std::string out = fmt::format("Benchmark: nonces 0 to {} of the benchmark job\n\n", report.count - 1);
    out += layout(rows);
    if (report.stopped) {
        out += fmt::format("\nStopped after {} of {} workers, before the reference: nothing was checked.\n",
                           report.workers.size(), report.planned);
        return out;
    }
    out += fmt::format("\nreference: portable path, {} thread{}, {:.3f} s: {}\n", report.reference_threads,
                       report.reference_threads == 1 ? "" : "s", report.reference_seconds, report.reference.to_hex());
    const auto bad = std::count_if(report.workers.begin(), report.workers.end(), [](const auto& w) { return !w.ok; });
    if (report.workers.empty()) {
        out += "No worker ran.\n";
    } else if (bad == 0) {
        out += report.workers.size() == 1 ? "The worker agrees with the portable path.\n"
                                          : fmt::format("All {} workers agree with the portable path.\n",
                                                        report.workers.size());
    } else {
        out += fmt::format("{} of {} workers faulty or failed.\n", bad, report.workers.size());
    }
    return out;
}

std::string render_json(const BenchReport& report) {
    nlohmann::ordered_json workers = nlohmann::ordered_json::array();
    for (const auto& w : report.workers) {
        nlohmann::ordered_json entry;
        entry["label"] = w.label;
        entry["variant"] = w.variant;
        if (w.threads != 0) entry["threads"] = w.threads;
        entry["hashes"] = w.hashes;
        entry["seconds"] = w.seconds;
        entry["hashes_per_second"] = w.hashes_per_second();
        entry["check"] = w.check ? nlohmann::ordered_json(w.check->to_hex()) : nlohmann::ordered_json(nullptr);
        entry["ok"] = w.ok;
        if (!w.check) entry["error"] = w.failure;
        workers.push_back(std::move(entry));
    }
    nlohmann::ordered_json doc;
    doc["count"] = report.count;
    if (report.stopped) {
        doc["stopped"] = true;
        doc["reference"] = nullptr;
    } else {
        doc["reference"] = {{"variant", "portable"},
                            {"threads", report.reference_threads},
                            {"seconds", report.reference_seconds},
                            {"check", report.reference.to_hex()}};
    }
    doc["workers"] = std::move(workers);
    return doc.dump(2) + "\n";
}

}  // namespace zelvo::bench
