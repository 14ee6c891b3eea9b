// Plug-in files on Windows: GetModuleFileNameW and FindFirstFileExW, with the
// UTF-16 names converted to UTF-8.
#include <windows.h>

#include "common/windows_text.hpp"
#include "plugin_host/plugin_files.hpp"

namespace zelvo::plugin_host::platform {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Regular file: not a folder, not a device; a link is judged by its target.
bool is_regular_file(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(file, &info) != 0 && ::GetFileType(file) == FILE_TYPE_DISK;
    ::CloseHandle(file);
    return ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string_view library_extension() { return "dll"; }

std::string executable_directory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);  // truncated: the buffer was too small
    }
    std::size_t cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;
    if (cut == 0) return {};
    // Keep the separator of a drive's root ("C:\"), drop any other.
    if (cut > 1 && path[cut - 2] != L':') --cut;
    auto text = windows::to_utf8(std::wstring_view(path).substr(0, cut));
    return text ? std::move(*text) : std::string(".");
}

std::vector<std::string> regular_files(const std::string& directory,
                                       const std::function<bool(std::string_view name)>& wanted) {
    std::vector<std::string> found;
    const auto wide_directory = windows::to_utf16(directory);
    if (!wide_directory) return found;
    const bool ends_in_separator = !wide_directory->empty() && is_separator(wide_directory->back());
    const std::wstring wide_prefix = ends_in_separator ? *wide_directory : *wide_directory + L"\\";
    const std::string prefix = ends_in_separator ? directory : directory + "\\";

    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileExW((wide_prefix + L"*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::wstring_view wide_name = entry.cFileName;
        if (wide_name == L"." || wide_name == L"..") continue;
        // A name without a UTF-8 form cannot be one of ours.
        const auto name = windows::to_utf8(wide_name);
        if (!name || !wanted(*name)) continue;
        if (!is_regular_file(wide_prefix + std::wstring(wide_name))) continue;
        found.push_back(prefix + *name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
}

}  // namespace zelvo::plugin_host::platform
