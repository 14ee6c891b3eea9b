#include "net/tls/schannel_stream.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "logging/log.hpp"
#include "net/tcp_stream.hpp"
#include "net/tls/schannel_certificate.hpp"
#include "net/tls/schannel_errors.hpp"

namespace zelvo::net::schannel {

namespace {

// Makes awaited operations return their error as a value instead of throwing it.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Drops all but the last `keep` bytes.
void keep_tail(std::vector<char>& bytes, std::size_t keep) {
    // With 10 bytes and keep 3 the first 7 go; keep 0 empties the vector. The min keeps the
    // iterator inside the vector when keep exceeds its size.
    bytes.erase(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(std::min(keep, bytes.size())));
}

}  // namespace

// A factory, because a constructor could not return the failure of query_sizes, and write_some
// needs the sizes to lay out its first record. On failure the stream is destroyed, which closes
// the socket.
Result<std::unique_ptr<SchannelStream>> SchannelStream::open(asio::ip::tcp::socket socket, Credentials credentials,
                                                              Context context, std::wstring target,
                                                              std::vector<char> received, Fingerprint accepted,
                                                              std::string pool) {
    std::unique_ptr<SchannelStream> stream(new SchannelStream(std::move(socket), std::move(credentials),
                                                              std::move(context), std::move(target),
                                                              std::move(received), accepted, std::move(pool)));
    if (const std::error_code ec = stream->query_sizes()) return Error::msg(ec.message());
    return stream;
}

// gate_ takes its executor from the member socket_, as the parameter has been moved from by then;
// this relies on socket_ being declared before gate_.
SchannelStream::SchannelStream(asio::ip::tcp::socket socket, Credentials credentials, Context context,
                               std::wstring target, std::vector<char> received, Fingerprint accepted,
                               std::string pool)
    : socket_(std::move(socket)),
      credentials_(std::move(credentials)),
      context_(std::move(context)),
      target_(std::move(target)),
      accepted_(accepted),
      pool_(std::move(pool)),
      received_(std::move(received)),
      gate_(socket_.get_executor(), asio::steady_timer::time_point::max()) {}

std::error_code SchannelStream::query_sizes() {
    const SECURITY_STATUS status = ::QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return status_error(status);
    return {};
}

// Loops until there is plaintext, an end or an error to return. The order of the checks matters:
// plaintext already decrypted is handed out before read_end_ is reported, but nothing is handed
// out after close().
asio::awaitable<IoResult> SchannelStream::read_some(asio::mutable_buffer buffer, asio::cancellation_slot cancel) {
    for (;;) {
        if (closed_) co_return IoResult{asio::error::operation_aborted, 0};
        if (plain_read_ < plain_.size()) {
            // A record of 500 bytes read with a 200-byte buffer comes out as 200, 200 and 100 over
            // three calls.
            const std::size_t n = std::min(buffer.size(), plain_.size() - plain_read_);
            std::memcpy(buffer.data(), plain_.data() + plain_read_, n);
            plain_read_ += n;
            co_return IoResult{{}, n};
        }
        if (read_end_) co_return IoResult{read_end_, 0};
        if (buffer.size() == 0) co_return IoResult{};

        Step step;
        if (handshaking_) {
            step = co_await continue_handshake();
        } else {
            step = decrypt();
        }
        if (step.error) {
            // Kept, so that every later read reports the same end; the next pass of the loop
            // returns it.
            read_end_ = step.error;
            if (handshaking_) {
                // The error alone would not say that it was no ordinary record.
                log::get(log::targets::net)
                    .warn("A TLS handshake that {} started on the open connection failed: {}", pool_,
                          step.error.message());
                // Writes held for the handshake would wait for ever.
                handshaking_ = false;
                // Set before the waiting writers run again, so that they find the error once
                // through the gate and do not encrypt on a context whose handshake failed.
                write_end_ = step.error;
                gate_.cancel();
            }
            continue;
        }
        // Progress need not mean plaintext: a record may be empty or a handshake message. The loop
        // then looks again at what is left before it waits for the socket.
        if (step.progress) continue;

        // New bytes are appended behind an incomplete record, and the second resize cuts the
        // vector back to what really arrived, also after an error, when n may be 0.
        const std::size_t had = received_.size();
        received_.resize(had + kReceiveChunk);
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(received_.data() + had, kReceiveChunk),
                                                        asio::bind_cancellation_slot(cancel, kAsTuple));
        received_.resize(had + n);
        if (closed_) co_return IoResult{asio::error::operation_aborted, 0};
        // A pool that closes without close_notify ends the stream as one that sends
        // it: the line reader above notices a line cut short.
        if (ec == asio::error::eof) read_end_ = ec;
        // Apart from eof, a socket error is not stored in read_end_. After a cancelled read the
        // partial record stays in received_ and the next call carries on from there.
        if (ec) co_return IoResult{ec, 0};
    }
}

// Takes at most one record from the front of received_. It runs only when plain_ has been read to
// its end, since it overwrites it.
SchannelStream::Step SchannelStream::decrypt() {
    if (received_.empty()) return {};
    SecBuffer buffers[4] = {};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].pvBuffer = received_.data();
    buffers[0].cbBuffer = static_cast<unsigned long>(received_.size());
    // DecryptMessage needs spare buffers to describe its results: it decrypts in place and changes
    // the types to show where header, data, trailer and surplus lie.
    for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};

    const SECURITY_STATUS status = ::DecryptMessage(context_.get(), &description, 0, nullptr);
    // The bytes stay in received_, and the call is repeated over all of them once more have
    // arrived.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return {};
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
        return {status_error(status), false};

    // The plaintext and what follows the record point into received_: the plaintext
    // is copied out before the rest moves to the front.
    const SecBuffer* data = nullptr;
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA) data = &buffer;
        if (buffer.BufferType == SECBUFFER_EXTRA) extra = &buffer;
    }
    plain_read_ = 0;
    plain_.clear();
    if (data != nullptr && data->cbBuffer > 0) {
        const char* bytes = static_cast<const char*>(data->pvBuffer);
        plain_.assign(bytes, bytes + data->cbBuffer);
    }
    // If 100 bytes were received and the record took 70, the extra buffer counts 30 and the last
    // 30 stay. No extra buffer means that everything was used.
    keep_tail(received_, extra != nullptr ? extra->cbBuffer : 0);

    if (status == SEC_I_CONTEXT_EXPIRED) {
        // The peer's close_notify: the end of the stream, as for plain TCP.
        received_.clear();
        // read_some looks at the error before the progress flag, and still delivers plaintext
        // copied above before it reports eof.
        return {asio::error::eof, true};
    }
    if (status == SEC_I_RENEGOTIATE) {
        // A handshake message (a TLS 1.3 session ticket or key update, or a TLS 1.2
        // renegotiation): what follows goes to the handshake until it is done.
        handshaking_ = true;
        handshake_started_ = false;
        full_handshake_ = false;
    }
    return {{}, true};
}

// Runs one handshake step and returns to read_some, which calls again while handshaking_ is set.
// It returns without progress when the next message is not complete.
asio::awaitable<SchannelStream::Step> SchannelStream::continue_handshake() {
    // The first step runs even without a message: a TLS 1.2 pool's request to
    // renegotiate may have been taken whole by DecryptMessage, and the step then
    // makes our hello.
    if (received_.empty() && handshake_started_) co_return Step{};
    handshake_started_ = true;
    HandshakeStep step = handshake_step(credentials_, context_, target_, std::span<char>(received_));
    if (step.status == SEC_E_INCOMPLETE_MESSAGE) co_return Step{};
    if (step.status == SEC_I_INCOMPLETE_CREDENTIALS)
        co_return Step{stream_error(StreamError::certificate_requested), false};
    // An alert on failure goes out too, as far as it can.
    if (!step.output.empty()) {
        const std::span<const char> output(step.output);
        const std::error_code sent = co_await send(output);
        if (closed_) co_return Step{asio::error::operation_aborted, false};
        // If the step itself failed, its status is the better explanation, so a send error counts
        // only when the step had succeeded.
        if (sent && step.status >= 0) co_return Step{sent, false};
    }
    if (step.status != SEC_E_OK && step.status != SEC_I_CONTINUE_NEEDED) co_return Step{status_error(step.status), false};
    // Only now may the front of received_ go: the step was given a view of it, and the unread
    // bytes are its tail.
    keep_tail(received_, step.unread);
    if (step.status == SEC_I_CONTINUE_NEEDED) {
        // A further round is needed, so this is more than a ticket or key update, and the
        // certificate is compared at the end.
        full_handshake_ = true;
        co_return Step{{}, true};
    }

    // Done: the record sizes may have changed, and a full handshake must have shown
    // the certificate accepted at the start. (Until then writes stay held, and a
    // failure here ends them too.)
    if (full_handshake_) {
        auto certificate = PeerCertificate::of(context_);
        auto fingerprint = certificate ? certificate->fingerprint() : Result<Fingerprint>(certificate.error());
        // A certificate that cannot be read counts as changed.
        if (!fingerprint || *fingerprint != accepted_)
            co_return Step{stream_error(StreamError::certificate_changed), false};
    }
    if (const std::error_code ec = query_sizes()) co_return Step{ec, false};
    handshaking_ = false;
    // Wakes the held writers, which test the flags again; the timer never expires by itself.
    gate_.cancel();
    co_return Step{{}, true};
}

// Sends at most one record and returns the number of plaintext bytes taken, so the caller must
// repeat for the rest. With cbMaximumMessage at 16384, a 20000-byte buffer returns 16384.
asio::awaitable<IoResult> SchannelStream::write_some(asio::const_buffer buffer) {
    if (buffer.size() == 0) co_return IoResult{};
    if (const std::error_code ec = co_await enter_gate(true)) co_return IoResult{ec, 0};
    // Tested after the wait, because a handshake or a shutdown may have ended writing meanwhile.
    // From here on each way out must call leave_gate, or later writers would wait for ever.
    if (write_end_ || send_closed_) {
        leave_gate();
        co_return IoResult{write_end_ ? write_end_ : asio::error::shut_down, 0};
    }

    const std::size_t n = std::min<std::size_t>(buffer.size(), sizes_.cbMaximumMessage);
    // Header, data and trailer lie side by side, as EncryptMessage works in place and the record
    // then goes out in one write. The sizes are read inside the gate because a handshake may
    // change them.
    std::vector<char> record(sizes_.cbHeader + n + sizes_.cbTrailer);
    std::memcpy(record.data() + sizes_.cbHeader, buffer.data(), n);
    SecBuffer buffers[4] = {};
    buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader};
    buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n};
    buffers[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::EncryptMessage(context_.get(), 0, &description, 0);
    if (status != SEC_E_OK) {
        leave_gate();
        co_return IoResult{status_error(status), 0};
    }
    // The trailer may come out shorter than its room.
    record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);

    auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(record), kAsTuple);
    leave_gate();
    if (closed_) co_return IoResult{asio::error::operation_aborted, 0};
    if (ec) co_return IoResult{ec, 0};
    // Reports n and not the bytes written, which include header and trailer.
    co_return IoResult{{}, n};
}

// Sends close_notify, then the FIN. A second call sends nothing and returns write_end_, which is
// empty unless a handshake failed. Reading stays possible afterwards.
asio::awaitable<std::error_code> SchannelStream::shutdown_send() {
    if (const std::error_code ec = co_await enter_gate(true)) co_return ec;
    if (write_end_ || send_closed_) {
        leave_gate();
        co_return write_end_;
    }
    // Set before the first wait of the sending part, so writers queued at the gate are refused
    // when they get in.
    send_closed_ = true;

    // The context makes close_notify as a handshake step once told to shut down.
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc description{SECBUFFER_VERSION, 1, &token};
    SECURITY_STATUS status = ::ApplyControlToken(context_.get(), &description);
    std::error_code ec;
    if (status == SEC_E_OK) {
        const HandshakeStep step = handshake_step(credentials_, context_, target_, std::nullopt);
        status = step.status;
        if (!step.output.empty()) {
            auto [written, n] = co_await asio::async_write(socket_, asio::buffer(step.output), kAsTuple);
            ec = written;
        }
    }
    leave_gate();
    if (closed_) co_return asio::error::operation_aborted;
    // A socket error takes precedence over the status. The FIN is sent in either case, and the
    // first error is what the caller sees.
    if (!ec && status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) ec = status_error(status);
    std::error_code fin;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, fin);
    co_return ec ? ec : fin;
}

void SchannelStream::close() noexcept {
    // Comes first because suspended coroutines test it when they resume: closing the socket ends
    // their transfers, and cancelling the gate wakes those that wait there. No close_notify is
    // sent. Repeated calls are harmless, and the destructor makes one.
    closed_ = true;
    std::error_code ignored;
    socket_.close(ignored);
    gate_.cancel();
}

void SchannelStream::abort() noexcept {
    reset_socket(socket_);
    close();
}

asio::awaitable<std::error_code> SchannelStream::enter_gate(bool data) {
    // A cancel wakes all waiters at once; the first to run sets writing_ and the others go back to
    // waiting. Nothing suspends between the test and the assignment, so two cannot get in
    // together. After an error the gate is not held and must not be left.
    while (!closed_ && (writing_ || (data && handshaking_)))
        (void)co_await gate_.async_wait(kAsTuple);
    if (closed_) co_return asio::error::operation_aborted;
    writing_ = true;
    co_return std::error_code{};
}

void SchannelStream::leave_gate() {
    writing_ = false;
    gate_.cancel();
}

asio::awaitable<std::error_code> SchannelStream::send(std::span<const char> bytes) {
    // Passes false because this is the handshake's own output: waiting for handshaking_ to clear
    // would wait for the very coroutine that clears it.
    if (const std::error_code ec = co_await enter_gate(false)) co_return ec;
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), kAsTuple);
    leave_gate();
    co_return ec;
}

}  // namespace zelvo::net::schannel
