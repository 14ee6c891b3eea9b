// Writing a StratumLine as compact JSON text, keys in a fixed order. Texts are
// checked for UTF-8 as they are written, so that a line is never half valid.
#include <array>
#include <string>

#include <fmt/format.h>

#include "common/text.hpp"
#include "stratum/message.hpp"
#include "stratum/number_text.hpp"

namespace zelvo::stratum {

using json = nlohmann::json;

namespace {

// Appends one JSON object to the caller's string, piece by piece, through a single writer that
// also remembers whether a text failed its check. The entry point writes the id, then hands the
// command or the result to a visitor holding a reference to that same writer, so a failure deep
// inside the params reaches the final check. Writing goes on after a bad text; only at the end is
// the output cut back to where the line began and an error returned.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    bool ok() const noexcept { return ok_; }

    void raw(std::string_view text) { out_ += text; }

    // Invalid bytes are still appended after the flag drops, so the output may be used only once
    // ok() has been checked.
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
        // The fold runs left to right and puts a comma before each text but the first: a and b
        // give ["a","b"], and no texts give [].
        bool first = true;
        ((first ? void() : out_.push_back(','), first = false, string(texts)), ...);
        out_.push_back(']');
    }

    // Writes no brackets, so that callers can splice the texts into a larger array.
    template <std::size_t N>
    void strings(const std::array<std::string, N>& texts) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i) out_.push_back(',');
            string(texts[i]);
        }
    }

    void any(const json& value) {
        try {
            // Strict mode throws on invalid UTF-8 before anything is appended; the catch turns
            // that into the same flag string() uses.
            out_ += value.dump(-1, ' ', false, json::error_handler_t::strict);
        } catch (const json::exception&) {
            ok_ = false;
        }
    }

private:
    std::string& out_;
    bool ok_ = true;
};

// Variants nested in a command are visited again with this same object. An alternative that no
// overload accepts fails to compile.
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
        // Already JSON text, so it goes out unquoted: 0.1 gives [0.1], and a value that is not
        // finite gives [null].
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
        // The leading and trailing texts sit flat beside the nested list, as in
        // ["a",["b","c"],"d",true] with one text on each side.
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
        // Tests presence, not truth: a held false is written as false, and only an empty value
        // becomes null.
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
        // One pair a, b with extranonce x and size 4 gives [[["a","b"]],"x",4]; without pairs the
        // first element is [].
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
    // The string may already hold earlier text, which a failure must leave in place.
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
        // Reached only without a command; the result is then dereferenced unchecked, so a line
        // must hold one or the other.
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
        // Absent data and a JSON null both come out as null, which keeps the error array at three
        // elements.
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
        // Drops the whole partial line, from its opening brace on.
        out.resize(mark);
        return Error::msg("a text to be written is not valid UTF-8");
    }
    return {};
}

Result<std::string> write_line(const StratumLine& line) {
    std::string out;
    // A starting capacity, not a limit; longer lines still grow the string.
    out.reserve(128);
    auto written = write_line(line, out);
    if (!written) return std::move(written).error();
    return out;
}

}  // namespace zelvo::stratum
