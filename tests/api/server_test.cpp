// The API's HTTP server on 127.0.0.1 with a real client: what goes over the wire
// (HEAD without a body, a refused request with a body, keep-alive), and the words
// for an address that cannot be used.
#include "api/http_server.hpp"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/listen_address.hpp"

namespace zelvo::api {
namespace {

using ::testing::HasSubstr;

std::unique_ptr<HttpServer> serve(std::shared_ptr<status::StatusStore> store, std::uint16_t port = 0,
                                  std::optional<std::string> token = std::nullopt) {
    auto server = HttpServer::start(ServerSettings{"127.0.0.1", port, RouteSettings{std::move(token)}}, store);
    EXPECT_TRUE(server.ok()) << server.error().display();
    return server ? std::move(server).value() : nullptr;
}

TEST(HttpServer, AnswersOverTheWire) {
    auto store = std::make_shared<status::StatusStore>("0.1.0", "127.0.0.1:5555");
    auto server = serve(store, 0, "tok");
    ASSERT_TRUE(server);
    ASSERT_NE(server->port(), 0);

    httplib::Client client("127.0.0.1", server->port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    client.set_keep_alive(true);

    auto unauthorized = client.Get("/api/v1/summary");
    ASSERT_TRUE(unauthorized);
    EXPECT_EQ(unauthorized->status, 401);
    EXPECT_EQ(unauthorized->get_header_value("WWW-Authenticate"), "Bearer realm=\"zelvo_miner\"");

    const httplib::Headers bearer{{"Authorization", "Bearer tok"}};
    auto summary = client.Get("/api/v1/summary", bearer);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status, 200);
    EXPECT_EQ(summary->get_header_value("Content-Type"), "application/json");
    EXPECT_THAT(summary->body, HasSubstr(R"("version":"0.1.0")"));

    auto head = client.Head("/metrics", bearer);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    EXPECT_GT(std::stoul(head->get_header_value("Content-Length")), 0u) << "the length of the GET answer";

    // A refused request with a body ends its connection; the client's next one
    // gets a new connection and a clean answer.
    auto post = client.Post("/api/v1/summary", bearer, std::string(100'000, 'x'), "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
    auto after = client.Get("/api/v1/health", bearer);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 503);
    EXPECT_EQ(after->body, R"({"status":"unavailable","reason":"not connected to the pool"})");
}

TEST(HttpServer, AnAddressThatCannotBeUsedSaysWhy) {
    auto store = std::make_shared<status::StatusStore>("0.1.0", "127.0.0.1:5555");
    auto first = serve(store);
    ASSERT_TRUE(first);
    auto taken = HttpServer::start(ServerSettings{"127.0.0.1", first->port(), {}}, store);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().display(),
              "cannot serve the API on 127.0.0.1:" + std::to_string(first->port()) + ": Address already in use");

    // TEST-NET-1: an address of no computer here.
    auto foreign = HttpServer::start(ServerSettings{"192.0.2.1", 4067, {}}, store);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().display(), "cannot serve the API on 192.0.2.1:4067: Cannot assign requested address");
}

TEST(ListenAddress, Loopback) {
    for (const char* host : {"localhost", "127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(is_loopback(host)) << host;
    }
    for (const char* host : {"0.0.0.0", "::", "192.168.1.20", "10.0.0.1", "rig.example", "::ffff:10.0.0.1"}) {
        EXPECT_FALSE(is_loopback(host)) << host;
    }
}

}  // namespace
}  // namespace zelvo::api
