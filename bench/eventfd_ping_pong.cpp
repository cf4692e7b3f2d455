// The floor of any cross-thread hand-off: one thread wakes another through the
// kernel and is woken back, with nothing else in between.
#include <sys/eventfd.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

namespace {

class event_counter {
 public:
  event_counter() : fd_(eventfd(0, EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~event_counter() { close(fd_); }
  event_counter(const event_counter&) = delete;
  event_counter& operator=(const event_counter&) = delete;

  void signal(std::uint64_t value = 1) const {
    while (write(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }
  // Blocks until signalled; returns the sum of the signals since the last wait.
  std::uint64_t wait() const {
    std::uint64_t value = 0;
    while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
    return value;
  }

 private:
  int fd_;
};

// A value no ping carries, telling the peer to stop.
constexpr std::uint64_t stop = 2;

void BM_eventfd_ping_pong(benchmark::State& state) {
  const event_counter ping;
  const event_counter pong;
  std::thread peer([&] {
    while (ping.wait() != stop) pong.signal();
  });
  for (auto _ : state) {
    ping.signal();
    pong.wait();
  }
  ping.signal(stop);
  peer.join();
}
BENCHMARK(BM_eventfd_ping_pong)->UseRealTime();

}  // namespace
