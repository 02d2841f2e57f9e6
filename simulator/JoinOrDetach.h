#ifndef ZOLMA_SIMULATOR_JOINORDETACH_H
#define ZOLMA_SIMULATOR_JOINORDETACH_H

#include <thread>

namespace qvsim {

// Ends one of the library's threads: waits for it, or, when called on that
// thread itself (a callback or task that ends the library), leaves it to end
// on its own once it returns.
inline void joinOrDetach(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace qvsim

#endif
