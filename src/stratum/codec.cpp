// The Stratum line codec and its error value.
#include "stratum/codec.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/text.hpp"
#include "logging/log.hpp"

namespace zelvo::stratum {

// ---------------------------------------------------------------------------------
// LineBuffer

void LineBuffer::append(std::string_view bytes) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (bytes.empty()) return;
    // `bytes` must not point into this buffer: prepare() may move or reallocate the storage before
    // the copy.
    auto space = prepare(bytes.size());
    std::memcpy(space.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

void LineBuffer::consume(std::size_t n) noexcept {
    begin_ += std::min(n, size());
    // Once everything is read, both indexes go back to 0, which frees the whole storage without
    // moving a byte.
    if (begin_ == end_) begin_ = end_ = 0;
}

// Returns the whole free tail, often more than asked for, and invalidates earlier views and spans.
// With 8192 bytes of storage, begin_ 7000, end_ 8000 and min_free 4096, only 192 bytes are free;
// the 1000 unread ones move to the front and 7192 become free without growing.
std::span<char> LineBuffer::prepare(std::size_t min_free) {
    if (storage_.size() - end_ < min_free || storage_.size() == end_) {
        // Move the unread bytes to the front first; grow only when that is not enough.
        if (begin_ > 0) {
            std::memmove(storage_.data(), storage_.data() + begin_, size());
            end_ -= begin_;
            begin_ = 0;
        }
        // At least one byte, so that even prepare(0) on a full buffer returns a span that is not
        // empty.
        const std::size_t wanted = end_ + std::max<std::size_t>(min_free, 1);
        // At least doubling keeps the cost of many small appends linear overall.
        if (storage_.size() < wanted) storage_.resize(std::max(wanted, storage_.size() * 2));
    }
    return {storage_.data() + end_, storage_.size() - end_};
}

// ---------------------------------------------------------------------------------
// Errors

namespace {

class FrameErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "stratum.frame"; }
    std::string message(int) const override { return "failed to write frame to transport"; }
};

}  // namespace

std::error_code write_zero_error() noexcept {
    // Error categories are compared by address and an error_code keeps only a pointer to its own,
    // so there must be one instance that outlives every code.
    static const FrameErrorCategory category;
    return {1, category};
}

std::string StratumCodecError::diagnostic() const {
    switch (kind_) {
        case Kind::JsonParseError: return "JsonParseError(" + debug_quoted(text_) + ")";
        case Kind::JsonEncodeError: return "JsonEncodeError";
        case Kind::LineSplitError: return "LineSplitError";
        case Kind::LineEncodeError: return "LineEncodeError";
        case Kind::Io:
            return fmt::format("Io(Error {{ category: {}, code: {}, message: {} }})", debug_quoted(io_.category().name()),
                               io_.value(), debug_quoted(io_.message()));
    }
    return "Io";
}

// ---------------------------------------------------------------------------------
// StratumCodec

DecodedLine StratumCodec::decode_line(std::string_view bytes) {
    // Accepts CRLF line ends; just one carriage return is removed.
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    // The line splitting's own message ("Unable to decode input as UTF8") is dropped.
    if (!valid_utf8(bytes)) return StratumCodecError::line_split();
    auto line = read_line(bytes);
    // The text quotes the whole line after the parser's message. An empty line is not skipped: it
    // reaches the parser like any other.
    if (!line) return StratumCodecError::json_parse(fmt::format("{}: {}", line.error().display(), bytes));
    return std::move(line).value();
}

DecodedLine StratumCodec::too_long(LineBuffer& buffer) {
    log::get(log::targets::codec).debug("line longer than {} bytes", max_line_length_);
    buffer.clear();
    // next_index_ counts from the front of the buffer, so it has to be reset whenever that front
    // changes.
    next_index_ = 0;
    return StratumCodecError::line_split();
}

std::optional<DecodedLine> StratumCodec::decode(LineBuffer& buffer) {
    const std::string_view bytes = buffer.view();
    // The caller owns the buffer and may have shortened it since the last call, hence the clamp.
    const std::size_t from = std::min(next_index_, bytes.size());
    // A newline further on would end a line that is too long: no need to look there.
    const std::size_t searchable = bytes.size() > max_line_length_ ? max_line_length_ + 1 : bytes.size();
    // With a limit of 10, indexes 0 to 10 are searched: a newline at 10 ends a line of exactly 10
    // bytes, one at 11 comes too late. The guard also keeps memchr away from an empty range.
    const void* found = from < searchable ? std::memchr(bytes.data() + from, '\n', searchable - from) : nullptr;
    if (!found) {
        if (bytes.size() > max_line_length_) return too_long(buffer);
        // If 5000 bytes hold no newline and 3000 more arrive, the next call starts at index 5000.
        next_index_ = bytes.size();
        return std::nullopt;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    next_index_ = 0;
    // Decoded before consume(), as the view points into the buffer. The line is removed even when
    // decoding fails.
    auto decoded = decode_line(bytes.substr(0, end));
    buffer.consume(end + 1);
    return decoded;
}

std::optional<DecodedLine> StratumCodec::decode_eof(LineBuffer& buffer) {
    // Complete lines come out first, one per call. This also applies the length limit, so the rest
    // decoded below is never over-long.
    if (auto decoded = decode(buffer)) return decoded;
    if (buffer.empty() || buffer.view() == "\r") return std::nullopt;
    auto decoded = decode_line(buffer.view());
    buffer.clear();
    next_index_ = 0;
    return decoded;
}

Result<void, StratumCodecError> StratumCodec::encode(const StratumLine& line, LineBuffer& buffer) {
    std::string text;
    text.reserve(128);
    if (auto written = write_line(line, text); !written) {
        log::get(log::targets::codec).error("Error! {}", written.error().display());
        return StratumCodecError::json_encode();
    }
    text.push_back('\n');
    buffer.append(text);
    return {};
}

}  // namespace zelvo::stratum
