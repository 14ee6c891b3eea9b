// Fuzzes the Stratum line reader: any bytes must either fail cleanly or give a line
// that is written and read back as the same line.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stratum/message.hpp"

using namespace zelvo::stratum;

namespace {

bool has_non_finite_difficulty(const StratumLine& line) {
    const auto* command = line.command();
    if (!command) return false;
    const auto* set = std::get_if<StratumCommand::MiningSetDifficulty>(&command->value);
    return set && !std::isfinite(set->difficulty);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto line = read_line(text);
    if (!line) {
        // Every failure says where it happened.
        if (line.error().display().find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    (void)diagnostic(*line);
    auto written = write_line(*line);
    if (!written) std::abort();  // everything read is writable
    // A difficulty beyond the float range is written as null, which does not read.
    if (has_non_finite_difficulty(*line)) return 0;
    auto again = read_line(*written);
    if (!again || !(*again == *line)) std::abort();
    return 0;
}
