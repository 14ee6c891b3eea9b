// Fuzzes the request reader of the API's server: any bytes a client sends must
// give a head length within them and either a request or a refusal of 400 or 505,
// never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "api/request_head.hpp"

using namespace zelvo::api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t skipped = leading_empty_lines(text);
    if (skipped > text.size()) std::abort();
    const std::size_t length = head_length(text.substr(skipped));
    if (length > text.size() - skipped) std::abort();
    if (length == 0) return 0;
    const auto parsed = parse_request_head(text.substr(skipped, length));
    if (const auto* refusal = std::get_if<HeadRefusal>(&parsed)) {
        if ((refusal->status != 400 && refusal->status != 505) || refusal->reason.empty()) std::abort();
        return 0;
    }
    const RequestHead& head = std::get<RequestHead>(parsed);
    if (head.method.empty() || head.method.find(' ') != std::string::npos) std::abort();
    return 0;
}
