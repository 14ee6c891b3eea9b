// Shared pieces of the miner tests: jobs with easy targets, a share channel
// drained on its own io_context thread, and a log capture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "work/block.hpp"
#include "work/channel.hpp"

namespace zelvo::test {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// The timestamp is fixed, so the same arguments give the same job. `seed` scales the four hash
// words and so tells jobs apart: seed 2 gives 0x2222, 0x4444, 0x6666 and 0x8888.
inline work::MiningJob make_job(std::string job_id, pow::Uint256 target, std::uint64_t mask = kAllOnes,
                                std::uint64_t fixed = 0, std::uint64_t seed = 1) {
    work::MiningJob job;
    job.job_id = std::move(job_id);
    job.pre_pow_hash = {0x1111 * seed, 0x2222 * seed, 0x3333 * seed, 0x4444 * seed};
    job.timestamp = 1700000000000;
    job.target = target;
    job.nonce_mask = mask;
    job.nonce_fixed = fixed;
    return job;
}

// The largest 256-bit number: no hash can lie above it.
inline pow::Uint256 easiest_target() { return pow::Uint256{{kAllOnes, kAllOnes, kAllOnes, kAllOnes}}; }

inline work::Block make_block(const work::MiningJob& job) {
    auto block = work::Block::create(job);
    if (!block) throw std::runtime_error(block.error().display());
    return std::move(block).value();
}

// Polls `done` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the clock, so even a limit of zero gets one try.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A share channel whose receiver runs on its own io_context thread and keeps
// every share in arrival order.
class ShareCollector {
public:
    explicit ShareCollector(std::size_t capacity = 1) {
        auto [tx, rx] = work::make_channel<work::FoundShare>(io_.get_executor(), capacity);
        sender_ = std::move(tx);
        receiver_ = std::move(rx);
        // Spawned before the thread starts: run() returns at once when the context has no work.
        asio::co_spawn(io_, drain(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ShareCollector() {
        // Must come before join(): the thread leaves run() only after drain() has ended, and
        // without shares drain() waits in receive().
        close();
        thread_.join();
    }

    work::ShareSender sender() const { return sender_; }
    // Drops the collector's own sending end (the channel ends with the last one).
    void release_sender() { sender_ = work::ShareSender(); }
    // The session's side going away: senders fail from now on.
    void close() {
        // drain() uses the receiver on the io_context thread, so the call is posted there instead
        // of being made from the caller's thread. If run() has already returned, the posted call
        // is not run and close() has no effect.
        asio::post(io_, [this] { receiver_.close(); });
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        // Shares that came before the call count too, and more than `count` is enough; false means
        // the limit passed.
        return cv_.wait_for(lock, limit, [&] { return shares_.size() >= count; });
    }
    std::vector<work::FoundShare> shares() const {
        std::lock_guard lock(mutex_);
        return shares_;
    }

private:
    asio::awaitable<void> drain() {
        // Ends on an empty result, when the channel has ended or was closed. The lock lives inside
        // the loop body and is released before the next co_await, so the suspended coroutine
        // doesn't hold it.
        while (auto share = co_await receiver_.receive()) {
            std::lock_guard lock(mutex_);
            shares_.push_back(std::move(*share));
            cv_.notify_all();
        }
    }

    // Declared first, so destroyed last: the channel was made with its executor.
    asio::io_context io_;
    work::ShareSender sender_;
    work::ShareReceiver receiver_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<work::FoundShare> shares_;
};

// Captures every log line of the process while alive.
class LogCapture {
public:
    // Takes over the output for the whole process. The destructor passes nullptr, not the earlier
    // stream, so captures can't be nested.
    LogCapture() { log::set_output_for_testing(&stream_); }
    ~LogCapture() { log::set_output_for_testing(nullptr); }

    std::string text() const { return buffer_.text(); }

    // Lines with this level ("INFO", "WARN", "ERROR"), target and exact message.
    std::size_t count(std::string_view level, std::string_view target, std::string_view message) const {
        // The level is padded to five characters, so WARN is followed by two spaces. The closing
        // newline makes the match exact at its end: a longer message with the same beginning
        // doesn't count.
        const std::string needle = fmt::format("{:<5} {}] {}\n", level, target, message);
        const std::string all = text();
        std::size_t n = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }
    bool has(std::string_view level, std::string_view target, std::string_view message) const {
        return count(level, target, message) > 0;
    }
    bool contains(std::string_view fragment) const { return text().find(fragment) != std::string::npos; }
    bool wait_for(std::string_view level, std::string_view target, std::string_view message,
                  std::chrono::milliseconds limit = 10s) const {
        return eventually([&] { return has(level, target, message); }, limit);
    }

private:
    // Sets up no put area, so characters arrive through overflow() or xsputn() and are stored
    // under the lock. A test can therefore read the text while other threads log.
    class LockedBuffer final : public std::streambuf {
    public:
        std::string text() const {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) {
                std::lock_guard lock(mutex_);
                text_.push_back(static_cast<char>(c));
            }
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
            return n;
        }

    private:
        mutable std::mutex mutex_;
        std::string text_;
    };

    // Declared before stream_, which takes its address and has to be destroyed first.
    LockedBuffer buffer_;
    std::ostream stream_{&buffer_};
};

}  // namespace zelvo::test
