#include "cli/small_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zelvo::cli {

namespace {
Error system_reason(int error) { return Error::msg(std::error_code(error, std::generic_category()).message()); }
}  // namespace

Result<std::string> read_small_file(const std::string& path, std::size_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return system_reason(errno);
    std::string text;
    char chunk[4096];
    while (text.size() <= limit) {
        const std::size_t wanted = std::min(sizeof chunk, limit + 1 - text.size());
        const std::size_t got = std::fread(chunk, 1, wanted, file);
        text.append(chunk, got);
        if (got < wanted) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) return system_reason(error);
    return text;
}

}  // namespace zelvo::cli
