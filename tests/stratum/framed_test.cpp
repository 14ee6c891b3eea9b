// The framed reader and writer over a real TCP connection on 127.0.0.1.
#include "stratum/framed.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "accepted_line.hpp"

namespace zelvo::stratum {
namespace {

using asio::ip::tcp;

// ASSERT for coroutine bodies, which must leave with co_return.
#define CO_ASSERT(condition)                          \
    if (!(condition)) {                               \
        ADD_FAILURE() << "failed: " #condition;       \
        co_return;                                    \
    }

// A connected pair: `ours` for the framed halves, `peer` plays the pool bridge.
class FramedTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so the client side has to ask the acceptor for its
    // endpoint. The acceptor already listens once built, so the blocking connect completes from
    // its backlog and one thread can do both ends in this order.
    FramedTest() {
        tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        ours_.connect(acceptor.local_endpoint());
        peer_ = acceptor.accept();
    }

    // Runs `body` to its end, bounded in time.
    template <class Body>
    void run(Body body) {
        // Tells a body that reached its end from one still suspended when the time ran out. A
        // CO_ASSERT inside the body also counts as finished, since it records its own failure and
        // returns normally.
        bool finished = false;
        std::exception_ptr failure;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                co_await body();
                finished = true;
            },
            [&](std::exception_ptr e) {
                // Runs on a normal end too, then with a null pointer. The stop() ends run_for() at
                // once even while a second coroutine, such as a peer still writing, has work
                // pending.
                failure = e;
                io_.stop();
            });
        io_.run_for(std::chrono::seconds(20));
        // Rethrown on the test's own thread, where gtest reports it as a failure of this test. A
        // std::get on the wrong alternative inside a body ends up here.
        if (failure) std::rethrow_exception(failure);
        EXPECT_TRUE(finished) << "timed out";
    }

    // Reads from `reader` until the end of the stream (or 10 items).
    static asio::awaitable<std::vector<std::optional<DecodedLine>>> read_all(FramedReader& reader, int extra_ends = 1) {
        // With the default of one extra end, two lines followed by a close give four items: line,
        // line, nullopt, nullopt. The cap of 10 stops a reader that never reports the end from
        // looping forever.
        std::vector<std::optional<DecodedLine>> items;
        int ends = 0;
        while (items.size() < 10) {
            auto item = co_await reader.next();
            // The first end brings the counter to 1, which is not above extra_ends, so it is
            // stored like any other item and reading goes on. The second end brings it to 2 and
            // leaves the loop.
            if (!item && ++ends > extra_ends) {
                items.push_back(std::nullopt);
                break;
            }
            items.push_back(std::move(item));
        }
        co_return items;
    }

    // Blocks the calling thread, so call it only once our side has shut down or closed; otherwise
    // it waits forever. A reset in place of an orderly end fails the eof check.
    std::string peer_read_to_end() {
        std::string received;
        std::error_code ec;
        asio::read(peer_, asio::dynamic_buffer(received), ec);
        EXPECT_EQ(ec, asio::error::eof);
        return received;
    }

    // Declared before the sockets because they are built on it and must be destroyed before it.
    asio::io_context io_;
    tcp::socket ours_{io_};
    tcp::socket peer_{io_};
};

// False for the end of the stream, for an error item and for any other line, so one check covers
// all three.
bool is_accepted(const std::optional<DecodedLine>& item) {
    return item && item->ok() && item->value() == accepted_line();
}

TEST_F(FramedTest, TwoLinesInOneReadComeOutWithoutAnotherRead) {
    // One line ends in a bare newline and the other in CR LF; both endings must be stripped for
    // the comparison to hold.
    asio::write(peer_, asio::buffer(kAccepted + "\n" + kAccepted + "\r\n"));
    auto framed = split_framed(std::move(ours_));
    // The peer stays open and silent: a further read would never complete.
    run([&]() -> asio::awaitable<void> {
        EXPECT_TRUE(is_accepted(co_await framed.reader.next()));
        EXPECT_TRUE(is_accepted(co_await framed.reader.next()));
    });
}

TEST_F(FramedTest, LastLineWithoutNewlineIsReadAtClose) {
    asio::write(peer_, asio::buffer(kAccepted + "\r\n" + kAccepted));
    // Closes only the sending direction, so the reader gets the bytes already written and then a
    // clean end.
    peer_.shutdown(tcp::socket::shutdown_send);
    auto framed = split_framed(std::move(ours_));
    run([&]() -> asio::awaitable<void> {
        auto items = co_await read_all(framed.reader);
        CO_ASSERT(items.size() == 4u);
        EXPECT_TRUE(is_accepted(items[0]));
        EXPECT_TRUE(is_accepted(items[1]));
        EXPECT_FALSE(items[2]);
        EXPECT_FALSE(items[3]) << "the end is reported again";
    });
}

TEST_F(FramedTest, LineOfSeveralMegabytes) {
    // 5 << 20 is 5,242,880 characters. The test relies on this staying under kMaxLineLength, since
    // a longer line would come back as an error.
    const std::string job_id(5 << 20, 'j');
    const std::string big = R"({"method":"mining.notify","params":[")" + job_id + R"(",[1,2,3,4],5]})" + "\n";
    auto framed = split_framed(std::move(ours_));
    run([&]() -> asio::awaitable<void> {
        // The bridge writes while the miner reads.
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                // The joined string is a temporary, but it lives until the whole co_await
                // expression is done, so the buffer stays valid during the write.
                co_await asio::async_write(peer_, asio::buffer(big + kAccepted + "\n"), asio::use_awaitable);
                peer_.shutdown(tcp::socket::shutdown_send);
            },
            asio::detached);
        auto first = co_await framed.reader.next();
        CO_ASSERT(first && first->ok());
        const auto* command = first->value().command();
        CO_ASSERT(command);
        const auto& notify = std::get<StratumCommand::MiningNotify>(command->value);
        EXPECT_EQ(std::get<MiningNotifyShort>(notify.params).job_id, job_id);
        EXPECT_TRUE(is_accepted(co_await framed.reader.next()));
        EXPECT_FALSE(co_await framed.reader.next());
    });
}

// A bridge that never ends its line cannot make the miner buffer without bound.
TEST_F(FramedTest, EndlessLineEndsTheStream) {
    // Passes the limit by 64 KiB and holds no newline, so the reader has to give up on length
    // alone.
    const std::string endless(kMaxLineLength + 65536, 'x');
    auto framed = split_framed(std::move(ours_));
    run([&]() -> asio::awaitable<void> {
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                // The reader gives up before it has taken all bytes, so this write may fail or
                // never complete. as_tuple hands over such a failure as a value in place of an
                // exception.
                co_await asio::async_write(peer_, asio::buffer(endless),
                                           asio::experimental::as_tuple(asio::use_awaitable));
            },
            asio::detached);
        auto first = co_await framed.reader.next();
        CO_ASSERT(first && !first->ok());
        EXPECT_EQ(first->error().kind(), StratumCodecError::Kind::LineSplitError);
        EXPECT_FALSE(co_await framed.reader.next());
    });
}

TEST_F(FramedTest, AfterADecodeErrorTheStreamEnds) {
    // The lone newline is an empty line, which the JSON parser rejects at column 0.
    asio::write(peer_, asio::buffer("\n" + kAccepted + "\n"));
    auto framed = split_framed(std::move(ours_));
    run([&]() -> asio::awaitable<void> {
        auto first = co_await framed.reader.next();
        CO_ASSERT(first && !first->ok());
        EXPECT_EQ(first->error().text(), "EOF while parsing a value at line 1 column 0: ");
        // The good line behind the bad one is not handed out.
        EXPECT_FALSE(co_await framed.reader.next());
        EXPECT_FALSE(co_await framed.reader.next());
    });
}

TEST_F(FramedTest, ResetConnectionIsAnIoErrorOnBothHalves) {
    // A linger time of zero must be set before the close, which would otherwise end the connection
    // with an ordinary FIN and look like a clean end to the reader.
    peer_.set_option(asio::socket_base::linger(true, 0));
    peer_.close();  // sends a reset
    auto framed = split_framed(std::move(ours_));
    run([&]() -> asio::awaitable<void> {
        auto first = co_await framed.reader.next();
        CO_ASSERT(first && !first->ok());
        EXPECT_EQ(first->error().kind(), StratumCodecError::Kind::Io);
        EXPECT_FALSE(co_await framed.reader.next());

        // The line fits the writer's buffer, so send() does not touch the dead socket; the error
        // shows at the first flush.
        EXPECT_TRUE(co_await framed.writer.send(accepted_line())) << "only buffered";
        auto flushed = co_await framed.writer.flush();
        CO_ASSERT(!flushed);
        EXPECT_EQ(flushed.error().kind(), StratumCodecError::Kind::Io);
    });
}

TEST_F(FramedTest, WriterBuffersUpTo8KiBAndFlushesOnRequest) {
    std::vector<StratumLine> lines;
    std::vector<std::size_t> lengths;
    std::string expected;
    for (std::uint32_t i = 0; i < 100; ++i) {
        lines.push_back(make_command_line(
            i, StratumCommand::MiningSubmit{MiningSubmitShort{std::string(150, 'a'), std::to_string(i), "00000000000000ff"}}));
        expected += *write_line(lines.back()) + "\n";
        lengths.push_back(expected.size());
    }
    auto framed = split_framed(std::move(ours_));
    std::size_t sent_before_flush = 0;
    run([&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await framed.writer.send(lines[0]));
        EXPECT_EQ(framed.writer.buffered(), lengths[0]) << "nothing is written before it is needed";
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_TRUE(co_await framed.writer.send(lines[i]));
            EXPECT_LE(framed.writer.buffered(), kFrameBufferSize);
        }
        // What was handed to send() less what is still held is what already went to the socket. It
        // must be taken before close(), which empties the buffer.
        sent_before_flush = expected.size() - framed.writer.buffered();
        EXPECT_TRUE(co_await framed.writer.close());
        EXPECT_EQ(framed.writer.buffered(), 0u);
    });
    EXPECT_GE(sent_before_flush, expected.size() - kFrameBufferSize);
    EXPECT_EQ(peer_read_to_end(), expected);
}

TEST_F(FramedTest, DroppingBothHalvesClosesTheConnection) {
    {
        auto framed = split_framed(std::move(ours_));
        // Moving the halves into separate locals makes them die one after the other. The
        // connection has to survive the first and close with the second.
        auto reader = std::move(framed.reader);
        auto writer = std::move(framed.writer);
    }
    EXPECT_EQ(peer_read_to_end(), "");
}

}  // namespace
}  // namespace zelvo::stratum
