/*
 * Serves text commands over a UDP socket from a thread that lives as long as the object. run waits
 * on two descriptors, the socket and an eventfd: the first leads to serveOne, which passes one
 * datagram to the handler and sends its reply back, the second ends the thread. The handler runs
 * on that thread, so a slow one holds up later commands and the destructor.
 */
#include "simulator/ControlPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace qvsim {

namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr size_t kMaxCommand = 1024;

}  // namespace

ControlPort::ControlPort(uint16_t port, Handler handler) : handler_(std::move(handler)) {
  socket_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_) throwErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) throwErrno("bind");
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) throwErrno("eventfd");
  // Started last, since run uses both descriptors at once and a throw further up must not leave a
  // running thread behind.
  thread_ = std::thread([this] { run(); });
}

ControlPort::~ControlPort() {
  const uint64_t one = 1;
  while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void ControlPort::run() {
  std::array<pollfd, 2> fds{{{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at first, so that waiting datagrams cannot put off the end.
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) serveOne();
  }
}

void ControlPort::serveOne() {
  std::array<char, kMaxCommand + 1> buffer{};
  sockaddr_in sender{};
  socklen_t senderLength = sizeof sender;
  // MSG_TRUNC makes recvfrom report the full length of the datagram even when it was cut: 1500
  // bytes give 1500, above 1024, and the handler is not called.
  const ssize_t received = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received < 0) return;  // would block or a transient error: poll again
  if (senderLength < sizeof sender || sender.sin_family != AF_INET ||
      sender.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
    return;
  }
  const std::string reply = static_cast<size_t>(received) > kMaxCommand
                                ? std::string("ERR command too long")
                                : handler_(std::string_view(buffer.data(), static_cast<size_t>(received)));
  ::sendto(socket_.get(), reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sender),
           senderLength);
}

}  // namespace qvsim
