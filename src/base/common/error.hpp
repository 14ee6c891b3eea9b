// Error values passed up the call chain, and the Result type that carries them.
//
// An error has two renderings: the display text (its message, for users) and the
// diagnostic text (for "Error: ..." and "Client closed with error ..." lines). For a
// plain message the diagnostic text is the message as debug_quoted (common/text.hpp)
// shows it: in double quotes, with backslash escapes.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelvo {

class Error {
public:
    Error() = default;

    // A plain message: diagnostic form is the quoted message.
    static Error msg(std::string message);

    // An error whose diagnostic form differs from the quoted message
    // (e.g. `JsonParseError("...")` or a parser error naming its kind).
    static Error with_diagnostic(std::string display, std::string diagnostic) {
        Error e;
        e.display_ = std::move(display);
        e.diagnostic_ = std::move(diagnostic);
        return e;
    }

    const std::string& display() const noexcept { return display_; }
    const std::string& diagnostic() const noexcept { return diagnostic_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string display_;
    std::string diagnostic_;
};

// Result<T>: a value or an Error; Result<void> is success or an Error. The one
// result type of every fallible call. A layer whose errors carry more than an
// Error names its own type as E (the Stratum codec's StratumCodecError), which
// converts to an Error where it leaves that layer.
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    friend bool operator==(const Result&, const Result&) = default;

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    const E& error() const& { assert(!ok()); return *error_; }
    E&& error() && { assert(!ok()); return std::move(*error_); }

    friend bool operator==(const Result&, const Result&) = default;

private:
    std::optional<E> error_;
};

// What the exception in flight says (its what(), or "unknown failure"); for catch
// blocks that turn an exception into a reason.
std::string current_exception_reason();

}  // namespace zelvo
