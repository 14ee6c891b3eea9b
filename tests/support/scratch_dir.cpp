/*
 * Ties a temporary folder to the lifetime of an object.
 */
#include "support/scratch_dir.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace zelvo::test {

ScratchDir::ScratchDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    // On success mkdtemp has written the chosen name over the X's.
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // Keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace zelvo::test
