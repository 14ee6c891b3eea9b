// The bearer-token check of every API request when a token is set.
#pragma once

#include <optional>
#include <string_view>

namespace zelvo::api {

enum class Access {
    Granted,
    Missing,  // no Authorization header, or not a Bearer one: 401
    Denied,   // a Bearer token that is not the one: 403
};

// `authorization`: the request's Authorization header, if any. Without a token
// every request is granted.
Access check_access(std::optional<std::string_view> token, std::optional<std::string_view> authorization);

// Whether `presented` equals `secret`, in a time that depends only on the length of
// `presented`: the comparison tells nothing about where a guess goes wrong, nor the
// secret's length.
bool same_secret(std::string_view secret, std::string_view presented) noexcept;

}  // namespace zelvo::api
