/*
 * Tests the core count, page size and main-thread id gathered at startup. CountCores is fed from
 * an in-memory FakeTopology and then from a sysfs-like tree written to the temp directory, so
 * those expected counts do not depend on the machine. The last test reads the facts of the running
 * process, where the core count can only be bounded.
 */
#include "analysis/os/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "analysis/os/handle.h"

namespace orv::os {
namespace {

// Processor -> (package, core); processors missing from the map are unknown.
class FakeTopology : public TopologySource {
 public:
  FakeTopology(std::vector<std::uint32_t> allowed, std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> cores)
      : allowed_(std::move(allowed)), cores_(std::move(cores)) {}
  std::vector<std::uint32_t> AllowedCpus() const override { return allowed_; }
  bool CoreOf(std::uint32_t cpu, std::uint32_t* package, std::uint32_t* core) const override {
    auto it = cores_.find(cpu);
    // The outputs stay unwritten here, so a caller may read them only after a true result.
    if (it == cores_.end()) return false;
    *package = it->second.first;
    *core = it->second.second;
    return true;
  }

 private:
  std::vector<std::uint32_t> allowed_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> cores_;
};

TEST(CoreCountTest, CountsDistinctCoresOverAllowedProcessors) {
  struct Case {
    const char* what;
    FakeTopology topology;
    std::uint32_t expected;
  };
  // A core is identified by its (package, core) pair. With two threads each, processors 0 and 2
  // share (0, 0) while 1 and 3 share (0, 1), so four processors give 2; core 0 in packages 0 and 1
  // gives two different pairs.
  const Case cases[] = {
      {"two cores, one thread each", FakeTopology({0, 1}, {{0, {0, 0}}, {1, {0, 1}}}), 2},
      {"two cores, two threads each", FakeTopology({0, 1, 2, 3}, {{0, {0, 0}}, {1, {0, 1}}, {2, {0, 0}}, {3, {0, 1}}}), 2},
      {"only the allowed processors count", FakeTopology({0, 1}, {{0, {0, 0}}, {1, {0, 0}}, {2, {0, 1}}, {3, {0, 2}}}), 1},
      {"same core id in two packages", FakeTopology({0, 1}, {{0, {0, 0}}, {1, {1, 0}}}), 2},
      {"unknown topology counts each processor", FakeTopology({0, 1, 2}, {}), 3},
      {"nothing allowed still gives one", FakeTopology({}, {}), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CountCores(c.topology), c.expected) << c.what;
}

// A sysfs-shaped tree on disk read by the real source.
TEST(CoreCountTest, ReadsSysfsTree) {
  // The process id keeps test runs that overlap from sharing a directory.
  const auto root = std::filesystem::temp_directory_path() / ("orv-topology-" + std::to_string(getpid()));
  struct Cpu {
    int id;
    const char* package;
    const char* core;
  };
  const Cpu cpus[] = {{0, "0\n", "0\n"}, {1, "0\n", "1\n"}, {2, "0\n", "0\n"}, {3, "0\n", "1\n"}, {4, "0\n", "garbage"}};
  for (const Cpu& cpu : cpus) {
    const auto dir = root / ("cpu" + std::to_string(cpu.id)) / "topology";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "physical_package_id") << cpu.package;
    std::ofstream(dir / "core_id") << cpu.core;
  }
  EXPECT_EQ(CountCores(SysfsTopologySource(root.string(), {0, 1, 2, 3})), 2u);
  EXPECT_EQ(CountCores(SysfsTopologySource(root.string(), {0, 2})), 1u);
  // Processor 0 gives core (0, 0), and 4 counts as a core of its own because its id does not
  // parse: 1 + 1 = 2.
  EXPECT_EQ(CountCores(SysfsTopologySource(root.string(), {0, 4})), 2u);   // unreadable core id
  EXPECT_EQ(CountCores(SysfsTopologySource(root.string(), {0, 9})), 2u);   // missing processor
  std::filesystem::remove_all(root);
}

TEST(StartupFactsTest, GatheredAtLoadAndStable) {
  const StartupFacts& facts = GetStartupFacts();
  EXPECT_GE(facts.coreCount, 1u);
  // hardware_concurrency may return 0 when the number is unknown, hence the lower limit of 1.
  EXPECT_LE(facts.coreCount, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(facts.pageSize, static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)));
  // Gathered while the test program loaded, on its main thread.
  EXPECT_EQ(MainThreadId(), CurrentThreadId());
  std::uint32_t seen = 0;
  std::thread([&] {
    // An attach call from a second thread must not take over the main-thread id; seen is compared
    // with the main thread's id after the join.
    EXPECT_EQ(LibraryAttach(nullptr, 1, nullptr), 1);
    seen = MainThreadId();
  }).join();
  EXPECT_EQ(seen, CurrentThreadId());
  EXPECT_EQ(CoreCount(), facts.coreCount);
  EXPECT_EQ(PageSize(), facts.pageSize);
  for (std::uint32_t reason : {0u, 2u, 3u}) EXPECT_EQ(LibraryAttach(nullptr, reason, nullptr), 1);
}

}  // namespace
}  // namespace orv::os
