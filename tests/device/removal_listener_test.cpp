// The removal listener of the simulated backend keeps the seam's rule: once SetRemovalListener
// has returned, the listener it replaced is never called again, so its context may go at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "device/hid_simulated.h"
#include "simulator/sim_bootloader.h"

namespace vqr::hid {
namespace {

struct Listening {
  std::promise<void> entered;
  std::shared_future<void> release;
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
};

void Listen(void* context, const std::u16string&, std::uint16_t) {
  auto* listening = static_cast<Listening*>(context);
  if (listening->calls.fetch_add(1) == 0) listening->entered.set_value();
  if (listening->release.valid()) listening->release.wait();
  listening->returned.store(true);
}

std::array<std::uint8_t, sim::kPageSize> Page() {
  std::array<std::uint8_t, sim::kPageSize> page{};
  page[7] = 3;
  return page;
}

TEST(RemovalListenerTest, ACallUnderWayIsWaitedForAndNoneComesAfter) {
  SimulatedHidBackend backend;
  sim::SimBootloader first(Page());
  sim::SimBootloader second(Page());
  const std::u16string firstPath = backend.Plug(&first);
  const std::u16string secondPath = backend.Plug(&second, 0xF361);

  Listening old;
  std::promise<void> release;
  old.release = release.get_future().share();
  backend.SetRemovalListener(&Listen, &old);
  std::thread unplug([&] { backend.Unplug(firstPath); });
  old.entered.get_future().wait();  // the old listener is being called, and waits

  Listening replacement;
  bool oldReturnedFirst = false;
  std::thread replace([&] {
    backend.SetRemovalListener(&Listen, &replacement);
    oldReturnedFirst = old.returned.load();
  });
  // Time for a replacement that does not wait to return while the old call still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  replace.join();
  unplug.join();
  EXPECT_TRUE(oldReturnedFirst) << "SetRemovalListener returned while the old listener ran";

  backend.Unplug(secondPath);
  EXPECT_EQ(old.calls.load(), 1) << "the replaced listener was called again";
  EXPECT_EQ(replacement.calls.load(), 1);
}

}  // namespace
}  // namespace vqr::hid
