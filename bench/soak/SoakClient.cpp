#include "bench/soak/SoakClient.h"

#include "tests/system/WireReader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <thread>

namespace soak {

using systest::ByteBuilder;
using systest::Bytes;
using systest::ProtocolClient;
using systest::WireMessage;
using systest::WireReader;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReplyDeadline = std::chrono::seconds(10);
constexpr uint32_t kComesAndGoes = 20010;
constexpr uint32_t kCombined = 30001;
constexpr uint32_t kDeviceListType = 1;
constexpr uint32_t kScopeType = 2;
constexpr uint32_t kGeneratorType = 3;
constexpr uint32_t kBlockSamples = 1000;
constexpr int kContainedHandleQueries = 500;

std::string hex(uint32_t command)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", command);
    return text;
}

// "status 1 (Unknown command)", for the tally: the server's text without ids.
std::string describe(const WireMessage& reply)
{
    std::string text = "status " + std::to_string(reply.status);
    if (reply.status == 1)
        text += " (" + reply.text() + ")";
    return text;
}

uint32_t firstWord(const Bytes& payload)
{
    return payload.size() >= 4 ? WireReader(payload).u32() : 0;
}

Bytes f64(double value)
{
    return ByteBuilder().u64(std::bit_cast<uint64_t>(value));
}

// A request the server did not answer in time, with the connection's local
// port, by which the server's log names the client.
class NoAnswer : public std::runtime_error {
public:
    NoAnswer(const std::string& what, uint16_t port) : std::runtime_error(what), port(port) {}
    const uint16_t port;
};

bool isKeepAlive(const WireMessage& message)
{
    return message.kind() == systest::Request && message.command == 0;
}

bool isEvent(const WireMessage& message, uint32_t command)
{
    return message.kind() == systest::Event && message.command == command;
}

// Receives until the span has passed or `take` returns true for a message;
// whether it did.
bool receiveUntil(ProtocolClient& client, std::chrono::milliseconds span,
                  const std::function<bool(const WireMessage&)>& take)
{
    const auto end = Clock::now() + span;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        const std::optional<WireMessage> message =
            client.receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
        if (message && take(*message))
            return true;
    }
    return false;
}

} // namespace

SoakClient::SoakClient(const SoakOptions& options, uint16_t port, SessionPool& sessions, SoakTally& tally,
                       unsigned seed)
    : options_(options), port_(port), sessions_(sessions), tally_(tally), random_(seed),
      replyDeadline_(options.scaled(kReplyDeadline))
{
}

void SoakClient::run(const std::atomic<bool>& stop)
{
    // Weighted: sessions are also made by every other action as one way to leave.
    static constexpr void (SoakClient::*kActions[])() = {
        &SoakClient::deviceList, &SoakClient::deviceList,  &SoakClient::scopeBlock, &SoakClient::scopeBlock,
        &SoakClient::scopeStream, &SoakClient::scopeStream, &SoakClient::generator, &SoakClient::i2cHost,
        &SoakClient::i2cHost,    &SoakClient::reattach,    &SoakClient::reattach,   &SoakClient::reattach,
        &SoakClient::serverInfo,
    };
    while (!stop) {
        const auto action = kActions[pick(static_cast<int>(std::size(kActions)))];
        act([this, action] { (this->*action)(); });
        std::this_thread::sleep_for(span(0, 100));
    }
}

void SoakClient::act(const std::function<void()>& action)
{
    action_.clear();
    comesAndGoes_ = false;
    try {
        action();
    } catch (const systest::ConnectionClosed&) {
        // The server ends the connection of a worker whose instrument goes.
        if (comesAndGoes_)
            tally_.expected(action_ + ": connection ended (instrument removed)");
        else
            tally_.unexpected(action_ + ": the server closed the connection");
    } catch (const NoAnswer& e) {
        tally_.unexpected(action_ + ": " + e.what(), "from 127.0.0.1:" + std::to_string(e.port));
    } catch (const std::exception& e) {
        tally_.unexpected(action_ + ": " + e.what());
    }
    tally_.actionDone();
}

void SoakClient::deviceList()
{
    action_ = "device list";
    ProtocolClient client = connect();
    if (!succeeded(ask(client, 0x101), "0x101"))
        return;
    const WireMessage list = ask(client, 0x207);
    // An instrument that goes while its entry is built fails the whole list.
    if (list.status == 2 && list.payload.empty())
        tally_.expected("device list: 0x207 status 2 (an instrument went while listed)");
    else if (list.status != 0 || list.payload.empty())
        tally_.unexpected("device list: 0x207 answered " + describe(list));
    watchDeviceList(client, span(300, 2000));
    leave(client, nullptr);
}

void SoakClient::scopeBlock()
{
    std::vector<Instrument> blockScopes;
    for (const Instrument& scope : oscilloscopes()) {
        if (scope.blockMode)
            blockScopes.push_back(scope);
    }
    const Instrument& scope = pick(blockScopes);
    action_ = "block " + std::to_string(scope.serial);
    ProtocolClient client = connect();
    if (!opened(client, scope))
        return;
    for (int round = pick(3); round >= 0; --round) {
        // The measurement may be ready before the start's reply has been read.
        std::vector<WireMessage> early;
        if (!succeeded(ask(client, 0x40A, scopeSettings(scope, Measurement::Block), &early), "0x40A"))
            break;
        const auto ready = [](const WireMessage& message) { return isEvent(message, 0x40E); };
        if (std::none_of(early.begin(), early.end(), ready) && !receiveUntil(client, replyDeadline_, ready)) {
            tally_.unexpected(action_ + ": no 0x40E after the start");
            break;
        }
        const WireMessage data = ask(client, 0x40D, fetchRequest(scope, kBlockSamples));
        if (succeeded(data, "0x40D") && data.payload.size() != fetchReplySize(scope, kBlockSamples))
            tally_.unexpected(action_ + ": 0x40D reply of " + std::to_string(data.payload.size()) + " bytes");
    }
    if (scope.serial == kCombined)
        containedHandles(client);
    leave(client, &scope);
}

void SoakClient::scopeStream()
{
    const Instrument& scope = pick(oscilloscopes());
    action_ = "stream " + std::to_string(scope.serial);
    ProtocolClient client = connect();
    // The simulated library makes the samples under its one lock; under a
    // sanitizer every channel at the highest rate would hold it all the time.
    const Measurement kind = options_.slow == 1.0 && pick(2) == 0 ? Measurement::FastStream : Measurement::Stream;
    if (!opened(client, scope) || !succeeded(ask(client, 0x40A, scopeSettings(scope, kind)), "0x40A"))
        return;
    receiveUntil(client, span(200, 1500), [](const WireMessage&) { return false; });
    if (scope.serial == kCombined)
        containedHandles(client);
    switch (pick(3)) {
    case 0:
        if (succeeded(ask(client, 0x40B), "0x40B"))
            leave(client, &scope);
        break;
    case 1:
        client.reset(); // in the middle of the stream
        break;
    default:
        detachSession(client, scope.serial, scope.workerType()); // the stream goes on detached
        break;
    }
}

void SoakClient::generator()
{
    const Instrument& generator = pick(generators());
    action_ = "generator " + std::to_string(generator.serial);
    ProtocolClient client = connect();
    if (!opened(client, generator))
        return;
    const bool set = succeeded(ask(client, 0x50B, f64(0.5 + pick(10) * 0.1)), "0x50B") &&
                     succeeded(ask(client, 0x50C, ByteBuilder().u8(0).raw(f64(1000.0 + pick(1000)))), "0x50C") &&
                     succeeded(ask(client, 0x507, generatorStart(generator)), "0x507");
    if (set) {
        const WireMessage status = ask(client, 0x521);
        if (succeeded(status, "0x521") && firstWord(status.payload) != 1)
            tally_.unexpected(action_ + ": 0x521 says not running after the start");
        if (pick(2) == 0)
            succeeded(ask(client, 0x508), "0x508");
    }
    leave(client, &generator);
}

void SoakClient::i2cHost()
{
    const Instrument& host = pick(i2cHosts());
    action_ = "I2C host " + std::to_string(host.serial);
    comesAndGoes_ = host.comesAndGoes;
    ProtocolClient client = connect();
    if (!opened(client, host))
        return;
    // Write two bytes to the EEPROM from address 0x10, read them back, read the sensor.
    const WireMessage write = ask(client, 0x605, ByteBuilder().u16(0x50).u32(3).u8(0x10).u8(0xA5).u8(0x5A).u8(1));
    if (succeeded(write, "0x605") && write.payload != Bytes{0})
        tally_.unexpected(action_ + ": 0x605 result " + std::to_string(firstWord(write.payload)));
    const WireMessage back = ask(client, 0x606, ByteBuilder().u16(0x50).u32(1).u8(0x10).u32(2));
    if (succeeded(back, "0x606") && back.command != 0x604)
        tally_.unexpected(action_ + ": 0x606 answered with command " + hex(back.command));
    succeeded(ask(client, 0x604, ByteBuilder().u16(0x48).u32(2).u8(1)), "0x604");
    succeeded(ask(client, 0x602, f64(pick(2) == 0 ? 100e3 : 400e3)), "0x602");
    leave(client, &host);
}

void SoakClient::serverInfo()
{
    action_ = "server information";
    ProtocolClient client = connect();
    const WireMessage name = ask(client, 0x001);
    if (name.status != 0 || name.text() != "ZOLMA")
        tally_.unexpected("server information: 0x001 answered " + describe(name));
    succeeded(ask(client, 0x105), "0x105");
    // Leaves in the middle of a message: a header that announces 64 bytes, then 20.
    client.send(systest::header(0x001, 0x40, 0, 7, 64));
    client.send(Bytes(20, 0x55));
    if (pick(2) == 0)
        client.reset();
}

void SoakClient::reattach()
{
    const std::optional<SessionPool::Session> session = sessions_.take();
    if (session)
        reuse(*session, pick(2) == 0);
    else
        serverInfo();
}

void SoakClient::reuse(const SessionPool::Session& session, bool closeIt)
{
    action_ = "attach session of " +
              (session.serial == 0 ? std::string("device list") : std::to_string(session.serial));
    comesAndGoes_ = session.serial == kComesAndGoes;
    bool lives = true;
    try {
        lives = attachSession(session, closeIt);
    } catch (const systest::ConnectionClosed&) {
        sessions_.cancel(); // ended with its instrument (or lost: judged in act)
        throw;
    } catch (...) {
        sessions_.add(session); // detached again as the connection goes
        throw;
    }
    if (lives)
        sessions_.add(session);
    else
        sessions_.cancel();
}

bool SoakClient::attachSession(const SessionPool::Session& session, bool closeIt)
{
    ProtocolClient client = connect();
    const WireMessage reply = ask(client, 0x106, ByteBuilder().u32(session.id));
    if (reply.status == 5) {
        // The session's instrument went while it was detached; the worker stays attached until 0x100.
        if (comesAndGoes_)
            tally_.expected(action_ + ": status 5 (device gone)");
        else
            tally_.unexpected(action_ + ": status 5 for an instrument that stays");
        succeeded(ask(client, 0x100), "0x100 after status 5");
        return false;
    }
    if (reply.status != 0) {
        const std::string text = reply.text();
        // Only a detach that the server has not finished yet, a session
        // released with its instrument, or, among guessers of ids, an
        // attach refused to every peer for a moment, is to be expected.
        if (text == "Client attached" || (comesAndGoes_ && text == "Unknown session id") ||
            (options_.hostile && text == "Too many failed attaches"))
            tally_.expected(action_ + ": " + describe(reply));
        else
            tally_.unexpected(action_ + ": 0x106 answered " + describe(reply));
        return text != "Unknown session id";
    }
    tally_.expected(action_ + ": attached");
    if (firstWord(reply.payload) != session.type)
        tally_.unexpected(action_ + ": 0x106 gave worker type " + std::to_string(firstWord(reply.payload)));
    useAttached(client, session.type);
    if (closeIt) {
        succeeded(ask(client, 0x108), "0x108");
        succeeded(ask(client, 0x100), "0x100");
        return false;
    }
    if (pick(2) == 0)
        succeeded(ask(client, 0x100), "0x100 (detach)");
    else
        client.reset();
    return true;
}

void SoakClient::useAttached(ProtocolClient& client, uint32_t type)
{
    if (type == kDeviceListType) {
        const WireMessage list = ask(client, 0x207);
        if (list.status != 0 && list.status != 2)
            tally_.unexpected(action_ + ": 0x207 answered " + describe(list));
    } else if (type == kScopeType) {
        // Stopping a measurement that is not running is refused by the library: status 2.
        const WireMessage stop = ask(client, 0x40B);
        if (stop.status != 0 && stop.status != 2)
            tally_.unexpected(action_ + ": 0x40B answered " + describe(stop));
    } else if (type == kGeneratorType) {
        succeeded(ask(client, 0x521), "0x521");
    } else {
        succeeded(ask(client, 0x601), "0x601");
    }
}

void SoakClient::closeWaitingSessions(std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    while (sessions_.anyWaiting() && Clock::now() < end) {
        if (const std::optional<SessionPool::Session> session = sessions_.take())
            act([&] { reuse(*session, true); });
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SoakClient::leave(ProtocolClient& client, const Instrument* instrument)
{
    const uint32_t serial = instrument != nullptr ? instrument->serial : 0;
    const uint32_t type = instrument != nullptr ? instrument->workerType() : kDeviceListType;
    switch (pick(4)) {
    case 0:
        succeeded(ask(client, 0x100), "0x100");
        break;
    case 1:
        client.close();
        break;
    case 2:
        client.reset();
        break;
    default:
        detachSession(client, serial, type);
        break;
    }
}

void SoakClient::detachSession(ProtocolClient& client, uint32_t serial, uint32_t type)
{
    if (!sessions_.reserve()) {
        client.reset();
        return;
    }
    std::optional<uint32_t> id;
    try {
        const WireMessage reply = ask(client, 0x107);
        if (succeeded(reply, "0x107") && reply.payload.size() == 4)
            id = firstWord(reply.payload);
    } catch (...) {
        sessions_.cancel();
        throw;
    }
    if (!id) {
        sessions_.cancel();
        return;
    }
    pick(2) == 0 ? client.reset() : client.close();
    sessions_.add({*id, serial, type});
    tally_.expected(action_ + ": left a session");
}

void SoakClient::watchDeviceList(ProtocolClient& client, std::chrono::milliseconds span)
{
    receiveUntil(client, span, [this](const WireMessage& message) {
        if (!isKeepAlive(message))
            checkListEvent(message);
        return false;
    });
}

// Only 20010 comes and goes; the can-open state changes with every open and close.
void SoakClient::checkListEvent(const WireMessage& message)
{
    const bool fits = message.kind() == systest::Event &&
                      ((message.command == 0x205 && message.payload.size() > 4) ||
                       (message.command == 0x206 && message.payload.size() == 4) ||
                       (message.command == 0x208 && message.payload.size() == 9));
    if (!fits || (message.command != 0x208 && firstWord(message.payload) != kComesAndGoes))
        tally_.unexpected("device list: " + message.describe());
}

// Object I/O 80 asks the combined instrument for a handle of its member 1001;
// asked many times, so that a handle kept per request shows as growth.
void SoakClient::containedHandles(ProtocolClient& client)
{
    for (int i = 0; i < kContainedHandleQueries; ++i) {
        const WireMessage reply = ask(client, 0x301, ByteBuilder().u32(80).u32(4).u32(1001).u32(4));
        if (reply.status != 0) {
            tally_.expected(action_ + ": 0x301 (80) answered " + describe(reply));
            return;
        }
    }
}

ProtocolClient SoakClient::connect()
{
    const Clock::time_point start = Clock::now();
    ProtocolClient client(port_);
    ask(client, 0x000, {}, nullptr, start);
    return client;
}

bool SoakClient::opened(ProtocolClient& client, const Instrument& instrument)
{
    const WireMessage reply = ask(client, instrument.openCommand, openPayload(instrument));
    if (reply.status == 2) {
        tally_.expected(action_ + ": open refused with status 2 (in use" +
                 std::string(instrument.comesAndGoes ? " or unplugged)" : ")"));
        return false;
    }
    if (!succeeded(reply, "open"))
        return false;
    tally_.expected(action_ + ": opened");
    return true;
}

WireMessage SoakClient::ask(ProtocolClient& client, uint32_t command, const Bytes& payload,
                            std::vector<WireMessage>* early, Clock::time_point start)
{
    std::optional<WireMessage> reply =
        client.awaitResponse(client.sendRequest(command, payload), replyDeadline_, early);
    tally_.waited(hex(command), std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    if (!reply)
        throw NoAnswer("no answer to " + hex(command) + " within " + std::to_string(replyDeadline_.count()) + " ms",
                       client.localPort());
    return std::move(*reply);
}

bool SoakClient::succeeded(const WireMessage& reply, const std::string& request)
{
    if (reply.status == 0)
        return true;
    if (comesAndGoes_)
        tally_.expected(action_ + ": " + request + " answered " + describe(reply) + " (instrument removed)");
    else
        tally_.unexpected(action_ + ": " + request + " answered " + describe(reply));
    return false;
}

const Instrument& SoakClient::pick(const std::vector<Instrument>& instruments)
{
    return instruments[static_cast<size_t>(pick(static_cast<int>(instruments.size())))];
}

int SoakClient::pick(int count)
{
    return std::uniform_int_distribution<int>(0, count - 1)(random_);
}

std::chrono::milliseconds SoakClient::span(int fromMs, int toMs)
{
    return options_.scaled(std::chrono::milliseconds(std::uniform_int_distribution<int>(fromMs, toMs)(random_)));
}

} // namespace soak
