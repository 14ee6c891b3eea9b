// Text at the Windows API boundary: UTF-8 (what the miner uses everywhere) to and
// from UTF-16 (what the W functions take), and the system's text for an error code.
// Compiled into the Windows build only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::windows {

// UTF-16 for a UTF-8 text; nothing when the text is not valid UTF-8.
std::optional<std::wstring> to_utf16(std::string_view text);

// UTF-8 for a UTF-16 text; nothing when it holds an unpaired surrogate (file
// names may).
std::optional<std::string> to_utf8(std::wstring_view text);

// The system's message for an error code (a GetLastError code or an HRESULT) on
// one line; nothing when the system has none.
std::optional<std::string> system_message(unsigned long code);

// The system's message for a GetLastError code, followed by the code:
// "The handle is invalid. (os error 6)".
std::string error_text(unsigned long code);

}  // namespace zelvo::windows
