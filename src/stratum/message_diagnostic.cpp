// The diagnostic forms of Stratum lines, as "Received ..." and error lines show them:
// StratumLine { id: Some(3), payload: ..., jsonrpc: None, error: None }.
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "stratum/message.hpp"
#include "stratum/number_text.hpp"

namespace zelvo::stratum {

using json = nlohmann::json;

namespace {

// The format string has four fixed slots, so it must change together with the array's length.
std::string render_u64s(const std::array<std::uint64_t, 4>& words) {
    return fmt::format("[{}, {}, {}, {}]", words[0], words[1], words[2], words[3]);
}

// Puts a comma before each element but the first, so an empty list gives "[]" and no separator
// trails.
std::string render_texts(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted(texts[i]);
    }
    return out + "]";
}

// One visitor serves two levels: diagnostic() visits the command itself, and the overloads for
// commands with parameter forms visit again with the same object. A new alternative at either
// level needs an overload here, or std::visit does not compile.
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
        // The four leading texts, the list, the three trailing texts and the flag are flattened
        // into nine places, in the order of the JSON array they came from.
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
        // The form's own name appears inside the command's, as in
        // SetExtranonce(SetExtranoncePlain("a1b2c3d4", 4)), so the text shows which form was
        // matched.
        return "SetExtranonce(" + std::visit(*this, c.params) + ")";
    }
    std::string operator()(const StratumCommand::MiningSetDifficulty& c) const {
        // The inner parentheses with the trailing comma show a tuple of one element, matching the
        // one-element array on the wire.
        return "MiningSetDifficulty((" + format_f32(c.difficulty) + ",))";
    }
    std::string operator()(const StratumCommand::MiningNotify& c) const {
        return "MiningNotify(" + std::visit(*this, c.params) + ")";
    }
    std::string operator()(const StratumCommand::Subscribe& c) const {
        return "Subscribe(" + std::visit(*this, c.params) + ")";
    }
    std::string operator()(const StratumCommand::Authorize& c) const {
        // Address and password are shown as one tuple inside the command, hence the doubled
        // parentheses.
        return fmt::format("Authorize(({}, {}))", debug_quoted(c.mining_address), debug_quoted(c.password));
    }
    std::string operator()(const StratumCommand::MiningSubmit& c) const {
        return "MiningSubmit(" + std::visit(*this, c.params) + ")";
    }
};

// Same scheme as CommandRenderer with a single level, since result forms hold no further variant.
struct ResultRenderer {
    std::string operator()(const StratumResult::Plain& r) const {
        // An empty value stands for a JSON null result; it must be tested before the dereference
        // in the next statement.
        if (!r.value) return "Plain(None)";
        return fmt::format("Plain(Some({}))", *r.value);
    }
    std::string operator()(const StratumResult::Eth& r) const {
        return fmt::format("Eth({}, {})", r.value, debug_quoted(r.text));
    }
    std::string operator()(const StratumResult::Subscribe& r) const {
        // Built separately because the list has no fixed length; no subscriptions gives "[]".
        std::string subs = "[";
        for (std::size_t i = 0; i < r.subscriptions.size(); ++i) {
            if (i) subs += ", ";
            subs += fmt::format("({}, {})", debug_quoted(r.subscriptions[i].first),
                                debug_quoted(r.subscriptions[i].second));
        }
        subs += "]";
        // Doubled braces are fmt's escape for one literal brace, and single ones are placeholders.
        return fmt::format("Subscribe {{ subscriptions: {}, extranonce: {}, nonce_size: {} }}", subs,
                           debug_quoted(r.extranonce), r.nonce_size);
    }
};

}  // namespace

// The outer visit picks the command; its overload then visits the parameter form where there is
// one.
std::string diagnostic(const StratumCommand& command) { return std::visit(CommandRenderer{}, command.value); }

std::string diagnostic(const StratumResult& result) { return std::visit(ResultRenderer{}, result.value); }

std::string diagnostic(const StratumError& error) {
    std::string data = "None";
    // A JSON null held in data prints like absent data. The reader already turns null into absent,
    // but an error built in code may still carry one.
    if (error.data && !error.data->is_null()) {
        // An indent of -1 gives compact one-line JSON. The replace handler substitutes invalid
        // UTF-8 bytes, where the default handler would throw while a log line is being built.
        data = "Some(" + error.data->dump(-1, ' ', false, json::error_handler_t::replace) + ")";
    }
    return fmt::format("StratumError({}, {}, {})", name(error.code), debug_quoted(error.message), data);
}

// Renders the four fields separately and joins them in declaration order. Absent optionals become
// None and present ones Some(...), so an id of 3 reads Some(3).
std::string diagnostic(const StratumLine& line) {
    const std::string id = line.id ? fmt::format("Some({})", *line.id) : "None";
    std::string payload;
    // The payload has two alternatives, so a null command means that result() is not null and may
    // be dereferenced in the other branch.
    if (const auto* command = line.command()) {
        payload = "StratumCommand(" + diagnostic(*command) + ")";
    } else {
        // Plain concatenation, so the braces are single here; the fmt string in the return
        // statement needs them doubled.
        payload = "StratumResult { result: " + diagnostic(*line.result()) + " }";
    }
    const std::string jsonrpc = line.jsonrpc ? "Some(" + debug_quoted(*line.jsonrpc) + ")" : "None";
    const std::string error = line.error ? "Some(" + diagnostic(*line.error) + ")" : "None";
    return fmt::format("StratumLine {{ id: {}, payload: {}, jsonrpc: {}, error: {} }}", id, payload, jsonrpc, error);
}

}  // namespace zelvo::stratum
