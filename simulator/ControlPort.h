#ifndef ZOLMA_SIMULATOR_CONTROLPORT_H
#define ZOLMA_SIMULATOR_CONTROLPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "simulator/UniqueFd.h"

namespace qvsim {

// Receives control commands as UDP datagrams on 127.0.0.1, one command per
// datagram, on a thread of its own, and answers each sender with the
// handler's reply. Datagrams from any other address than 127.0.0.1 are
// dropped unanswered.
class ControlPort {
 public:
  using Handler = std::function<std::string(std::string_view command)>;

  // Binds 127.0.0.1:port; throws std::system_error when it cannot.
  ControlPort(uint16_t port, Handler handler);
  ~ControlPort();
  ControlPort(const ControlPort&) = delete;
  ControlPort& operator=(const ControlPort&) = delete;

 private:
  void run();
  void serveOne();

  Handler handler_;
  UniqueFd socket_;
  UniqueFd wake_;  // eventfd: set to end the thread
  std::thread thread_;
};

}  // namespace qvsim

#endif
