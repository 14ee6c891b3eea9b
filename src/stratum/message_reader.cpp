// Reading one line of text into a StratumLine.
//
// The reader is a SAX handler over nlohmann's parser (which keeps its own nesting on
// the heap). The fields "id", "jsonrpc" and "error" are checked as their tokens
// arrive, so that a fault is reported at the token that caused it; every other key is
// collected as a JSON value and decided as the payload when the object closes
// (message_payload.cpp).
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "stratum/message.hpp"
#include "stratum/message_payload.hpp"

namespace zelvo::stratum {

using json = nlohmann::json;

namespace {

// Where the parser has got to: the line, and the bytes read on it so far (so the last
// byte read is at this column, counted from 1).
struct Cursor {
    // The distance from begin to next is the number of bytes read, which close() uses as an offset
    // into the text.
    const char* begin = nullptr;
    const char* next = nullptr;
    std::size_t line = 1;
    std::size_t column = 0;

    // Reads the byte at next before moving, so it must not be called at the end of the text.
    void advance() {
        if (*next == '\n') {
            ++line;
            // Zero, not one: the next byte raises it to 1, which is that byte's column.
            column = 0;
        } else {
            ++column;
        }
        ++next;
    }
    // The byte read last, or 0 before the first.
    char last() const noexcept { return next == begin ? '\0' : next[-1]; }
};

// An input iterator over the line that moves the shared cursor as the parser reads.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    // The cursor is borrowed and must outlive the iterator. The end iterator is given none, since
    // it marks a position and is not read through.
    TrackingIterator(const char* at, Cursor* cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        // Copies share one cursor, so stepping two of them over the same byte would count it
        // twice; the input-iterator tag announces that a single pass is all that is supported.
        if (cursor_) cursor_->advance();
        ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    // Compares positions alone, so the reading iterator can equal the end iterator although just
    // one of them has a cursor.
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

private:
    const char* at_ = nullptr;
    Cursor* cursor_ = nullptr;
};

// What a value turned out to be, for "invalid type" descriptions.
std::string unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_float: {
            std::string text = fmt::format("{}", value.get<double>());
            // fmt prints 5.0 as "5", which would read like an integer, so ".0" is added. A point,
            // an exponent or the n of inf and nan shows that the text needs no addition.
            if (text.find_first_of(".en") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// --- The SAX handler -----------------------------------------------------------------

class LineReader {
public:
    // Keeps a view and raw pointers, so the text must outlive the reader.
    explicit LineReader(std::string_view text) : text_(text) {
        cursor_.begin = cursor_.next = text.data();
    }

    // Meant for one call per reader, since the failure text or the finished line is moved out at
    // the end.
    Result<StratumLine> run() {
        TrackingIterator first(text_.data(), &cursor_);
        TrackingIterator last(text_.data() + text_.size(), nullptr);
        bool parsed = false;
        try {
            // The true makes the parser insist on the end of input after the object, which is how
            // trailing characters are noticed; the false keeps comments a syntax error.
            parsed = json::sax_parse(first, last, this, json::input_format_t::json, true, false);
        } catch (const json::exception& e) {
            // The parser reports through parse_error(); this is a safety net only.
            if (failure_.empty()) fail(e.what());
        }
        // Tested before parsed, because a handler that returns false also makes the parse fail,
        // and its recorded description is the precise one.
        if (!failure_.empty()) return Error::msg(std::move(failure_));
        if (!parsed || !complete_) return Error::msg(at_cursor("EOF while parsing a value"));
        return std::move(line_);
    }

    // SAX interface ------------------------------------------------------------------

    bool null() { return scalar(json(nullptr), false); }
    bool boolean(bool v) { return scalar(json(v), false); }
    // The flag marks number tokens, whose end the parser recognises only by reading one byte
    // further; fail_value() corrects the column for that.
    bool number_integer(json::number_integer_t v) { return scalar(json(v), true); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v), true); }
    bool number_float(json::number_float_t v, const std::string&) { return scalar(json(v), true); }
    // The parser passes its own buffer by reference, and moving from it avoids a copy.
    bool string(std::string& v) { return scalar(json(std::move(v)), false); }
    // Demanded by the SAX interface; JSON text has no binary values.
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    // The size argument is a hint for formats that state lengths in advance and is ignored here.
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        // Cleared when the value begins, in scalar() or open(). In between, an end of input is
        // reported as a missing value and not as an unfinished object.
        awaiting_value_ = true;
        Frame& f = frames_.back();
        // Keys inside nested values get no duplicate check; add_child() settles repeats.
        if (f.role == Role::Dom) {
            f.key = std::move(k);
            return true;
        }
        // The line object itself.
        if (k == "id" || k == "jsonrpc" || k == "error") {
            // A reference to the matching flag, so the assignment below marks the right one. Other
            // keys, such as "method", may repeat here and are judged by the payload decoder.
            bool& seen = k == "id" ? seen_id_ : k == "jsonrpc" ? seen_jsonrpc_ : seen_error_;
            // Reported at the closing quote of the second key: {"id":1,"id" fails at column 12,
            // before its value is read.
            if (seen) return fail(fmt::format("duplicate field `{}`", k));
            seen = true;
        }
        f.key = std::move(k);
        return true;
    }

    // Turns the parser's syntax errors into the reader's wording. The tests on its text depend on
    // nlohmann's phrases, so check them when the library changes.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        const std::string what = ex.what();
        // Comes first because once the object has closed, whatever the parser objects to is text
        // after it.
        if (complete_) {
            // Report the first byte after the object that is not white space.
            std::size_t i = end_offset_;
            while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\r' || text_[i] == '\n')) ++i;
            // The offset counts from 0 and columns from 1, hence the added one.
            return fail_at("trailing characters", 1, i + 1);
        }
        if (what.find("unexpected end of input") != std::string::npos) {
            // Empty text and {"id": both end where a value is due. By contrast {"id":1 ends in an
            // object, and {"params":[1 ends in a list.
            if (frames_.empty() || awaiting_value_) return fail("EOF while parsing a value");
            return fail(frames_.back().is_array ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        if (what.find("missing closing quote") != std::string::npos) return fail("EOF while parsing a string");
        // nlohmann's own words, without its prefix and its position.
        std::string_view message = what;
        // The library's text has the form "... column 8: reason". The cut falls after the first
        // colon and space that follow "column", since fail() appends the reader's own position.
        if (auto at = message.find("column "); at != std::string_view::npos) {
            if (auto colon = message.find(": ", at); colon != std::string_view::npos) message.remove_prefix(colon + 2);
        }
        return fail(std::string(message));
    }

private:
    // Line is the outermost object, ErrorTuple the array under "error", and Dom any container
    // built as a plain JSON value, whether in the payload or in the error's data.
    enum class Role { Line, ErrorTuple, Dom };
    // Where a value that starts now will go.
    enum class Slot { Root, Id, Jsonrpc, Error, Code, Message, Data, Payload, Child, Excess };

    // One frame per open container, innermost last. The first is the Line frame, and the others
    // sit inside it.
    struct Frame {
        Role role;
        bool is_array = false;
        Slot slot = Slot::Root;  // where this container goes when it closes
        std::string key;         // objects: the key of the value being read
        std::size_t index = 0;   // arrays: elements completed so far
        json value;              // Dom: the value being built
    };

    bool fail(std::string message) { return fail_at(std::move(message), cursor_.line, cursor_.column); }

    // Returns false so that handlers can write "return fail(...)": false from a SAX callback stops
    // the parser, which keeps the first fault as the one reported.
    bool fail_at(std::string message, std::size_t line, std::size_t column) {
        failure_ = fmt::format("{} at line {} column {}", message, line, column);
        return false;
    }

    // Same format as fail_at(), but returns the text without recording a failure.
    std::string at_cursor(std::string_view message) const {
        return fmt::format("{} at line {} column {}", message, cursor_.line, cursor_.column);
    }

    // Derived from the innermost frame alone: its key in the line object, its element count in the
    // error tuple. It must be asked before a new frame is pushed.
    Slot next_slot() const {
        if (frames_.empty()) return Slot::Root;
        const Frame& f = frames_.back();
        switch (f.role) {
            case Role::Line:
                if (f.key == "id") return Slot::Id;
                if (f.key == "jsonrpc") return Slot::Jsonrpc;
                if (f.key == "error") return Slot::Error;
                return Slot::Payload;
            case Role::ErrorTuple:
                // Index counts finished elements, so 0, 1 and 2 select code, message and data, and
                // anything beyond is excess.
                return f.index == 0 ? Slot::Code : f.index == 1 ? Slot::Message : f.index == 2 ? Slot::Data : Slot::Excess;
            case Role::Dom:
                return Slot::Child;
        }
        return Slot::Child;
    }

    // A number token is followed by one byte the parser has already read, unless the
    // number ended the input.
    bool fail_value(std::string message, bool is_number) {
        std::size_t column = cursor_.column;
        const char last = cursor_.last();
        // In {"id":1.5, the comma at column 10 has already been read when the number arrives, so
        // the fault is placed at 9, the number's last digit. If the number ended the input, the
        // last byte is a digit and the column stands. Column 0, just after a newline, is not
        // lowered.
        if (is_number && column > 0 && !(last >= '0' && last <= '9')) --column;
        return fail_at(std::move(message), cursor_.line, column);
    }

    // Stores a finished scalar in its slot or fails with what was expected there. Cases that break
    // out of the switch are elements of the error tuple and reach the count at the end; the others
    // return directly.
    bool scalar(json value, bool is_number) {
        awaiting_value_ = false;
        const Slot slot = next_slot();
        switch (slot) {
            case Slot::Root:
                return fail_value(fmt::format("invalid type: {}, expected struct StratumLine", unexpected(value)), is_number);
            case Slot::Id:
                if (value.is_null()) {
                    line_.id.reset();
                } else if (payload::is_u32(value)) {
                    line_.id = static_cast<std::uint32_t>(value.get<std::uint64_t>());
                } else if (value.is_number_integer()) {
                    return fail_value(fmt::format("invalid value: {}, expected u32", unexpected(value)), is_number);
                } else {
                    return fail_value(fmt::format("invalid type: {}, expected u32", unexpected(value)), is_number);
                }
                return true;
            case Slot::Jsonrpc:
                if (value.is_null()) {
                    line_.jsonrpc.reset();
                } else if (value.is_string()) {
                    line_.jsonrpc = value.get<std::string>();
                } else {
                    return fail_value(fmt::format("invalid type: {}, expected a string", unexpected(value)), is_number);
                }
                return true;
            case Slot::Error:
                if (value.is_null()) {
                    // A null error means no error; the field still counts as seen, so a second
                    // "error" key fails.
                    line_.error.reset();
                    return true;
                }
                return fail_value(
                    fmt::format("invalid type: {}, expected tuple struct StratumError", unexpected(value)), is_number);
            case Slot::Code:
                if (!read_code(value, is_number)) return false;
                break;
            case Slot::Message:
                if (!value.is_string()) {
                    return fail_value(fmt::format("invalid type: {}, expected a string", unexpected(value)), is_number);
                }
                pending_error_.message = value.get<std::string>();
                break;
            case Slot::Data:
                if (value.is_null()) {
                    // A null third element leaves data absent but still counts as an element, as
                    // the tuple must have three.
                    pending_error_.data.reset();
                } else {
                    pending_error_.data = std::move(value);
                }
                break;
            case Slot::Excess:
                // Fails as soon as a fourth element starts, so the text says 4 however many would
                // follow.
                return fail_value("invalid length 4, expected tuple struct StratumError with 3 elements", is_number);
            case Slot::Payload:
                // Collected without judgement, because "params" may arrive before the "method"
                // that gives it meaning.
                entries_.emplace_back(frames_.back().key, std::move(value));
                return true;
            case Slot::Child:
                add_child(std::move(value));
                return true;
        }
        ++frames_.back().index;  // an element of the error tuple is done
        return true;
    }

    // Separates three faults: 19 fits a byte but is no known code, 300 and -1 are integers outside
    // a byte, and "21" in quotes has the wrong type.
    bool read_code(const json& value, bool is_number) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
            const auto n = value.get<std::uint64_t>();
            // These bounds and the list in the message must follow the enumerators of
            // StratumErrorCode, which are contiguous; the cast below relies on that.
            if (n < 20 || n > 25) {
                return fail_value(fmt::format("invalid value: {}, expected one of: 20, 21, 22, 23, 24, 25", n), is_number);
            }
            pending_error_.code = static_cast<StratumErrorCode>(n);
            return true;
        }
        if (value.is_number_integer()) {
            return fail_value(fmt::format("invalid value: {}, expected u8", unexpected(value)), is_number);
        }
        return fail_value(fmt::format("invalid type: {}, expected u8", unexpected(value)), is_number);
    }

    // Needs an enclosing Dom frame on the stack. In an object, the value goes under the key that
    // key() last stored in that frame.
    void add_child(json value) {
        Frame& parent = frames_.back();
        if (parent.is_array) {
            parent.value.push_back(std::move(value));
        } else {
            // A repeated key inside a value keeps the last occurrence.
            parent.value[parent.key] = std::move(value);
        }
    }

    // Decides on an array or object at its opening bracket, so a container in the wrong place
    // fails before its contents are read.
    bool open(json container) {
        awaiting_value_ = false;
        const bool is_array = container.is_array();
        const char* kind = is_array ? "sequence" : "map";
        // The line object counts too: 128 containers may be open at once, and the next one fails.
        if (frames_.size() >= static_cast<std::size_t>(kMaxNesting)) return fail("recursion limit exceeded");
        const Slot slot = next_slot();
        switch (slot) {
            case Slot::Root:
                if (is_array) return fail("invalid type: sequence, expected struct StratumLine");
                frames_.push_back(Frame{Role::Line, false, slot, {}, 0, {}});
                return true;
            case Slot::Id:
                return fail(fmt::format("invalid type: {}, expected u32", kind));
            case Slot::Jsonrpc:
            case Slot::Message:
                return fail(fmt::format("invalid type: {}, expected a string", kind));
            case Slot::Code:
                return fail(fmt::format("invalid type: {}, expected u8", kind));
            case Slot::Error:
                if (!is_array) return fail("invalid type: map, expected tuple struct StratumError");
                // Filled element by element and moved into the line only when the tuple closes
                // with all three.
                pending_error_ = StratumError{};
                frames_.push_back(Frame{Role::ErrorTuple, true, slot, {}, 0, {}});
                return true;
            case Slot::Excess:
                return fail("invalid length 4, expected tuple struct StratumError with 3 elements");
            case Slot::Data:
            case Slot::Payload:
            case Slot::Child:
                // The empty container becomes the value to fill, and the slot is kept so that
                // close() knows where to deliver it.
                frames_.push_back(Frame{Role::Dom, is_array, slot, {}, 0, std::move(container)});
                return true;
        }
        return true;
    }

    bool close() {
        // Taken off the stack first, so that frames_.back() below means the enclosing container.
        // The line object has none, and its case does not touch the stack.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        switch (f.role) {
            case Role::Line:
                complete_ = true;
                // The closing brace has just been read, so this is the offset of the byte after
                // it, where the search for trailing characters starts.
                end_offset_ = static_cast<std::size_t>(cursor_.next - cursor_.begin);
                return decide_payload();
            case Role::ErrorTuple:
                // An upper bound is not needed, since a fourth element has already failed. For
                // [21,"x"] the message reports length 2.
                if (f.index < 3) {
                    return fail(fmt::format(
                        "invalid length {}, expected tuple struct StratumError with 3 elements", f.index));
                }
                line_.error = std::move(pending_error_);
                return true;
            case Role::Dom:
                switch (f.slot) {
                    case Slot::Data:
                        pending_error_.data = std::move(f.value);
                        // Data given as an array or object never passes through scalar(), so its
                        // element is counted here; otherwise the tuple would look one short.
                        ++frames_.back().index;
                        return true;
                    case Slot::Payload:
                        // The line frame still holds this value's key, since keys inside the value
                        // went to frames of their own.
                        entries_.emplace_back(frames_.back().key, std::move(f.value));
                        return true;
                    default:
                        add_child(std::move(f.value));
                        return true;
                }
        }
        return true;
    }

    // Runs at the closing brace, so the order of keys does not matter. A line that fits both a
    // command and a result becomes a command, and a misfit is reported at that brace.
    bool decide_payload() {
        if (auto command = payload::read_command(entries_)) {
            line_.payload.value = std::move(*command);
            return true;
        }
        if (auto result = payload::read_result(entries_)) {
            line_.payload.value = StratumLinePayload::StratumResult{std::move(*result)};
            return true;
        }
        return fail(std::string(kPayloadMismatch));
    }

    std::string_view text_;
    Cursor cursor_;
    std::vector<Frame> frames_;
    payload::Entries entries_;
    StratumLine line_;
    // Kept apart from line_.error until the tuple is complete.
    StratumError pending_error_;
    // Flags are needed because a null value leaves the field empty, so the field itself cannot
    // show whether its key has been read.
    bool seen_id_ = false;
    bool seen_jsonrpc_ = false;
    bool seen_error_ = false;
    bool complete_ = false;
    bool awaiting_value_ = false;  // a key has been read, its value not yet begun
    std::size_t end_offset_ = 0;
    // Empty means no fault so far; run() decides success by it.
    std::string failure_;
};

}  // namespace

// The temporary reader lasts until run() has returned, and the line it yields owns its strings.
Result<StratumLine> read_line(std::string_view text) { return LineReader(text).run(); }

}  // namespace zelvo::stratum
