// Process start-up facts of the library: processor-core count, page size and
// the identifier of the thread that loaded it. They are gathered once, when
// the library is loaded or first asked, and never change afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::os {

// Where the core count comes from: the processors the process may run on,
// and which physical core each belongs to.
class TopologySource {
 public:
  virtual ~TopologySource() = default;
  virtual std::vector<std::uint32_t> AllowedCpus() const = 0;
  // Package and core identifiers of a processor; false when unknown.
  virtual bool CoreOf(std::uint32_t cpu, std::uint32_t* package, std::uint32_t* core) const = 0;
};

// The kernel's view: allowed processors from the affinity mask, their cores
// from <root>/cpuN/topology/{physical_package_id,core_id}.
class SysfsTopologySource : public TopologySource {
 public:
  explicit SysfsTopologySource(std::string root = "/sys/devices/system/cpu",
                               std::vector<std::uint32_t> allowedOverride = {});
  std::vector<std::uint32_t> AllowedCpus() const override;
  bool CoreOf(std::uint32_t cpu, std::uint32_t* package, std::uint32_t* core) const override;

 private:
  std::string root_;
  std::vector<std::uint32_t> allowedOverride_;
};

// Distinct physical cores over the allowed processors. A processor whose core
// is unknown counts as a core of its own; the answer is at least 1.
std::uint32_t CountCores(const TopologySource& source);

struct StartupFacts {
  std::uint32_t coreCount;
  std::uint32_t pageSize;
  std::uint32_t mainThreadId;
};

// Gathered on the first call (thread-safe); the calling thread of that first
// call becomes the main thread. The library makes that call when it is loaded.
const StartupFacts& GetStartupFacts();

std::uint32_t CoreCount();
std::uint32_t PageSize();
std::uint32_t MainThreadId();

// The load/unload hook. Reason 1 (process attach) gathers the start-up facts;
// every other reason does nothing. Always answers 1. It neither moves the
// calling thread to other processors nor maps anything at a fixed address.
int LibraryAttach(void* module, std::uint32_t reason, void* reserved);

}  // namespace orv::os
