// zelvo_testbridge: a local pool bridge for the miner's demo and tests.
//
//   zelvo_testbridge --port 0 --difficulty 0.001 --seconds 30
//   zelvo_testbridge --port 3334 --tls-cert pool.pem --tls-key pool.key
//
// The first line on standard output names the address it listens on. SIGINT and
// SIGTERM (or the end of --seconds) print a summary of all shares and end it;
// SIGUSR1 makes it fall silent on every connection (a pool that hangs).
#include <csignal>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "bridge.hpp"
#include "common/text.hpp"
#include "stratum/job_params.hpp"

// Turns the command line into a BridgeOptions, binds a Bridge to it and runs the single event loop
// until a signal or the time limit ends it. Options are checked before anything touches the
// network, and binding comes before the "listening" line, so a reader of that line gets a port
// that is really held. The waits and the accept loop are only queued at first; they make progress
// inside io.run(). Exit codes are 2 for options that don't fit together, 1 when binding fails and
// 0 after a finished run.
int main(int argc, char** argv) {
    using zelvo::testbridge::BridgeOptions;
    BridgeOptions options;
    double seconds = 0;

    // CLI11 writes straight into the bound variables, so `options` and `seconds` must outlive the
    // parse. capture_default_str() copies the value held at that moment into the help text, which
    // keeps the help in step with the initialisers in BridgeOptions.
    CLI::App app{"A local Stratum pool bridge for zelvo_miner that checks every share"};
    app.add_option("--port", options.port, "Port on 127.0.0.1 (0: any free port)")->capture_default_str();
    // Has no range check here because bind() checks the difficulty; a value it refuses ends the
    // program with 1 instead of a usage error.
    app.add_option("--difficulty", options.difficulty, "Share difficulty")->capture_default_str();
    app.add_option("--job-interval", options.job_interval, "Seconds between jobs")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--kept-jobs", options.kept_jobs, "Jobs that still take shares")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    app.add_option("--extranonce", options.extranonce, "Extranonce (hexadecimal) sent after authorization");
    app.add_option("--nonce-size", options.nonce_size, "Nonce bytes left to the miner with --extranonce")
        ->capture_default_str()
        ->check(CLI::Range(0, 8));
    app.add_option("--rotate-extranonce-after", options.rotate_extranonce_after,
                   "Move to the next extranonce after N accepted shares per connection (0: never)")
        ->capture_default_str();
    app.add_flag("--refuse-authorization", options.refuse_authorization,
                 "Answer mining.authorize with error 24 (Unauthorized)");
    app.add_option("--close-after-shares", options.close_after_shares,
                   "Close each connection after N answered shares (0: never)")
        ->capture_default_str();
    app.add_option("--garbage-after-shares", options.garbage_after_shares,
                   "Send a line that is not JSON after N answered shares (0: never)")
        ->capture_default_str();
    app.add_option("--mute-after-shares", options.mute_after_shares,
                   "After N answered shares, answer nothing and send no job on that connection, "
                   "which stays open (0: never)")
        ->capture_default_str();
    app.add_flag("--mute-after-first-job", options.mute_after_first_job,
                 "Like --mute-after-shares, right after the first job");
    app.add_flag("--ignore-submits", options.ignore_submits, "Judge every share but never answer mining.submit");
    app.add_option("--answer-delay", options.answer_delay, "Hold every answer to mining.submit this many seconds")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--blackhole-after-first-job", options.blackhole_after_first_job,
                 "After the first job, read nothing and send nothing on that connection, which stays open "
                 "(a pool that stops reading)");
    app.add_option("--tls-cert", options.tls_cert, "Speak TLS with this certificate chain (PEM)");
    app.add_option("--tls-key", options.tls_key, "The key of --tls-cert (PEM)");
    app.add_option("--seconds", seconds, "End by itself after this many seconds (0: run until stopped)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.footer(
        "SIGUSR1 makes the bridge fall silent: from then on no connection, open or new, gets an answer "
        "or a job (they stay open).");
    // Returns from main on its own for --help and for parse errors, so the code below sees only
    // values that passed their checks.
    CLI11_PARSE(app, argc, argv);

    // True when exactly one of the two is given; both empty means plain TCP and passes.
    if (options.tls_cert.empty() != options.tls_key.empty()) {
        fmt::print(stderr, "--tls-cert and --tls-key go together\n");
        return 2;
    }
    // Sixteen digits are eight bytes, the full width of the 64-bit nonce the extranonce is part
    // of.
    if (options.extranonce) {
        const auto& text = *options.extranonce;
        if (text.size() > 16 || !zelvo::is_hex(text)) {
            fmt::print(stderr, "--extranonce must be 1 to 16 hexadecimal digits\n");
            return 2;
        }
    }

    asio::io_context io;
    zelvo::testbridge::Bridge bridge(io, options);
    auto port = bridge.bind();
    if (!port) {
        fmt::print(stderr, "zelvo_testbridge: {}\n", port.error().display());
        return 1;
    }
    // Prints the port bind() returned, since options.port may be 0, which leaves the choice to the
    // system.
    zelvo::testbridge::say(
        fmt::format("listening on 127.0.0.1:{}{}", *port, options.tls_cert.empty() ? "" : " (TLS)"));
    zelvo::testbridge::say(fmt::format("difficulty {}, a new job every {} s",
                                       zelvo::stratum::format_difficulty(options.difficulty), options.job_interval));

    // io.stop() is needed besides bridge.stop(): the pending SIGUSR1 wait, for one, would
    // otherwise keep io.run() from returning.
    auto finish = [&](const std::string& why) {
        zelvo::testbridge::say(why);
        bridge.stop();
        io.stop();
    };
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](std::error_code ec, int signal) {
        if (!ec) finish(signal == SIGINT ? "interrupted" : "terminated");
    });
    // Kept apart from the ending signals because this one must leave the loop running. The wait is
    // not renewed, so later SIGUSR1s are caught without further effect.
    asio::signal_set silence(io, SIGUSR1);
    silence.async_wait([&](std::error_code ec, int) {
        if (!ec) bridge.fall_silent();
    });
    // Declared outside the `if` because destroying the timer would cancel its wait. With 0 seconds
    // no wait is started. The cast goes through a double duration to keep fractions, so 2.5 means
    // two and a half seconds.
    asio::steady_timer deadline(io);
    if (seconds > 0) {
        deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds)));
        deadline.async_wait([&](std::error_code ec) {
            if (!ec) finish("time is up");
        });
    }

    asio::co_spawn(io, bridge.serve(), asio::detached);
    io.run();
    // The loop has returned by now, so no handler can change the totals while they are summed up.
    zelvo::testbridge::say(bridge.totals().summary());
    return 0;
}
