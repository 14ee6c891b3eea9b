/*
 * Converts between UTF-8 and the UTF-16 of the Windows API, and builds error texts on top of that.
 * error_text asks system_message, which passes the system's wording through to_utf8. An empty
 * optional means a failed conversion or no message, and error_text replaces it with a general
 * wording.
 */
#include "common/windows_text.hpp"

#include <windows.h>

namespace zelvo::windows {

std::optional<std::wstring> to_utf16(std::string_view text) {
    // The API reports a zero length as an error, so empty text is answered here.
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    // This first call only measures. The length is passed explicitly, so n includes no terminating
    // null; the flag makes malformed input fail instead of being replaced.
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n);
    return out;
}

std::optional<std::string> to_utf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::optional<std::string> system_message(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the cast.
    // IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are given.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view message(buffer, buffer != nullptr ? n : 0);
    // The system's messages end in a line break.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.remove_suffix(1);
    std::optional<std::string> text = to_utf8(message);
    // Only now, because message is a view into this buffer and to_utf8 has made the copy.
    if (buffer != nullptr) ::LocalFree(buffer);
    if (!text || text->empty()) return std::nullopt;
    // Some run over several lines.
    for (char& c : *text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

std::string error_text(unsigned long code) {
    const std::optional<std::string> text = system_message(code);
    const std::string suffix = "(os error " + std::to_string(code) + ")";
    // Code 5 without a message gives "Unknown error (os error 5)".
    if (!text) return "Unknown error " + suffix;
    return *text + " " + suffix;
}

}  // namespace zelvo::windows
