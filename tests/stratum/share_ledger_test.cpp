// The ledger of a session's shares: request ids, pending entries, how each answer
// counts and what it logs, and the statistics text.
#include "stratum/share_ledger.hpp"

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace zelvo::stratum {
namespace {

work::FoundShare share(std::string job_id) {
    work::FoundShare found;
    found.job_id = std::move(job_id);
    return found;
}

TEST(ShareLedger, RequestsAndSharesDrawIdsFromOneSequence) {
    ShareLedger ledger;
    EXPECT_EQ(ledger.take_request_id(), 0u);
    EXPECT_EQ(ledger.take_request_id(), 1u);
    EXPECT_EQ(ledger.submit(share("a")), 2u);
    EXPECT_EQ(ledger.submit(share("b")), 3u);
    EXPECT_EQ(ledger.next_request_id(), 4u);
    EXPECT_EQ(ledger.counts(), (ShareCounts{0, 0, 0, 0, 2}));
}

// One answer to request 0, which carried share "7d2f" or nothing.
struct AnswerCase {
    const char* name;
    bool submitted;
    ShareOutcome outcome;
    bool was_pending;
    ShareCounts counts;
    std::string log;  // the whole log of the answer
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class ShareLedgerAnswerTest : public ::testing::TestWithParam<AnswerCase> {
protected:
    void SetUp() override { log::set_output_for_testing(&log_); }
    void TearDown() override { log::set_output_for_testing(nullptr); }

    // The messages logged, without the timestamps.
    std::string messages() const {
        std::string out;
        std::istringstream lines(log_.str());
        for (std::string line; std::getline(lines, line);) out += line.substr(line.find(' ') + 1) + "\n";
        return out;
    }

    std::ostringstream log_;
};

TEST_P(ShareLedgerAnswerTest, CountsAndLogsTheAnswer) {
    const AnswerCase& c = GetParam();
    ShareLedger ledger;
    if (c.submitted) {
        ASSERT_EQ(ledger.submit(share("7d2f")), 0u);
    }
    EXPECT_EQ(ledger.settle(0, c.outcome), c.was_pending);
    EXPECT_EQ(ledger.counts(), c.counts);
    EXPECT_EQ(messages(), c.log);
    // A second answer finds nothing pending.
    EXPECT_FALSE(ledger.settle(0, ShareOutcome::Accepted));
    EXPECT_EQ(ledger.counts(), c.counts);
}

const std::string kTarget = "zelvo_miner::client::stratum] ";

INSTANTIATE_TEST_SUITE_P(
    Table, ShareLedgerAnswerTest,
    ::testing::Values(
        AnswerCase{"accepted", true, ShareOutcome::Accepted, true, {1, 0, 0, 0, 0}, "INFO  " + kTarget + "Share accepted\n"},
        // Not a share (or answered before): the session reports it, nothing counts.
        AnswerCase{"accepted_unknown", false, ShareOutcome::Accepted, false, {}, ""},
        AnswerCase{"stale", true, ShareOutcome::Stale, true, {0, 1, 0, 0, 0},
                   "WARN  " + kTarget + "Stale share (Job id: Some(\"7d2f\"))\n"},
        // Rejections count even when nothing was pending.
        AnswerCase{"stale_unknown", false, ShareOutcome::Stale, false, {0, 1, 0, 0, 0},
                   "WARN  " + kTarget + "Stale share (Job id: None)\n"},
        AnswerCase{"duplicate", true, ShareOutcome::Duplicate, true, {0, 0, 0, 1, 0},
                   "WARN  " + kTarget + "Duplicate share (Job id: Some(\"7d2f\"))\n"},
        AnswerCase{"low_difficulty_unknown", false, ShareOutcome::LowDifficulty, false, {0, 0, 1, 0, 0},
                   "WARN  " + kTarget + "Low difficulty share (Job id: None)\n"},
        AnswerCase{"other", true, ShareOutcome::Other, true, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With a status store, the ledger tells it every share taken, every answer the
// statistics line counts (and a session-ending refusal of a share as "rejected"),
// the time to each answer, and at its end the shares never answered.
TEST(ShareLedger, TellsTheStatusStoreAboutEveryShare) {
    auto store = std::make_shared<status::StatusStore>("0.1.0", "pool:5555");
    {
        ShareLedger ledger(store);
        const std::uint32_t subscribe = ledger.take_request_id();
        const std::uint32_t a = ledger.submit(share("a"));
        const std::uint32_t b = ledger.submit(share("b"));
        const std::uint32_t c = ledger.submit(share("c"));
        (void)ledger.submit(share("d"));  // never answered
        ledger.settle(a, ShareOutcome::Accepted);
        ledger.settle(b, ShareOutcome::Stale);
        ledger.settle(c, ShareOutcome::Other);
        ledger.settle(subscribe, ShareOutcome::Other);      // not a share: not counted
        ledger.settle(subscribe, ShareOutcome::Accepted);   // likewise
        ledger.settle(subscribe, ShareOutcome::Duplicate);  // counted, as in the statistics line
        const status::StatusSnapshot open = store->snapshot();
        EXPECT_EQ(open.shares, (status::ShareTotals{4, 1, 1, 1, 0, 1, 0}));
        EXPECT_EQ(open.latency.answers, 3u) << "only answers to known shares have a latency";
        ASSERT_TRUE(open.latency.last_ms);
        EXPECT_GE(*open.latency.last_ms, 0.0);
    }
    EXPECT_EQ(store->snapshot().shares.lost, 1u);
}

TEST(ShareStatsText, ShowsOnlyCountersAboveZeroInTheirFixedOrder) {
    struct Case {
        ShareCounts counts;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, "Shares: Pending: 0"},
        {{12, 1, 0, 0, 0}, "Shares: Accepted: 12 Stale: 1 Pending: 0"},
        {{1, 2, 3, 4, 2}, "Shares: Accepted: 1 Stale: 2 Low difficulty: 3 Duplicate: 4 Pending: 2"},
        {{0, 0, 0, 5, 1}, "Shares: Duplicate: 5 Pending: 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(stats_text(c.counts), c.text);
}

}  // namespace
}  // namespace zelvo::stratum
