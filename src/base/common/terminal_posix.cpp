#include "common/terminal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zelvo {

bool stderr_shows_colour() { return ::isatty(STDERR_FILENO) != 0; }

bool stderr_is_terminal() noexcept { return ::isatty(STDERR_FILENO) != 0; }

bool stderr_is_journal() noexcept {
    const char* named = std::getenv("JOURNAL_STREAM");
    if (!named) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(named, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

}  // namespace zelvo
