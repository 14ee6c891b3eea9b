// Reading the small files that settings name (the config file, the API token's
// file) whole into memory, with a bound: a file far larger than such a file can be
// is the wrong file, and is not read to its end.
#pragma once

#include <cstddef>
#include <string>

#include "common/error.hpp"

namespace zelvo::cli {

// The file's first `limit` bytes and at most one more, so that a longer file shows
// as such (its text is then longer than `limit`). The system's reason ("No such
// file or directory") when it cannot be opened or read.
Result<std::string> read_small_file(const std::string& path, std::size_t limit);

}  // namespace zelvo::cli
