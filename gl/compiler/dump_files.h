// Debug dump files: text channels (the tree dump writes channel 0) appended
// to fixed-name files. Files go only into the folder the caller names; with
// no folder nothing is written. A channel's file is created (truncated) at
// its first write, every write is flushed at once, and a file that cannot
// be created is skipped and tried again at the next write.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "glsl/parse/tree_builder.h"

namespace orv::os {
struct LockObject;
}

namespace orv::SCL {

class DebugDumpFiles : public glsl::TDebugDumpOutput {
 public:
  static constexpr int kChannels = 19;

  // An empty folder disables every channel.
  explicit DebugDumpFiles(std::string folder);
  ~DebugDumpFiles() override;
  DebugDumpFiles(const DebugDumpFiles&) = delete;
  DebugDumpFiles& operator=(const DebugDumpFiles&) = delete;

  // Appends text to channel index (0-18; others are ignored).
  void Write(int index, std::string_view text) override;
  void FlushAll() override;
  void CloseAll();

  // The file name of a channel, null outside 0-18.
  static const char* ChannelFileName(int index);
  const std::string& Folder() const { return folder_; }
  bool IsOpen(int index) const;

 private:
  std::string folder_;
  std::array<std::FILE*, kChannels> files_{};
  // Made with the object, so a channel's first open is serialised too.
  std::array<os::LockObject*, kChannels> locks_{};
};

}  // namespace orv::SCL
