/*
 * Collects the core count, page size and loading thread's id into one constant record. A static
 * initialiser calls LibraryAttach, which calls GetStartupFacts, whose local static runs Gather
 * exactly once; the small accessors then read that record. The core count combines the affinity
 * mask with the package and core ids read from sysfs, and a replaceable source lets CountCores
 * work on other data.
 */
#include "analysis/os/startup.h"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "analysis/os/handle.h"

namespace orv::os {

SysfsTopologySource::SysfsTopologySource(std::string root, std::vector<std::uint32_t> allowedOverride)
    : root_(std::move(root)), allowedOverride_(std::move(allowedOverride)) {}

std::vector<std::uint32_t> SysfsTopologySource::AllowedCpus() const {
  if (!allowedOverride_.empty()) return allowedOverride_;
  std::vector<std::uint32_t> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus.push_back(static_cast<std::uint32_t>(cpu));
    }
  } else {
    // hardware_concurrency may answer 0, which leaves the list empty; CountCores turns that into
    // 1.
    const unsigned n = std::thread::hardware_concurrency();
    for (unsigned cpu = 0; cpu < n; ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

namespace {

bool ReadId(const std::string& path, std::uint32_t* value) {
  std::ifstream in(path);
  long long v = -1;
  // Reading into a signed 64-bit value lets a file holding -1 be rejected; an unsigned read would
  // wrap it into a valid-looking id.
  if (!(in >> v) || v < 0 || v > 0xffffffffLL) return false;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

bool SysfsTopologySource::CoreOf(std::uint32_t cpu, std::uint32_t* package, std::uint32_t* core) const {
  const std::string dir = root_ + "/cpu" + std::to_string(cpu) + "/topology/";
  return ReadId(dir + "physical_package_id", package) && ReadId(dir + "core_id", core);
}

std::uint32_t CountCores(const TopologySource& source) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> cores;
  std::set<std::uint32_t> unknown;
  for (std::uint32_t cpu : source.AllowedCpus()) {
    std::uint32_t package = 0;
    std::uint32_t core = 0;
    if (source.CoreOf(cpu, &package, &core)) {
      // Core ids may repeat across packages, so the pair is the key. Processors at (0,0), (0,0),
      // (0,1) and (1,0) give 3 cores; one more processor with unreadable ids makes the count 4.
      cores.emplace(package, core);
    } else {
      unknown.insert(cpu);
    }
  }
  const std::size_t count = cores.size() + unknown.size();
  return count == 0 ? 1 : static_cast<std::uint32_t>(count);
}

namespace {

std::uint32_t ReadPageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint32_t>(size) : 4096;
}

StartupFacts Gather() {
  StartupFacts facts{};
  facts.coreCount = CountCores(SysfsTopologySource());
  facts.pageSize = ReadPageSize();
  facts.mainThreadId = CurrentThreadId();
  return facts;
}

// Gather at load time so the loading thread is the main thread.
[[maybe_unused]] const int g_attached = LibraryAttach(nullptr, 1, nullptr);

}  // namespace

const StartupFacts& GetStartupFacts() {
  // A function-local static is initialised on first use, so this also works when another static
  // initialiser calls it before g_attached is set up. Concurrent first callers wait until Gather
  // is done.
  static const StartupFacts facts = Gather();
  return facts;
}

std::uint32_t CoreCount() { return GetStartupFacts().coreCount; }
std::uint32_t PageSize() { return GetStartupFacts().pageSize; }
std::uint32_t MainThreadId() { return GetStartupFacts().mainThreadId; }

int LibraryAttach(void* /*module*/, std::uint32_t reason, void* /*reserved*/) {
  if (reason == 1) GetStartupFacts();
  return 1;
}

}  // namespace orv::os
