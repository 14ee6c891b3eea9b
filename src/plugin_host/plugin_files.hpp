// What plug-in discovery asks of the operating system: where the running
// executable lives, the shared-library extension, and a directory's files.
// One file per platform (plugin_files_posix.cpp, plugin_files_windows.cpp); the
// rules that pick candidates are the same everywhere (plugin_host.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::plugin_host::platform {

// "so" on Linux, "dll" on Windows: a candidate's extension begins with it.
std::string_view library_extension();

// The folder of the running executable, without a trailing separator; empty
// when the system does not tell. On Windows, a folder whose name has no UTF-8
// form (an unpaired surrogate) is given as "."; on POSIX the bytes are returned
// as they are.
std::string executable_directory();

// Full paths (directory, separator, name) of the regular files in `directory`,
// links followed, in the order the system lists them, for the names `wanted`
// accepts. Names are UTF-8 on Windows and the file system's bytes on POSIX. A
// directory that cannot be listed gives nothing; a listing that breaks off
// part-way keeps what was read until then.
std::vector<std::string> regular_files(const std::string& directory,
                                       const std::function<bool(std::string_view name)>& wanted);

}  // namespace zelvo::plugin_host::platform
