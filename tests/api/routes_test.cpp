// Who may ask what: the bearer-token check, and the answer to every method and
// path, with and without a token.
#include "api/routes.hpp"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "api/auth.hpp"

namespace zelvo::api {
namespace {

using namespace std::chrono_literals;

// The token the server is set up with, the Authorization value a client sends, and the verdict on
// the pair. The views own nothing; they point at literals and kToken, which live as long as the
// program.
struct AccessCase {
    const char* name;
    // No value means that the API asks for no token, and then any header is granted, even a wrong
    // one.
    std::optional<std::string_view> token;
    std::optional<std::string_view> header;
    Access access;
};

void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }

class AccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessTest, Check) { EXPECT_EQ(check_access(GetParam().token, GetParam().header), GetParam().access); }

// Mixes upper case, lower case and digits so that the table can show that the token is compared
// with its case, unlike the scheme's name.
constexpr std::string_view kToken = "s3cret-T0ken";

// Missing means that no bearer token could be read: no header, another scheme, or nothing after
// "Bearer". Denied means that one was read and differs. At least one blank must part scheme and
// token, and blanks around either are dropped, but a blank inside belongs to the token, so
// "two_tokens" is compared as one longer string and denied.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessTest,
    ::testing::Values(AccessCase{"no_token_no_header", std::nullopt, std::nullopt, Access::Granted},
                      AccessCase{"no_token_any_header", std::nullopt, "Bearer whatever", Access::Granted},
                      AccessCase{"missing", kToken, std::nullopt, Access::Missing},
                      AccessCase{"other_scheme", kToken, "Basic czNjcmV0", Access::Missing},
                      AccessCase{"scheme_without_token", kToken, "Bearer", Access::Missing},
                      AccessCase{"scheme_and_blank", kToken, "Bearer   ", Access::Missing},
                      AccessCase{"scheme_glued_to_token", kToken, "Bearers3cret-T0ken", Access::Missing},
                      AccessCase{"right", kToken, "Bearer s3cret-T0ken", Access::Granted},
                      AccessCase{"scheme_in_any_case_and_spaces", kToken, "  bEARER   s3cret-T0ken  ",
                                 Access::Granted},
                      AccessCase{"prefix_of_token", kToken, "Bearer s3cret-T0ke", Access::Denied},
                      AccessCase{"token_and_more", kToken, "Bearer s3cret-T0kens3cret-T0ken", Access::Denied},
                      AccessCase{"other_case", kToken, "Bearer S3CRET-t0KEN", Access::Denied},
                      AccessCase{"two_tokens", kToken, "Bearer s3cret-T0ken s3cret-T0ken", Access::Denied}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths must count on their own. A comparison that wraps around the shorter string would find
// all six bytes of "abcabc" equal to "abc", and one that stops at the shorter end would accept
// "ab".
TEST(SameSecret, EqualOnlyWhenEveryByteAndTheLengthAgree) {
    EXPECT_TRUE(same_secret("abc", "abc"));
    EXPECT_FALSE(same_secret("abc", "abd"));
    EXPECT_FALSE(same_secret("abc", "abcabc")) << "a repetition reads the same bytes";
    EXPECT_FALSE(same_secret("abc", "ab"));
    EXPECT_FALSE(same_secret("abc", ""));
    EXPECT_TRUE(same_secret("", ""));
    EXPECT_FALSE(same_secret("", "a"));
}

// One request against a fresh set of routes, with the parts of the answer that are fixed. The body
// is only checked for being there and for not holding the token.
struct RouteCase {
    const char* name;
    bool with_token;
    const char* method;
    const char* path;
    std::optional<std::string_view> authorization;
    int status;
    const char* content_type;
    std::optional<std::pair<std::string, std::string>> header;  // expected beyond Content-Type
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class RoutesTest : public ::testing::TestWithParam<RouteCase> {};

// Each case gets its own store that no miner has reported to, which is why the health case expects
// 503. Without with_token the settings keep their default token, and the cases rely on that
// leaving the API open.
TEST_P(RoutesTest, Answer) {
    const RouteCase& c = GetParam();
    auto store = std::make_shared<status::StatusStore>("0.1.0", "127.0.0.1:5555");
    RouteSettings settings;
    if (c.with_token) settings.token = std::string(kToken);
    const Routes routes(settings, store);
    const Response response = routes.handle(Request{c.method, c.path, c.authorization});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.content_type);
    // Holds for HEAD as well: the routes return the same kind of answer as for GET, body included.
    EXPECT_FALSE(response.body.empty());
    if (c.header) {
        // Compares the whole list, so an additional header fails the test too. The outer
        // parentheses keep the commas of the template arguments from splitting the macro's
        // arguments.
        EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{*c.header}));
    } else {
        EXPECT_TRUE(response.headers.empty());
    }
    EXPECT_EQ(response.body.find(kToken), std::string::npos) << "the token is never part of an answer";
}

const char* const kJson = "application/json";
const char* const kText = "text/plain; version=0.0.4; charset=utf-8";
// Goes with the 405 answers, also on paths that do not exist.
const std::pair<std::string, std::string> kAllow{"Allow", "GET, HEAD"};
// Goes with 401 only. A wrong token gets 403 and no challenge.
const std::pair<std::string, std::string> kChallenge{"WWW-Authenticate", "Bearer realm=\"zelvo_miner\""};

// The cases pin the order of the checks: token, then method, then path. POST /x gives 401 without
// the token, DELETE /nowhere gives 405 rather than 404, and only a GET or HEAD gets as far as the
// path. Paths must match exactly, so a trailing slash is a 404.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutesTest,
    ::testing::Values(
        RouteCase{"summary", false, "GET", "/api/v1/summary", std::nullopt, 200, kJson, std::nullopt},
        RouteCase{"metrics", false, "GET", "/metrics", std::nullopt, 200, kText, std::nullopt},
        RouteCase{"metrics_head", false, "HEAD", "/metrics", std::nullopt, 200, kText, std::nullopt},
        // Not connected yet: unhealthy.
        RouteCase{"health", false, "GET", "/api/v1/health", std::nullopt, 503, kJson, std::nullopt},
        RouteCase{"post", false, "POST", "/api/v1/summary", std::nullopt, 405, kJson, kAllow},
        RouteCase{"delete_anywhere", false, "DELETE", "/nowhere", std::nullopt, 405, kJson, kAllow},
        RouteCase{"options", false, "OPTIONS", "/metrics", std::nullopt, 405, kJson, kAllow},
        RouteCase{"unknown_path", false, "GET", "/nowhere", std::nullopt, 404, kJson, std::nullopt},
        RouteCase{"trailing_slash", false, "GET", "/api/v1/summary/", std::nullopt, 404, kJson, std::nullopt},
        RouteCase{"token_missing", true, "GET", "/api/v1/summary", std::nullopt, 401, kJson, kChallenge},
        RouteCase{"token_wrong", true, "GET", "/api/v1/summary", "Bearer guess", 403, kJson, std::nullopt},
        RouteCase{"token_right", true, "GET", "/api/v1/summary", "Bearer s3cret-T0ken", 200, kJson, std::nullopt},
        // The token comes first: nothing about the API shows without it.
        RouteCase{"token_missing_post", true, "POST", "/x", std::nullopt, 401, kJson, kChallenge},
        RouteCase{"token_right_post", true, "POST", "/metrics", "Bearer s3cret-T0ken", 405, kJson, kAllow},
        RouteCase{"token_right_unknown", true, "GET", "/x", "Bearer s3cret-T0ken", 404, kJson, std::nullopt},
        RouteCase{"history", false, "GET", "/api/v1/history", std::nullopt, 200, kJson, std::nullopt},
        RouteCase{"token_missing_history", true, "GET", "/api/v1/history", std::nullopt, 401, kJson, kChallenge},
        RouteCase{"token_right_history", true, "HEAD", "/api/v1/history", "Bearer s3cret-T0ken", 200, kJson,
                  std::nullopt},
        // Only reading the page goes without the token.
        RouteCase{"page_post", false, "POST", "/", std::nullopt, 405, kJson, kAllow},
        RouteCase{"token_missing_page_post", true, "POST", "/", std::nullopt, 401, kJson, kChallenge},
        RouteCase{"token_missing_other_file", true, "GET", "/index.html", std::nullopt, 401, kJson, kChallenge},
        RouteCase{"other_file", false, "GET", "/dashboard.json", std::nullopt, 404, kJson, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The page's three files, with or without a token and whatever Authorization the
// browser sends, each with the policy that keeps the page to its own files and the
// miner.
TEST(PageRoutes, ThePageLoadsWithoutTheToken) {
    struct File {
        const char* path;
        const char* content_type;
        // The first bytes of the file, enough to tell that the right one is served without tying
        // the test to its content.
        const char* begins;
    };
    const File files[] = {
        {"/", "text/html; charset=utf-8", "<!DOCTYPE html>"},
        {"/dashboard.css", "text/css; charset=utf-8", "/*"},
        {"/dashboard.js", "text/javascript; charset=utf-8", "//"},
    };
    // Shared by both sets of routes below; the page's answers do not depend on what it holds.
    auto store = std::make_shared<status::StatusStore>("0.1.0", "127.0.0.1:5555");
    for (const bool with_token : {false, true}) {
        // Made anew in each round, so the first round runs with no token set and the second with
        // kToken.
        RouteSettings settings;
        if (with_token) settings.token = std::string(kToken);
        const Routes routes(settings, store);
        for (const File& file : files) {
            for (const char* method : {"GET", "HEAD"}) {
                // Both elements spell out the optional type because a braced list in a range-for
                // needs a single type. "Bearer guess" would get 403 on an API path when a token is
                // set; here it must make no difference.
                for (const std::optional<std::string_view> authorization :
                     {std::optional<std::string_view>{}, std::optional<std::string_view>{"Bearer guess"}}) {
                    // Names the combination in a failure message, since 2 token settings, 3 files,
                    // 2 methods and 2 headers send 24 requests through the same checks.
                    SCOPED_TRACE(::testing::Message() << file.path << " " << method << " token " << with_token
                                                      << " authorization " << authorization.value_or("none"));
                    const Response response = routes.handle(Request{method, file.path, authorization});
                    EXPECT_EQ(response.status, 200);
                    EXPECT_EQ(response.content_type, file.content_type);
                    EXPECT_TRUE(response.body.starts_with(file.begins)) << response.body.substr(0, 40);
                    // Gives the first header of that name, or an empty string when there is none,
                    // so a missing header fails the checks below instead of needing one of its
                    // own.
                    const auto field = [&](std::string_view name) {
                        for (const auto& [key, value] : response.headers) {
                            if (key == name) return value;
                        }
                        return std::string();
                    };
                    // Only the start of the policy is fixed: nothing is allowed by default, and
                    // scripts come from the page's own origin. The directives after these two can
                    // change without breaking the test.
                    EXPECT_TRUE(field("Content-Security-Policy").starts_with("default-src 'none'; script-src 'self';"))
                        << field("Content-Security-Policy");
                    EXPECT_EQ(field("X-Content-Type-Options"), "nosniff");
                }
            }
        }
    }
}

}  // namespace
}  // namespace zelvo::api
