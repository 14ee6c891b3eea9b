/*
 * Shows how far a worker has got, as a bar redrawn in place on a terminal or as log lines
 * elsewhere. start sets the label, total and starting time that draw reads, so it comes before
 * update and finish, which both go through draw. One view can show several workers in turn,
 * because start also clears what draw remembers of the last one.
 */
#include "bench/progress.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "miner/hashrate_reporter.hpp"

namespace zelvo::bench {
namespace {

constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kLabelWidth = 16;

// done / total in 0 .. scale, exact for any 64-bit figures.
std::uint64_t share(std::uint64_t done, std::uint64_t total, std::uint64_t scale) {
    // An empty range counts as complete, which also keeps the division below from dividing by
    // zero.
    if (total == 0 || done >= total) return scale;
    // The product can exceed 64 bits, hence the wider type. The division rounds down, so 100%
    // appears only once done reaches total.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(done) * scale / total);
}

}  // namespace

std::string progress_bar(const std::string& label, std::uint64_t done, std::uint64_t total, double rate) {
    // share never exceeds its scale, so the subtraction for the dashes below cannot wrap.
    const std::size_t filled = static_cast<std::size_t>(share(done, total, kBarWidth));
    return fmt::format("{:<{}} [{}{}] {:>3}%  {}/{}  {}", label, kLabelWidth, std::string(filled, '#'),
                       std::string(kBarWidth - filled, '-'), share(done, total, 100), done, total,
                       miner::format_rate(rate));
}

void ProgressView::start(const std::string& label, std::uint64_t total,
                         std::chrono::steady_clock::time_point began) {
    label_ = label;
    total_ = total;
    started_ = began;
    drawn_.clear();
    tenths_ = 0;
    if (!terminal_) log::get(log::targets::bench).info("{}: hashing {} nonces", label_, total_);
    draw(0);
}

void ProgressView::update(std::uint64_t done) { draw(done); }

void ProgressView::finish(std::uint64_t done) {
    draw(done);
    if (terminal_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

void ProgressView::draw(std::uint64_t done) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    if (!terminal_) {
        const std::uint64_t tenths = share(done, total_, 10);
        // Progress that skips tenths between two polls gives one line: going from 18% to 43% logs
        // 40% only.
        if (tenths > tenths_) {
            tenths_ = tenths;
            log::get(log::targets::bench).info("{}: {}% ({} of {} nonces, {})", label_, tenths * 10, done, total_,
                                               miner::format_rate(rate));
        }
        return;
    }
    std::string bar = progress_bar(label_, done, total_, rate);
    if (bar == drawn_) return;
    // Spaces over what is left of a longer bar (the rate's text can shrink).
    const std::size_t clear = drawn_.size() > bar.size() ? drawn_.size() - bar.size() : 0;
    std::fputs(("\r" + bar + std::string(clear, ' ')).c_str(), out_);
    // The bar ends without a line break, so a buffered stream might otherwise hold it back.
    std::fflush(out_);
    drawn_ = std::move(bar);
}

}  // namespace zelvo::bench
