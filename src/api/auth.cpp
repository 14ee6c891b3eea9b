#include "api/auth.hpp"

#include <cstddef>
#include <cstdint>

namespace zelvo::api {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The credentials after the scheme "Bearer" (any letter case), or nothing.
std::optional<std::string_view> bearer_credentials(std::string_view header) {
    constexpr std::string_view kScheme = "bearer";
    while (!header.empty() && is_space(header.front())) header.remove_prefix(1);
    if (header.size() <= kScheme.size() || !is_space(header[kScheme.size()])) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (lower(header[i]) != kScheme[i]) return std::nullopt;
    }
    header.remove_prefix(kScheme.size());
    while (!header.empty() && is_space(header.front())) header.remove_prefix(1);
    while (!header.empty() && is_space(header.back())) header.remove_suffix(1);
    return header;
}

}  // namespace

bool same_secret(std::string_view secret, std::string_view presented) noexcept {
    // Every byte of the guess is compared with some byte of the secret, so the
    // work done follows the guess alone; a length difference is folded in, not
    // returned early.
    // (volatile: the compiler may not stop at the first difference either.)
    if (secret.empty()) return presented.empty();
    volatile std::uint64_t difference = secret.size() ^ presented.size();
    for (std::size_t i = 0; i < presented.size(); ++i) {
        const auto a = static_cast<unsigned char>(presented[i]);
        const auto b = static_cast<unsigned char>(secret[i % secret.size()]);
        difference = difference | static_cast<std::uint64_t>(a ^ b);
    }
    return difference == 0;
}

Access check_access(std::optional<std::string_view> token, std::optional<std::string_view> authorization) {
    if (!token) return Access::Granted;
    if (!authorization) return Access::Missing;
    const std::optional<std::string_view> credentials = bearer_credentials(*authorization);
    if (!credentials || credentials->empty()) return Access::Missing;
    return same_secret(*token, *credentials) ? Access::Granted : Access::Denied;
}

}  // namespace zelvo::api
