/*
 * Appends debug text to one file per channel in a given folder. A channel's index selects its
 * name, its FILE pointer and the lock held while that file is written, flushed or closed. Files
 * open on the first write, so unused channels leave none behind.
 */
#include "gl/compiler/dump_files.h"

#include <filesystem>

#include "analysis/os/lock.h"

namespace orv::SCL {
namespace {

// Position is the channel index: 2 yields glslvs.txt, so reordering entries redirects output.
constexpr const char* kChannelFiles[DebugDumpFiles::kChannels] = {
    "scl_generic.txt",    "scl_fetchshader.txt", "glslvs.txt",        "glslgs.txt",
    "glslfs.txt",         "glslhs.txt",          "glslds.txt",        "scl_fetchshader_info.txt",
    "scl_vs_info.txt",    "scl_gs_info.txt",     "scl_fs_info.txt",   "scl_hs_info.txt",
    "scl_ds_info.txt",    "rawilvp.txt",         "rawilfp.txt",       "ilvp.txt",
    "ilfp.txt",           "glslcs.txt",          "scl_cs_info.txt",
};

}  // namespace

DebugDumpFiles::DebugDumpFiles(std::string folder) : folder_(std::move(folder)) {
  for (os::LockObject*& lock : locks_) lock = os::LockCreate(nullptr);
}

DebugDumpFiles::~DebugDumpFiles() {
  // Must precede the loop below, because closing acquires these locks.
  CloseAll();
  for (os::LockObject*& lock : locks_) {
    if (lock != nullptr) os::LockDestroy(lock);
    lock = nullptr;
  }
}

const char* DebugDumpFiles::ChannelFileName(int index) {
  return index >= 0 && index < kChannels ? kChannelFiles[index] : nullptr;
}

bool DebugDumpFiles::IsOpen(int index) const {
  return index >= 0 && index < kChannels && files_[static_cast<size_t>(index)] != nullptr;
}

void DebugDumpFiles::Write(int index, std::string_view text) {
  // An empty folder turns dumping off; out-of-range indices are dropped.
  if (index < 0 || index >= kChannels || folder_.empty()) return;
  const auto i = static_cast<size_t>(index);
  os::LockAcquire(locks_[i]);
  if (files_[i] == nullptr) {
    const std::filesystem::path path = std::filesystem::path(folder_) / kChannelFiles[i];
    // A failed open leaves the pointer null, so this text is dropped and the next write tries
    // again.
    files_[i] = std::fopen(path.c_str(), "w");
  }
  if (files_[i] != nullptr) {
    std::fwrite(text.data(), 1, text.size(), files_[i]);
    // Flushing per write keeps the text if the process later crashes.
    std::fflush(files_[i]);
  }
  os::LockRelease(locks_[i]);
}

void DebugDumpFiles::FlushAll() {
  for (size_t i = 0; i < files_.size(); ++i) {
    os::LockAcquire(locks_[i]);
    if (files_[i] != nullptr) std::fflush(files_[i]);
    os::LockRelease(locks_[i]);
  }
}

void DebugDumpFiles::CloseAll() {
  for (size_t i = 0; i < files_.size(); ++i) {
    os::LockAcquire(locks_[i]);
    if (files_[i] != nullptr) {
      std::fflush(files_[i]);
      std::fclose(files_[i]);
      // Null lets a later Write reopen the file, whose "w" mode discards the earlier contents.
      files_[i] = nullptr;
    }
    os::LockRelease(locks_[i]);
  }
}

}  // namespace orv::SCL
