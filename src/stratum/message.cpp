// Reading, writing and diagnostic rendering of Stratum lines.
//
// The reader is a SAX handler over nlohmann's parser (which keeps its own nesting on
// the heap). The fields "id", "jsonrpc" and "error" are checked as their tokens
// arrive, so that a fault is reported at the token that caused it; every other key is
// collected as a JSON value and decided as the payload when the object closes.
#include "stratum/message.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"

namespace zelvo::stratum {

using json = nlohmann::json;

// ---------------------------------------------------------------------------------
// Number texts

namespace {

// The shortest decimal digits that read back as `value` (finite, non-zero), with the
// decimal exponent of the first digit: value = d.ddd x 10^exponent.
struct ShortestDigits {
    std::string digits;
    int exponent = 0;
};

ShortestDigits shortest_digits(float value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    (void)ec;  // 64 bytes always suffice for a float
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    ShortestDigits out;
    const auto e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') out.digits.push_back(c);
    }
    const auto exp_text = text.substr(e + 1);
    const char* first = exp_text.data();
    if (*first == '+') ++first;
    std::from_chars(first, exp_text.data() + exp_text.size(), out.exponent);
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

std::string exponent_form(const ShortestDigits& d) {
    std::string out(1, d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out += fmt::format("e{}", d.exponent);
    return out;
}

// Plain decimal form with at least one fractional digit.
std::string decimal_form(const ShortestDigits& d) {
    const int n = static_cast<int>(d.digits.size());
    std::string out;
    if (d.exponent < 0) {
        out = "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (n <= d.exponent + 1) {
        out = d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
        out += ".0";
    } else {
        out = d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
    }
    return out;
}

}  // namespace

std::string format_f32(float value) {
    if (std::isnan(value)) return "NaN";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) return sign + "inf";
    if (value == 0.0f) return sign + "0.0";
    const float magnitude = std::fabs(value);
    const auto digits = shortest_digits(value);
    if (magnitude < 1e-4f || magnitude >= 1e16f) return sign + exponent_form(digits);
    return sign + decimal_form(digits);
}

std::string format_f32_json(float value) {
    if (!std::isfinite(value)) return "null";
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0f) return sign + "0.0";
    const auto d = shortest_digits(value);
    const int kk = d.exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    // Plain from 0.00000d up to 13 integer digits, exponent form beyond.
    if (kk > -6 && kk <= 13) return sign + decimal_form(d);
    return sign + exponent_form(d);
}

// ---------------------------------------------------------------------------------
// Small helpers

std::string_view name(StratumErrorCode code) noexcept {
    switch (code) {
        case StratumErrorCode::Unknown: return "Unknown";
        case StratumErrorCode::JobNotFound: return "JobNotFound";
        case StratumErrorCode::DuplicateShare: return "DuplicateShare";
        case StratumErrorCode::LowDifficultyShare: return "LowDifficultyShare";
        case StratumErrorCode::Unauthorized: return "Unauthorized";
        case StratumErrorCode::NotSubscribed: return "NotSubscribed";
    }
    return "Unknown";
}

std::string_view StratumCommand::method() const noexcept {
    switch (value.index()) {
        case 0: return "mining.set_extranonce";
        case 1: return "mining.set_difficulty";
        case 2: return "mining.notify";
        case 3: return "mining.subscribe";
        case 4: return "mining.authorize";
        default: return "mining.submit";
    }
}

StratumLine make_command_line(std::optional<std::uint32_t> id, StratumCommand::Variant command) {
    StratumLine line;
    line.id = id;
    line.payload.value = StratumCommand{std::move(command)};
    return line;
}

StratumLine make_result_line(std::optional<std::uint32_t> id, StratumResult result,
                             std::optional<StratumError> error) {
    StratumLine line;
    line.id = id;
    line.payload.value = StratumLinePayload::StratumResult{std::move(result)};
    line.error = std::move(error);
    return line;
}

// ---------------------------------------------------------------------------------
// Writing

namespace {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    bool ok() const noexcept { return ok_; }

    void raw(std::string_view text) { out_ += text; }

    void string(std::string_view text) {
        if (!valid_utf8(text)) ok_ = false;
        out_.push_back('"');
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            switch (ch) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (c < 0x20) {
                        out_ += fmt::format("\\u{:04x}", c);
                    } else {
                        out_.push_back(ch);
                    }
            }
        }
        out_.push_back('"');
    }

    void number(std::uint64_t n) { out_ += fmt::format("{}", n); }
    void boolean(bool b) { out_ += b ? "true" : "false"; }

    template <class... Texts>
    void string_array(const Texts&... texts) {
        out_.push_back('[');
        bool first = true;
        ((first ? void() : out_.push_back(','), first = false, string(texts)), ...);
        out_.push_back(']');
    }

    template <std::size_t N>
    void strings(const std::array<std::string, N>& texts) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i) out_.push_back(',');
            string(texts[i]);
        }
    }

    void any(const json& value) {
        try {
            out_ += value.dump(-1, ' ', false, json::error_handler_t::strict);
        } catch (const json::exception&) {
            ok_ = false;
        }
    }

private:
    std::string& out_;
    bool ok_ = true;
};

struct ParamsWriter {
    JsonWriter& w;

    void operator()(const StratumCommand::SetExtranonce& c) const {
        std::visit(*this, c.params);
    }
    void operator()(const SetExtranoncePlain& p) const {
        w.raw("[");
        w.string(p.extranonce);
        w.raw(",");
        w.number(p.nonce_size);
        w.raw("]");
    }
    void operator()(const SetExtranoncePlainEth& p) const { w.string_array(p.extranonce); }
    void operator()(const StratumCommand::MiningSetDifficulty& c) const {
        w.raw("[");
        w.raw(format_f32_json(c.difficulty));
        w.raw("]");
    }
    void operator()(const StratumCommand::MiningNotify& c) const { std::visit(*this, c.params); }
    void operator()(const MiningNotifyShort& p) const {
        w.raw("[");
        w.string(p.job_id);
        w.raw(",[");
        for (std::size_t i = 0; i < 4; ++i) {
            if (i) w.raw(",");
            w.number(p.pre_pow_hash[i]);
        }
        w.raw("],");
        w.number(p.timestamp);
        w.raw("]");
    }
    void operator()(const MiningNotifyLong& p) const {
        w.raw("[");
        w.strings(p.leading);
        w.raw(",[");
        for (std::size_t i = 0; i < p.list.size(); ++i) {
            if (i) w.raw(",");
            w.string(p.list[i]);
        }
        w.raw("],");
        w.strings(p.trailing);
        w.raw(",");
        w.boolean(p.flag);
        w.raw("]");
    }
    void operator()(const StratumCommand::Subscribe& c) const { std::visit(*this, c.params); }
    void operator()(const MiningSubscribeDefault& p) const { w.string_array(p.agent); }
    void operator()(const MiningSubscribeOptions& p) const { w.string_array(p.first, p.second); }
    void operator()(const StratumCommand::Authorize& c) const { w.string_array(c.mining_address, c.password); }
    void operator()(const StratumCommand::MiningSubmit& c) const { std::visit(*this, c.params); }
    void operator()(const MiningSubmitShort& p) const { w.string_array(p.mining_address, p.job_id, p.nonce); }
    void operator()(const MiningSubmitLong& p) const {
        w.raw("[");
        w.strings(p.texts);
        w.raw("]");
    }
};

struct ResultWriter {
    JsonWriter& w;

    void operator()(const StratumResult::Plain& r) const {
        if (r.value) {
            w.boolean(*r.value);
        } else {
            w.raw("null");
        }
    }
    void operator()(const StratumResult::Eth& r) const {
        w.raw("[");
        w.boolean(r.value);
        w.raw(",");
        w.string(r.text);
        w.raw("]");
    }
    void operator()(const StratumResult::Subscribe& r) const {
        w.raw("[[");
        for (std::size_t i = 0; i < r.subscriptions.size(); ++i) {
            if (i) w.raw(",");
            w.string_array(r.subscriptions[i].first, r.subscriptions[i].second);
        }
        w.raw("],");
        w.string(r.extranonce);
        w.raw(",");
        w.number(r.nonce_size);
        w.raw("]");
    }
};

}  // namespace

Result<void> write_line(const StratumLine& line, std::string& out) {
    const auto mark = out.size();
    JsonWriter w(out);
    w.raw("{\"id\":");
    if (line.id) {
        w.number(*line.id);
    } else {
        w.raw("null");
    }
    if (const auto* command = line.command()) {
        w.raw(",\"method\":");
        w.string(command->method());
        w.raw(",\"params\":");
        std::visit(ParamsWriter{w}, command->value);
    } else {
        w.raw(",\"result\":");
        std::visit(ResultWriter{w}, line.result()->value);
    }
    if (line.jsonrpc) {
        w.raw(",\"jsonrpc\":");
        w.string(*line.jsonrpc);
    }
    w.raw(",\"error\":");
    if (line.error) {
        w.raw("[");
        w.number(static_cast<std::uint8_t>(line.error->code));
        w.raw(",");
        w.string(line.error->message);
        w.raw(",");
        if (line.error->data && !line.error->data->is_null()) {
            w.any(*line.error->data);
        } else {
            w.raw("null");
        }
        w.raw("]");
    } else {
        w.raw("null");
    }
    w.raw("}");
    if (!w.ok()) {
        out.resize(mark);
        return Error::msg("a text to be written is not valid UTF-8");
    }
    return {};
}

Result<std::string> write_line(const StratumLine& line) {
    std::string out;
    out.reserve(128);
    auto written = write_line(line, out);
    if (!written) return std::move(written).error();
    return out;
}

// ---------------------------------------------------------------------------------
// Reading

namespace {

// Where the parser has got to: the line, and the bytes read on it so far (so the last
// byte read is at this column, counted from 1).
struct Cursor {
    const char* begin = nullptr;
    const char* next = nullptr;
    std::size_t line = 1;
    std::size_t column = 0;

    void advance() {
        if (*next == '\n') {
            ++line;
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
    TrackingIterator(const char* at, Cursor* cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        if (cursor_) cursor_->advance();
        ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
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
            if (text.find_first_of(".en") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// --- Payload decoding from collected values ---------------------------------------

bool is_string(const json& v) { return v.is_string(); }
const std::string& str(const json& v) { return v.get_ref<const std::string&>(); }

bool is_u32(const json& v) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}
bool is_u64(const json& v) { return v.is_number_unsigned(); }

bool array_of(const json& v, std::size_t n) { return v.is_array() && v.size() == n; }

std::optional<SetExtranonce> read_set_extranonce(const json& p) {
    if (array_of(p, 2) && is_string(p[0]) && is_u32(p[1])) {
        return SetExtranoncePlain{str(p[0]), static_cast<std::uint32_t>(p[1].get<std::uint64_t>())};
    }
    if (array_of(p, 1) && is_string(p[0])) return SetExtranoncePlainEth{str(p[0])};
    return std::nullopt;
}

std::optional<float> read_difficulty(const json& p) {
    if (!array_of(p, 1)) return std::nullopt;
    const json& d = p[0];
    if (d.is_number_unsigned()) return static_cast<float>(d.get<std::uint64_t>());
    if (d.is_number_integer()) return static_cast<float>(d.get<std::int64_t>());
    if (d.is_number_float()) return static_cast<float>(d.get<double>());
    return std::nullopt;
}

std::optional<MiningNotify> read_notify(const json& p) {
    if (array_of(p, 3) && is_string(p[0]) && array_of(p[1], 4) && is_u64(p[2])) {
        MiningNotifyShort n{str(p[0]), {}, p[2].get<std::uint64_t>()};
        bool words_ok = true;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!is_u64(p[1][i])) {
                words_ok = false;
                break;
            }
            n.pre_pow_hash[i] = p[1][i].get<std::uint64_t>();
        }
        if (words_ok) return n;
    }
    if (array_of(p, 9) && p[4].is_array() && p[8].is_boolean()) {
        MiningNotifyLong n;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!is_string(p[i])) return std::nullopt;
            n.leading[i] = str(p[i]);
        }
        for (const auto& item : p[4]) {
            if (!is_string(item)) return std::nullopt;
            n.list.push_back(str(item));
        }
        for (std::size_t i = 0; i < 3; ++i) {
            if (!is_string(p[5 + i])) return std::nullopt;
            n.trailing[i] = str(p[5 + i]);
        }
        n.flag = p[8].get<bool>();
        return n;
    }
    return std::nullopt;
}

std::optional<MiningSubscribe> read_subscribe(const json& p) {
    if (array_of(p, 1) && is_string(p[0])) return MiningSubscribeDefault{str(p[0])};
    if (array_of(p, 2) && is_string(p[0]) && is_string(p[1])) return MiningSubscribeOptions{str(p[0]), str(p[1])};
    return std::nullopt;
}

std::optional<StratumCommand::Authorize> read_authorize(const json& p) {
    if (array_of(p, 2) && is_string(p[0]) && is_string(p[1])) return StratumCommand::Authorize{str(p[0]), str(p[1])};
    return std::nullopt;
}

std::optional<MiningSubmit> read_submit(const json& p) {
    if (array_of(p, 3) && is_string(p[0]) && is_string(p[1]) && is_string(p[2])) {
        return MiningSubmitShort{str(p[0]), str(p[1]), str(p[2])};
    }
    if (array_of(p, 5)) {
        MiningSubmitLong s;
        for (std::size_t i = 0; i < 5; ++i) {
            if (!is_string(p[i])) return std::nullopt;
            s.texts[i] = str(p[i]);
        }
        return s;
    }
    return std::nullopt;
}

using Entries = std::vector<std::pair<std::string, json>>;

// The one value of `key`; null when the key is absent or appears more than once.
const json* single(const Entries& entries, std::string_view key) {
    const json* found = nullptr;
    for (const auto& [k, v] : entries) {
        if (k != key) continue;
        if (found) return nullptr;
        found = &v;
    }
    return found;
}

std::optional<StratumCommand> read_command(const Entries& entries) {
    const json* method = single(entries, "method");
    const json* params = single(entries, "params");
    if (!method || !params || !method->is_string()) return std::nullopt;
    const std::string& m = str(*method);
    if (m == "mining.set_extranonce" || m == "set_extranonce") {
        if (auto p = read_set_extranonce(*params)) return StratumCommand{StratumCommand::SetExtranonce{std::move(*p)}};
    } else if (m == "mining.set_difficulty") {
        if (auto d = read_difficulty(*params)) return StratumCommand{StratumCommand::MiningSetDifficulty{*d}};
    } else if (m == "mining.notify") {
        if (auto p = read_notify(*params)) return StratumCommand{StratumCommand::MiningNotify{std::move(*p)}};
    } else if (m == "mining.subscribe") {
        if (auto p = read_subscribe(*params)) return StratumCommand{StratumCommand::Subscribe{std::move(*p)}};
    } else if (m == "mining.authorize") {
        if (auto p = read_authorize(*params)) return StratumCommand{std::move(*p)};
    } else if (m == "mining.submit") {
        if (auto p = read_submit(*params)) return StratumCommand{StratumCommand::MiningSubmit{std::move(*p)}};
    }
    return std::nullopt;
}

std::optional<StratumResult> read_result(const Entries& entries) {
    const json* r = single(entries, "result");
    if (!r) return std::nullopt;
    if (r->is_null()) return StratumResult{StratumResult::Plain{}};
    if (r->is_boolean()) return StratumResult{StratumResult::Plain{r->get<bool>()}};
    if (array_of(*r, 2) && (*r)[0].is_boolean() && is_string((*r)[1])) {
        return StratumResult{StratumResult::Eth{(*r)[0].get<bool>(), str((*r)[1])}};
    }
    if (array_of(*r, 3) && (*r)[0].is_array() && is_string((*r)[1]) && is_u32((*r)[2])) {
        StratumResult::Subscribe s;
        for (const auto& pair : (*r)[0]) {
            if (!array_of(pair, 2) || !is_string(pair[0]) || !is_string(pair[1])) return std::nullopt;
            s.subscriptions.emplace_back(str(pair[0]), str(pair[1]));
        }
        s.extranonce = str((*r)[1]);
        s.nonce_size = static_cast<std::uint32_t>((*r)[2].get<std::uint64_t>());
        return StratumResult{std::move(s)};
    }
    return std::nullopt;
}

// --- The SAX handler -----------------------------------------------------------------

class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {
        cursor_.begin = cursor_.next = text.data();
    }

    Result<StratumLine> run() {
        TrackingIterator first(text_.data(), &cursor_);
        TrackingIterator last(text_.data() + text_.size(), nullptr);
        bool parsed = false;
        try {
            parsed = json::sax_parse(first, last, this, json::input_format_t::json, true, false);
        } catch (const json::exception& e) {
            // The parser reports through parse_error(); this is a safety net only.
            if (failure_.empty()) fail(e.what());
        }
        if (!failure_.empty()) return Error::msg(std::move(failure_));
        if (!parsed || !complete_) return Error::msg(at_cursor("EOF while parsing a value"));
        return std::move(line_);
    }

    // SAX interface ------------------------------------------------------------------

    bool null() { return scalar(json(nullptr), false); }
    bool boolean(bool v) { return scalar(json(v), false); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v), true); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v), true); }
    bool number_float(json::number_float_t v, const std::string&) { return scalar(json(v), true); }
    bool string(std::string& v) { return scalar(json(std::move(v)), false); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        awaiting_value_ = true;
        Frame& f = frames_.back();
        if (f.role == Role::Dom) {
            f.key = std::move(k);
            return true;
        }
        // The line object itself.
        if (k == "id" || k == "jsonrpc" || k == "error") {
            bool& seen = k == "id" ? seen_id_ : k == "jsonrpc" ? seen_jsonrpc_ : seen_error_;
            if (seen) return fail(fmt::format("duplicate field `{}`", k));
            seen = true;
        }
        f.key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        const std::string what = ex.what();
        if (complete_) {
            // Report the first byte after the object that is not white space.
            std::size_t i = end_offset_;
            while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\r' || text_[i] == '\n')) ++i;
            return fail_at("trailing characters", 1, i + 1);
        }
        if (what.find("unexpected end of input") != std::string::npos) {
            if (frames_.empty() || awaiting_value_) return fail("EOF while parsing a value");
            return fail(frames_.back().is_array ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        if (what.find("missing closing quote") != std::string::npos) return fail("EOF while parsing a string");
        // nlohmann's own words, without its prefix and its position.
        std::string_view message = what;
        if (auto at = message.find("column "); at != std::string_view::npos) {
            if (auto colon = message.find(": ", at); colon != std::string_view::npos) message.remove_prefix(colon + 2);
        }
        return fail(std::string(message));
    }

private:
    enum class Role { Line, ErrorTuple, Dom };
    // Where a value that starts now will go.
    enum class Slot { Root, Id, Jsonrpc, Error, Code, Message, Data, Payload, Child, Excess };

    struct Frame {
        Role role;
        bool is_array = false;
        Slot slot = Slot::Root;  // where this container goes when it closes
        std::string key;         // objects: the key of the value being read
        std::size_t index = 0;   // arrays: elements completed so far
        json value;              // Dom: the value being built
    };

    bool fail(std::string message) { return fail_at(std::move(message), cursor_.line, cursor_.column); }

    bool fail_at(std::string message, std::size_t line, std::size_t column) {
        failure_ = fmt::format("{} at line {} column {}", message, line, column);
        return false;
    }

    std::string at_cursor(std::string_view message) const {
        return fmt::format("{} at line {} column {}", message, cursor_.line, cursor_.column);
    }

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
        if (is_number && column > 0 && !(last >= '0' && last <= '9')) --column;
        return fail_at(std::move(message), cursor_.line, column);
    }

    bool scalar(json value, bool is_number) {
        awaiting_value_ = false;
        const Slot slot = next_slot();
        switch (slot) {
            case Slot::Root:
                return fail_value(fmt::format("invalid type: {}, expected struct StratumLine", unexpected(value)), is_number);
            case Slot::Id:
                if (value.is_null()) {
                    line_.id.reset();
                } else if (is_u32(value)) {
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
                    line_.jsonrpc = str(value);
                } else {
                    return fail_value(fmt::format("invalid type: {}, expected a string", unexpected(value)), is_number);
                }
                return true;
            case Slot::Error:
                if (value.is_null()) {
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
                pending_error_.message = str(value);
                break;
            case Slot::Data:
                if (value.is_null()) {
                    pending_error_.data.reset();
                } else {
                    pending_error_.data = std::move(value);
                }
                break;
            case Slot::Excess:
                return fail_value("invalid length 4, expected tuple struct StratumError with 3 elements", is_number);
            case Slot::Payload:
                entries_.emplace_back(frames_.back().key, std::move(value));
                return true;
            case Slot::Child:
                add_child(std::move(value));
                return true;
        }
        ++frames_.back().index;  // an element of the error tuple is done
        return true;
    }

    bool read_code(const json& value, bool is_number) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
            const auto n = value.get<std::uint64_t>();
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

    void add_child(json value) {
        Frame& parent = frames_.back();
        if (parent.is_array) {
            parent.value.push_back(std::move(value));
        } else {
            // A repeated key inside a value keeps the last occurrence.
            parent.value[parent.key] = std::move(value);
        }
    }

    bool open(json container) {
        awaiting_value_ = false;
        const bool is_array = container.is_array();
        const char* kind = is_array ? "sequence" : "map";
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
                pending_error_ = StratumError{};
                frames_.push_back(Frame{Role::ErrorTuple, true, slot, {}, 0, {}});
                return true;
            case Slot::Excess:
                return fail("invalid length 4, expected tuple struct StratumError with 3 elements");
            case Slot::Data:
            case Slot::Payload:
            case Slot::Child:
                frames_.push_back(Frame{Role::Dom, is_array, slot, {}, 0, std::move(container)});
                return true;
        }
        return true;
    }

    bool close() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        switch (f.role) {
            case Role::Line:
                complete_ = true;
                end_offset_ = static_cast<std::size_t>(cursor_.next - cursor_.begin);
                return decide_payload();
            case Role::ErrorTuple:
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
                        ++frames_.back().index;
                        return true;
                    case Slot::Payload:
                        entries_.emplace_back(frames_.back().key, std::move(f.value));
                        return true;
                    default:
                        add_child(std::move(f.value));
                        return true;
                }
        }
        return true;
    }

    bool decide_payload() {
        if (auto command = read_command(entries_)) {
            line_.payload.value = std::move(*command);
            return true;
        }
        if (auto result = read_result(entries_)) {
            line_.payload.value = StratumLinePayload::StratumResult{std::move(*result)};
            return true;
        }
        return fail(std::string(kPayloadMismatch));
    }

    std::string_view text_;
    Cursor cursor_;
    std::vector<Frame> frames_;
    Entries entries_;
    StratumLine line_;
    StratumError pending_error_;
    bool seen_id_ = false;
    bool seen_jsonrpc_ = false;
    bool seen_error_ = false;
    bool complete_ = false;
    bool awaiting_value_ = false;  // a key has been read, its value not yet begun
    std::size_t end_offset_ = 0;
    std::string failure_;
};

}  // namespace

Result<StratumLine> read_line(std::string_view text) { return LineReader(text).run(); }

// ---------------------------------------------------------------------------------
// Diagnostic rendering

namespace {

std::string render_u64s(const std::array<std::uint64_t, 4>& words) {
    return fmt::format("[{}, {}, {}, {}]", words[0], words[1], words[2], words[3]);
}

std::string render_texts(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted(texts[i]);
    }
    return out + "]";
}

struct CommandRenderer {
    std::string operator()(const SetExtranoncePlain& p) const {
        return fmt::format("SetExtranoncePlain({}, {})", debug_quoted(p.extranonce), p.nonce_size);
    }
    std::string operator()(const SetExtranoncePlainEth& p) const {
        return fmt::format("SetExtranoncePlainEth({})", debug_quoted(p.extranonce));
    }
    std::string operator()(const MiningNotifyShort& p) const {
        return fmt::format("MiningNotifyShort({}, {}, {})", debug_quoted(p.job_id), render_u64s(p.pre_pow_hash),
                           p.timestamp);
    }
    std::string operator()(const MiningNotifyLong& p) const {
        return fmt::format("MiningNotifyLong({}, {}, {}, {}, {}, {}, {}, {}, {})", debug_quoted(p.leading[0]),
                           debug_quoted(p.leading[1]), debug_quoted(p.leading[2]), debug_quoted(p.leading[3]),
                           render_texts(p.list), debug_quoted(p.trailing[0]), debug_quoted(p.trailing[1]),
                           debug_quoted(p.trailing[2]), p.flag);
    }
    std::string operator()(const MiningSubscribeDefault& p) const {
        return fmt::format("MiningSubscribeDefault({})", debug_quoted(p.agent));
    }
    std::string operator()(const MiningSubscribeOptions& p) const {
        return fmt::format("MiningSubscribeOptions({}, {})", debug_quoted(p.first), debug_quoted(p.second));
    }
    std::string operator()(const MiningSubmitShort& p) const {
        return fmt::format("MiningSubmitShort({}, {}, {})", debug_quoted(p.mining_address), debug_quoted(p.job_id),
                           debug_quoted(p.nonce));
    }
    std::string operator()(const MiningSubmitLong& p) const {
        return fmt::format("MiningSubmitLong({}, {}, {}, {}, {})", debug_quoted(p.texts[0]), debug_quoted(p.texts[1]),
                           debug_quoted(p.texts[2]), debug_quoted(p.texts[3]), debug_quoted(p.texts[4]));
    }

    std::string operator()(const StratumCommand::SetExtranonce& c) const {
        return "SetExtranonce(" + std::visit(*this, c.params) + ")";
    }
    std::string operator()(const StratumCommand::MiningSetDifficulty& c) const {
        return "MiningSetDifficulty((" + format_f32(c.difficulty) + ",))";
    }
    std::string operator()(const StratumCommand::MiningNotify& c) const {
        return "MiningNotify(" + std::visit(*this, c.params) + ")";
    }
    std::string operator()(const StratumCommand::Subscribe& c) const {
        return "Subscribe(" + std::visit(*this, c.params) + ")";
    }
    std::string operator()(const StratumCommand::Authorize& c) const {
        return fmt::format("Authorize(({}, {}))", debug_quoted(c.mining_address), debug_quoted(c.password));
    }
    std::string operator()(const StratumCommand::MiningSubmit& c) const {
        return "MiningSubmit(" + std::visit(*this, c.params) + ")";
    }
};

struct ResultRenderer {
    std::string operator()(const StratumResult::Plain& r) const {
        if (!r.value) return "Plain(None)";
        return fmt::format("Plain(Some({}))", *r.value);
    }
    std::string operator()(const StratumResult::Eth& r) const {
        return fmt::format("Eth({}, {})", r.value, debug_quoted(r.text));
    }
    std::string operator()(const StratumResult::Subscribe& r) const {
        std::string subs = "[";
        for (std::size_t i = 0; i < r.subscriptions.size(); ++i) {
            if (i) subs += ", ";
            subs += fmt::format("({}, {})", debug_quoted(r.subscriptions[i].first),
                                debug_quoted(r.subscriptions[i].second));
        }
        subs += "]";
        return fmt::format("Subscribe {{ subscriptions: {}, extranonce: {}, nonce_size: {} }}", subs,
                           debug_quoted(r.extranonce), r.nonce_size);
    }
};

}  // namespace

std::string diagnostic(const StratumCommand& command) { return std::visit(CommandRenderer{}, command.value); }

std::string diagnostic(const StratumResult& result) { return std::visit(ResultRenderer{}, result.value); }

std::string diagnostic(const StratumError& error) {
    std::string data = "None";
    if (error.data && !error.data->is_null()) {
        data = "Some(" + error.data->dump(-1, ' ', false, json::error_handler_t::replace) + ")";
    }
    return fmt::format("StratumError({}, {}, {})", name(error.code), debug_quoted(error.message), data);
}

std::string diagnostic(const StratumLine& line) {
    const std::string id = line.id ? fmt::format("Some({})", *line.id) : "None";
    std::string payload;
    if (const auto* command = line.command()) {
        payload = "StratumCommand(" + diagnostic(*command) + ")";
    } else {
        payload = "StratumResult { result: " + diagnostic(*line.result()) + " }";
    }
    const std::string jsonrpc = line.jsonrpc ? "Some(" + debug_quoted(*line.jsonrpc) + ")" : "None";
    const std::string error = line.error ? "Some(" + diagnostic(*line.error) + ")" : "None";
    return fmt::format("StratumLine {{ id: {}, payload: {}, jsonrpc: {}, error: {} }}", id, payload, jsonrpc, error);
}

}  // namespace zelvo::stratum
