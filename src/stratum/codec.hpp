// The Stratum line codec: bytes from the pool bridge into StratumLine values, one per
// newline-terminated line, and StratumLine values into lines.
//
// The newline search resumes where the previous one stopped, so a long line that
// arrives in many pieces is scanned once. Lines of several megabytes are fine; a line
// longer than kMaxLineLength fails as LineSplitError, so that a bridge that never
// sends a newline cannot make the miner buffer until memory runs out.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "stratum/message.hpp"

namespace zelvo::stratum {

// A byte queue: appended at the back, consumed from the front. Consuming is O(1); the
// bytes are moved to the front only when the free tail runs short.
class LineBuffer {
public:
    explicit LineBuffer(std::size_t capacity = 0) { storage_.reserve(capacity); storage_.resize(capacity); }

    std::size_t size() const noexcept { return end_ - begin_; }
    bool empty() const noexcept { return begin_ == end_; }
    std::size_t capacity() const noexcept { return storage_.size(); }
    const char* data() const noexcept { return storage_.data() + begin_; }
    std::string_view view() const noexcept { return {data(), size()}; }

    void append(std::string_view bytes);
    void push_back(char byte) { append(std::string_view(&byte, 1)); }
    // Drops the first `n` bytes (n <= size()).
    void consume(std::size_t n) noexcept;
    void clear() noexcept { begin_ = end_ = 0; }

    // Free space at the back, at least `min_free` bytes, for a read to fill; then
    // commit() the bytes actually written.
    std::span<char> prepare(std::size_t min_free);
    void commit(std::size_t n) noexcept { end_ += n; }

private:
    std::vector<char> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The error of both directions of the codec. Display text "Some error occured" for
// every variant; the diagnostic text names the variant, e.g.
// JsonParseError("EOF while parsing a value at line 1 column 0: ").
class StratumCodecError {
public:
    enum class Kind { JsonParseError, JsonEncodeError, LineSplitError, LineEncodeError, Io };

    static StratumCodecError json_parse(std::string text) { return {Kind::JsonParseError, std::move(text), {}}; }
    static StratumCodecError json_encode() { return {Kind::JsonEncodeError, {}, {}}; }
    static StratumCodecError line_split() { return {Kind::LineSplitError, {}, {}}; }
    static StratumCodecError line_encode() { return {Kind::LineEncodeError, {}, {}}; }
    // Input/output errors convert implicitly.
    StratumCodecError(std::error_code io) : kind_(Kind::Io), io_(io) {}

    Kind kind() const noexcept { return kind_; }
    // The JsonParseError text; empty for the other variants.
    const std::string& text() const noexcept { return text_; }
    // The Io error; empty for the other variants.
    std::error_code io_error() const noexcept { return io_; }

    std::string display() const { return "Some error occured"; }
    std::string diagnostic() const;
    Error to_error() const { return Error::with_diagnostic(display(), diagnostic()); }
    operator Error() const { return to_error(); }

    friend bool operator==(const StratumCodecError&, const StratumCodecError&) = default;

private:
    StratumCodecError(Kind kind, std::string text, std::error_code io)
        : kind_(kind), text_(std::move(text)), io_(io) {}

    Kind kind_;
    std::string text_;
    std::error_code io_;
};

// The error a write that the transport accepts with zero bytes becomes:
// "failed to write frame to transport".
std::error_code write_zero_error() noexcept;

// One decoded item: a line, or the error that ends the read side.
using DecodedLine = Result<StratumLine, StratumCodecError>;

// The most bytes a line may hold before its newline (a final carriage return counts).
// Far above any real message; the bound keeps one line's memory (bytes plus the
// values read from them) to a small part of a machine's.
inline constexpr std::size_t kMaxLineLength = 16u << 20;

class StratumCodec {
public:
    explicit StratumCodec(std::size_t max_line_length = kMaxLineLength) : max_line_length_(max_line_length) {}

    // A complete line from the front of `buffer` (removed with its newline), an error
    // (the faulty line is removed too; an over-long line empties the whole buffer, as
    // the reader stops at the first error anyway), or
    // nothing when no newline has arrived yet.
    std::optional<DecodedLine> decode(LineBuffer& buffer);

    // After the peer closed the stream: like decode(), but what is left without a
    // newline is taken as the last line. Nothing once the buffer is empty or holds
    // only a carriage return.
    std::optional<DecodedLine> decode_eof(LineBuffer& buffer);

    // Appends the JSON text of `line` and one newline. On failure logs "Error! {}",
    // appends nothing and returns JsonEncodeError.
    Result<void, StratumCodecError> encode(const StratumLine& line, LineBuffer& buffer);

private:
    DecodedLine decode_line(std::string_view bytes);
    DecodedLine too_long(LineBuffer& buffer);

    std::size_t max_line_length_;
    // Bytes at the front of the buffer already searched without finding a newline.
    std::size_t next_index_ = 0;
};

}  // namespace zelvo::stratum
