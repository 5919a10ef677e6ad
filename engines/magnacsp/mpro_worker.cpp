/*
 * Runs one call on a new thread while the calling thread waits in 500 ms steps. After each step
 * that ends without a result, it pumps the host's messages and runs the optional hook. The worker
 * hands its result back under a mutex and signals a condition variable. The optional step hook is
 * held in an atomic so it can be swapped while a caller waits.
 */
#include "mpro_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"

namespace magnacsp {

namespace {
std::atomic<TMessageStepHook> gMessageStepHook{nullptr};
constexpr auto kWaitStep = std::chrono::milliseconds(500);
}  // namespace

void SetMessageStepHook(TMessageStepHook Hook) { gMessageStepHook = Hook; }

int32_t RunOnWorker(const std::function<int32_t()>& Call, int32_t Failure) {
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = false;
  int32_t result = Failure;
  // Locals are captured by reference. The join below keeps them alive until the worker has
  // finished.
  std::thread worker([&] {
    int32_t code = Failure;
    try {
      code = Call();
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(doneLock);
    result = code;
    done = true;
    doneSignal.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(doneLock);
    while (!doneSignal.wait_for(lock, kWaitStep, [&] { return done; })) {
      // The mutex is released while messages are pumped, so the worker can post its result
      // meanwhile. A call that ends within the first 500 ms causes no pumping at all.
      lock.unlock();
      plat::ProcessMessages();
      if (TMessageStepHook hook = gMessageStepHook.load()) hook();
      lock.lock();
    }
  }
  worker.join();
  return result;
}

}  // namespace magnacsp
