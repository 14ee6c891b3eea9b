// The benchmark's results as the table it prints and as the JSON document of
// --bench-json.
#pragma once

#include <string>

#include "bench/results.hpp"

namespace zelvo::bench {

// The table, the reference line and the verdict, each line ending in "\n".
std::string render_table(const BenchReport& report);

// {"count": N, "reference": {...}, "workers": [{"label", "variant", "hashes",
// "seconds", "hashes_per_second", "check", "ok"}, ...]}; a processor worker also
// has "threads", a failed worker "error" (and "check" null).
std::string render_json(const BenchReport& report);

// "ok", "FAULTY", or "failed: <reason>".
std::string verdict(const WorkerResult& worker);

}  // namespace zelvo::bench
