// Plug-in files on Linux: /proc/self/exe and the directory listing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin_host/plugin_files.hpp"

namespace zelvo::plugin_host::platform {

std::string_view library_extension() { return "so"; }

std::string executable_directory() {
    std::string path(4096, '\0');
    for (;;) {
        const auto n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        // readlink cuts a long path silently and adds no terminator, so a result that fills the
        // buffer may be incomplete. A path of exactly 4096 bytes is read again with 8192.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // For "/miner" the part before the slash would be empty, which callers take as unknown.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::vector<std::string> regular_files(const std::string& directory,
                                       const std::function<bool(std::string_view name)>& wanted) {
    std::vector<std::string> found;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return found;
    // back() needs a non-empty string; opendir fails for an empty path, so that case has already
    // returned.
    const std::string prefix = directory.back() == '/' ? directory : directory + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The filter runs before stat, so refused names cost no system call.
        if (name == "." || name == ".." || !wanted(name)) continue;
        std::string path = prefix + std::string(name);
        struct stat st {};
        // stat follows links: a link to a library counts, a dangling one is skipped.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back(std::move(path));
    }
    ::closedir(dir);
    return found;
}

}  // namespace zelvo::plugin_host::platform
