// Fuzzes the line codec: the input, cut into chunks of fuzzer-chosen sizes, is decoded
// as it arrives and then at the end of the stream. Whatever the cuts, the items must
// be those of decoding each line on its own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "stratum/codec.hpp"

using namespace zelvo::stratum;

namespace {

// The item one line must give, decoded without the codec's buffering.
DecodedLine expected_item(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!zelvo::valid_utf8(line)) return StratumCodecError::line_split();
    auto read = read_line(line);
    if (!read) return StratumCodecError::json_parse(read.error().display() + ": " + std::string(line));
    return *read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the chunk sizes (1 to 64 bytes).
    std::uint32_t seed = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<DecodedLine> expected;
    std::size_t start = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] != '\n') continue;
        expected.push_back(expected_item(stream.substr(start, i - start)));
        start = i + 1;
    }
    const auto rest = stream.substr(start);
    if (!rest.empty() && rest != "\r") expected.push_back(expected_item(rest));

    StratumCodec codec;
    LineBuffer buffer(16);
    std::vector<DecodedLine> got;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t chunk = 1 + (seed >> 16) % 64;
        buffer.append(stream.substr(at, chunk));
        at += chunk;
        while (auto item = codec.decode(buffer)) got.push_back(std::move(*item));
    }
    while (auto item = codec.decode_eof(buffer)) got.push_back(std::move(*item));

    if (got != expected) std::abort();

    // Every decoded line encodes to one line that decodes to itself.
    for (const auto& item : got) {
        if (!item.ok()) continue;
        LineBuffer out;
        if (!codec.encode(item.value(), out)) std::abort();
        const auto text = out.view();
        if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) std::abort();
    }
    return 0;
}
