#include "service.h"

#include "login.h"
#include "socket_figures.h"

#include "common/session_setup.h"
#include "common/viewers.h"

#include <cstring>
#include <utility>

#include <sys/socket.h>

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kSteadyStream(10); // after so long the pauses begin at a second again
constexpr milliseconds kStall(1900);              // two looks, a second apart
constexpr uint32_t kAnswerMilliseconds = 6000;    // with the connection's end less than a clean stop may take
constexpr int kLoginSteps = 2;

std::string nonce()
{
    char text[16];
    snprintf(text, sizeof text, "%08x", static_cast<unsigned>(std::random_device{}()));
    return text;
}

} // namespace

Service::Service(const ServiceUrl &url, const Options &options, const MediaDescription &media,
                 const ServiceTrust &trust, CaptionSource *captions, Console &console)
    : url_(url), name_(url.connectUrl()), isExact_(options.exact), trust_(trust), console_(console),
      captions_(captions), logger_{writeLine, this}
{
    try {
        makeSession(options, media);
    } catch (const HostError &) {
        end();
        throw;
    }
}

// A server of its own, without ports: whatever one service does, no lock of another's is held meanwhile.
void Service::makeSession(const Options &options, const MediaDescription &media)
{
    int code = 0;
    server_ = RtmpServerCreate(&logger_, "any", 0, 0, static_cast<uint8_t>(options.dscp),
                               static_cast<int32_t>(options.chunkSize), &code);
    if (server_ == nullptr) {
        throw HostError("a server cannot be made (code " + std::to_string(code) + ")");
    }
    if (!isExact_ && (code = RtmpServiceSettings(server_, nullptr)) != RTMP_OK) {
        throw HostError("the steady road cannot be taken (code " + std::to_string(code) + ")");
    }
    session_ = RtmpSessionCreate(server_, name_.c_str(), &code);
    if (session_ == nullptr) {
        throw HostError("a session cannot be made (code " + std::to_string(code) + ")");
    }
    configureSession(session_, options, "", captions_);
    addMedia(session_, options, media);
}

Service::~Service()
{
    stop();
    wait();
    end();
}

void Service::wait()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}

// What fails in it is in the library's log.
void Service::end()
{
    if (session_ != nullptr) {
        (void)RtmpSessionDestroy(session_);
    }
    if (server_ != nullptr) {
        (void)RtmpServerDestroy(server_);
    }
}

// The library tells of a sender that has ended in its log alone.
void Service::writeLine(void *service, uint8_t level, const char *format, va_list arguments)
{
    Service &self = *static_cast<Service *>(service);
    if (strstr(format, "====>Sending message to connected clients failed") != nullptr) {
        self.senderEnded_ = true;
    }
    // A read that a stop interrupts is an error to the library alone.
    const int shown = self.stop_.raised() ? int{RTMP_LOG_INFO} : int{level};
    self.console_.lineOfTheLibrary(shown, format, arguments);
}

void Service::start()
{
    thread_ = std::thread([this] { run(); });
}

void Service::stop()
{
    stop_.raise();
    const std::lock_guard<std::mutex> held(mutex_);
    if (publisher_ != nullptr) {
        RtmpPublisherStop(publisher_);
    }
}

// On the exact road a write that fails ends the sender, and the service has half a message: both begin anew.
void Service::send(const Frame &frame, uint64_t timestamp)
{
    if (senderEnded_.exchange(false)) {
        (void)RtmpThreadedQueueReset(session_); // always 0
        const std::lock_guard<std::mutex> held(mutex_);
        (void)shutdown(socket_, SHUT_RDWR); // -1: there is none any more
    }
    const int64_t type = frame.type == MediaType::Video ? RTMP_FRAME_VIDEO : RTMP_FRAME_AUDIO;
    const int32_t code = RtmpSendData(session_, frame.data.data(), static_cast<int32_t>(frame.data.size()), 0,
                                      0, timestamp, type);
    if (code != RTMP_OK && code != RTMP_ERR_NO_CLIENT) {
        ++dropped_; // why is in the library's log
    }
    if (captions_ != nullptr && code == RTMP_ERR_NO_CLIENT) {
        CaptionSource::pictureWasUnwatched(session_);
    }
}

void Service::run()
{
    while (!stop_.raised()) {
        state_ = State::Connecting;
        const Verdict verdict = connectOnce();
        if (stop_.raised()) {
            return;
        }
        if (verdict.kind == Verdict::Kind::GiveUp) {
            giveUp(verdict.why);
            return;
        }
        if (verdict.kind == Verdict::Kind::Login && !logIn(verdict)) {
            giveUp("it asks for a login: \"" + printable(verdict.why) + "\"" +
                   (url_.user.empty() ? "; give rtmp://USER:PASSWORD@HOST/..." : ""));
            return;
        }
        if (verdict.kind == Verdict::Kind::Retry && !pause(verdict.why)) {
            return;
        }
    }
}

Verdict Service::connectOnce()
{
    try {
        const Connection connection(url_, trust_, stop_);
        return publishOver(connection);
    } catch (const ConnectError &error) {
        return {error.isFinal() ? Verdict::Kind::GiveUp : Verdict::Kind::Retry, error.what()};
    }
}

Verdict Service::publishOver(const Connection &connection)
{
    const std::string app = url_.app + login_;
    const std::string tcUrl = url_.connectUrl() + login_;
    RtmpPublisherTarget target = {};
    target.App = app.c_str();
    target.TcUrl = tcUrl.c_str();
    target.Key = url_.key.c_str();
    target.PeerAddress = connection.address().c_str();
    target.AnswerMilliseconds = kAnswerMilliseconds;
    int32_t code = 0;
    RtmpPublisher *publisher =
        RtmpPublisherCreate(server_, connection.socket(), connection.tls(), &target, &code);
    if (publisher == nullptr) {
        return {Verdict::Kind::Retry, "no memory"};
    }
    bool isTaken = false;
    if (become(publisher, connection.socket())) {
        code = RtmpPublisherStart(publisher, session_);
        isTaken = code == RTMP_OK && !stop_.raised();
    }
    const steady_clock::time_point since = steady_clock::now();
    if (isTaken) {
        state_ = State::Publishing;
        ++connections_;
        logins_ = 0;
        console_.say("publishing to " + name_);
        code = RtmpPublisherServe(publisher);
    }
    if (isTaken && steady_clock::now() - since >= kSteadyStream) {
        backoff_.reset();
    }
    const Verdict verdict = judge(code, *RtmpPublisherAnswers(publisher), connections_ > 0);
    letGo();
    RtmpPublisherDestroy(publisher);
    return verdict;
}

// False: told to stop meanwhile.
bool Service::become(RtmpPublisher *publisher, int socket)
{
    const std::lock_guard<std::mutex> held(mutex_);
    if (stop_.raised()) {
        return false;
    }
    publisher_ = publisher;
    socket_ = socket;
    return true;
}

void Service::letGo()
{
    const std::lock_guard<std::mutex> held(mutex_);
    publisher_ = nullptr;
    socket_ = -1;
}

// True: there is something to say with the next connection, which is made at once.
bool Service::logIn(const Verdict &verdict)
{
    login_ = loginQuery(verdict.why, url_.user, url_.password, nonce());
    return !login_.empty() && logins_++ < kLoginSteps;
}

// False: told to stop.
bool Service::pause(const std::string &why)
{
    const milliseconds time = backoff_.next();
    state_ = State::Waiting;
    login_.clear(); // a challenge holds once
    logins_ = 0;
    console_.warn(name_ + ": " + why + "; again in " + std::to_string((time.count() + 500) / 1000) + " s");
    return !stop_.waitUntil(steady_clock::now() + time);
}

void Service::giveUp(const std::string &why)
{
    state_ = State::GivenUp;
    console_.fail(name_ + ": " + why + "; giving up");
}

// Before `bytes` are those shown.
void Service::noteStall(uint64_t bytes, uint64_t waiting)
{
    const steady_clock::time_point now = steady_clock::now();
    if (bytes != bytesShown_ || waiting == 0) {
        moved_ = now;
    }
    isStalled_ = now - moved_ > kStall;
}

double Service::outKbps(uint64_t bytes)
{
    const steady_clock::time_point now = steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - shown_).count();
    const uint64_t before = bytes >= bytesShown_ ? bytesShown_ : 0; // another connection
    bytesShown_ = bytes;
    shown_ = now;
    return static_cast<double>(bytes - before) * 8 / 1000 / seconds;
}

std::string Service::status()
{
    uint64_t taken = 0;
    uint64_t waiting = 0;
    {
        const std::lock_guard<std::mutex> held(mutex_);
        taken = bytesTaken(socket_);
        waiting = bytesWaiting(socket_);
    }
    noteStall(taken, waiting);
    const double kbps = outKbps(taken);
    RtmpSessionFigures figures = {};
    RtmpClientFigures service = {}; // of the connection that there is, if there is one
    if (!isExact_) {
        (void)RtmpSessionStatistics(session_, &figures); // of a session that is there: nothing fails
        (void)RtmpClientStatistics(session_, &service, 1);
    }
    const char *const states[] = {"connecting", "", "waiting", "given up"};
    const State now = state_;
    const uint32_t connections = connections_;
    std::string text = name_ + " ";
    if (now == State::Publishing) {
        text += "out " + std::to_string(static_cast<long>(kbps)) + " kbit/s";
        text += " queue " + std::to_string((waiting + service.WaitingBytes) / 1024) + " KiB";
        text += isExact_ ? "" : " lag " + std::to_string(service.LagMilliseconds) + " ms";
    } else {
        text += states[static_cast<int>(now)];
    }
    return text + " dropped " + std::to_string(dropped_ + figures.DroppedFrames) + " reconnects " +
           std::to_string(connections > 0 ? connections - 1 : 0);
}
