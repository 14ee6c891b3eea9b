// Pool addresses and certificate fingerprints as users write them.
#include <gtest/gtest.h>

#include "net/fingerprint.hpp"
#include "net/pool_address.hpp"
#include "net/time_limit.hpp"

namespace zelvo::net {
namespace {

TEST(PoolAddress, Table) {
    struct Case {
        std::string_view input;
        std::string host;
        std::uint16_t port;
        bool tls;
        std::string text;
    };
    const Case accepted[] = {
        {"127.0.0.1:5555", "127.0.0.1", 5555, false, "127.0.0.1:5555"},
        {"pool.example", "pool.example", 5555, false, "pool.example:5555"},
        {"pool.example:3333", "pool.example", 3333, false, "pool.example:3333"},
        {"stratum+tcp://pool.example", "pool.example", 5555, false, "pool.example:5555"},
        {"stratum+tcp://pool.example:3333", "pool.example", 3333, false, "pool.example:3333"},
        {"stratum+ssl://pool.example:3334", "pool.example", 3334, true, "stratum+ssl://pool.example:3334"},
        {"stratum+tls://pool.example", "pool.example", 5555, true, "stratum+tls://pool.example:5555"},
        {"[::1]:3333", "::1", 3333, false, "[::1]:3333"},
        {"stratum+ssl://[2001:db8::7]", "2001:db8::7", 5555, true, "stratum+ssl://[2001:db8::7]:5555"},
    };
    for (const auto& c : accepted) {
        auto got = parse_pool_address(c.input);
        ASSERT_TRUE(got.ok()) << c.input << ": " << got.error().display();
        EXPECT_EQ(got->host, c.host) << c.input;
        EXPECT_EQ(got->port, c.port) << c.input;
        EXPECT_EQ(got->tls, c.tls) << c.input;
        EXPECT_EQ(got->text, c.text) << c.input;
    }

    const std::pair<std::string_view, std::string_view> rejected[] = {
        // Any other scheme keeps its old message, which names the scheme as written.
        {"STRATUM+TCP://pool:1", "zelvo-miner takes its work from a pool bridge (stratum+tcp://), not STRATUM+TCP://"},
        {"http://pool:1", "zelvo-miner takes its work from a pool bridge (stratum+tcp://), not http://"},
        {"://pool", "zelvo-miner takes its work from a pool bridge (stratum+tcp://), not ://"},
        {"a://b://c", "zelvo-miner takes its work from a pool bridge (stratum+tcp://), not a://"},
        // Addresses no connection could ever use.
        {"", "invalid pool address '': no host"},
        {":5555", "invalid pool address ':5555': no host"},
        {"127.0.0.1:port", "invalid pool address '127.0.0.1:port': invalid port value"},
        {"127.0.0.1:70000", "invalid pool address '127.0.0.1:70000': invalid port value"},
        {"127.0.0.1:0", "invalid pool address '127.0.0.1:0': invalid port value"},
        {"pool:", "invalid pool address 'pool:': invalid port value"},
        {"::1", "invalid pool address '::1': write an IPv6 address in brackets, as in [::1]:5555"},
        {"[::1", "invalid pool address '[::1': no ']' after the IPv6 address"},
        {"[::1]5555", "invalid pool address '[::1]5555': expected ':' and a port after ']'"},
        {"[pool.example]:1", "invalid pool address '[pool.example]:1': only an IPv6 address goes in brackets"},
    };
    for (const auto& [input, message] : rejected) {
        auto got = parse_pool_address(input);
        ASSERT_FALSE(got.ok()) << input;
        EXPECT_EQ(got.error().display(), message);
        // The diagnostic form is the same message inside double quotes.
        EXPECT_EQ(got.error().diagnostic(), std::string("\"").append(message).append("\""));
    }
}

TEST(Fingerprint, Table) {
    // Both strings spell the same 32 bytes, one in lower case, the other in upper case.
    const std::string plain = "2c1724b8e4c95b596f4e35c1d4e911e35962b5cc211c5d5a57980b83a5012f76";
    const std::string colons =
        "2C:17:24:B8:E4:C9:5B:59:6F:4E:35:C1:D4:E9:11:E3:59:62:B5:CC:21:1C:5D:5A:57:98:0B:83:A5:01:2F:76";
    for (const auto& text : {plain, colons}) {
        auto got = parse_fingerprint(text);
        ASSERT_TRUE(got.ok()) << text;
        // The first and last bytes show that the order of the text is kept: pair 2c at index 0,
        // pair 76 at index 31.
        EXPECT_EQ((*got)[0], 0x2c);
        EXPECT_EQ((*got)[31], 0x76);
        // The output has one form, upper case with colons, whichever way the input was written.
        EXPECT_EQ(format_fingerprint(*got), colons);
    }
    // Three of these keep the length of a good fingerprint, so a length check alone would let them
    // pass: "zz" leaves 64 characters, and the dash and the misplaced colon leave 95, which is 32
    // pairs and 31 separators.
    const std::string rejected[] = {
        "",
        plain.substr(2),                       // 31 bytes
        plain + "00",                          // 33 bytes
        "zz" + plain.substr(2),                // not hexadecimal
        colons.substr(0, 2) + "-" + colons.substr(3),  // another separator
        "2:C" + colons.substr(3),              // a colon inside a pair
        "SHA256 Fingerprint=" + colons,        // the label openssl prints before it
    };
    for (const auto& text : rejected) {
        auto got = parse_fingerprint(text);
        ASSERT_FALSE(got.ok()) << text;
        // The message repeats the input as it was written.
        EXPECT_EQ(got.error().display(),
                  "expected a SHA-256 fingerprint, 64 hexadecimal digits, plain or in pairs separated by colons, not '" +
                      text + "'");
    }
}

// The text holds no unit, so the caller adds it. Whole seconds have no decimals, and fractions
// drop their trailing zeros: 300 ms give 0.3, not 0.300.
TEST(SecondsText, WholeAndFractional) {
    using namespace std::chrono_literals;
    EXPECT_EQ(seconds_text(120s), "120");
    EXPECT_EQ(seconds_text(0s), "0");
    EXPECT_EQ(seconds_text(300ms), "0.3");
    EXPECT_EQ(seconds_text(1250ms), "1.25");
}

}  // namespace
}  // namespace zelvo::net
