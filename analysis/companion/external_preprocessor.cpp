#include "analysis/companion/external_preprocessor.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef ORV_INSTALL_LIBDIR
#define ORV_INSTALL_LIBDIR ""
#endif

namespace orv {
namespace {

const char* ModuleEnvironment() {
#if defined(__GLIBC__)
  // Ignored in set-id processes: an environment must not choose their code.
  return secure_getenv(kPreprocessorModuleEnv);
#else
  return std::getenv(kPreprocessorModuleEnv);
#endif
}

// Closes the library on every way out.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  void* Symbol(const char* name) const { return handle_ == nullptr ? nullptr : dlsym(handle_, name); }

 private:
  void* handle_;
};

// One call; true only when the function succeeded and left a NUL inside the
// buffer.
bool CallPreprocessor(RunPreprocessorFn fn, const char* input, int& capacity, std::string& result) {
  std::vector<char> buffer(static_cast<std::size_t>(capacity), '\0');
  const std::size_t size = buffer.size();
  if (fn(input, buffer.data(), &capacity) == 0) return false;
  const void* nul = std::memchr(buffer.data(), '\0', size);
  if (nul == nullptr) return false;
  result.assign(buffer.data(), static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.data()));
  return true;
}

}  // namespace

std::string PreprocessorModuleFolder() {
  const char* env = ModuleEnvironment();
  if (env != nullptr && env[0] == '/') return env;
  const std::string libdir = ORV_INSTALL_LIBDIR;
  if (libdir.empty() || libdir[0] != '/') return std::string();
  return libdir + (libdir.back() == '/' ? "" : "/") + "ZEV/Orvane";
}

std::string RunExternalPreprocessor(const char* text) {
  const char* input = text != nullptr ? text : "";
  std::string result = input;
  std::string path = PreprocessorModuleFolder();
  if (path.empty()) return result;
  if (path.back() != '/') path += '/';
  path += kPreprocessorLibraryName;

  LoadedLibrary library(path);
  auto fn = reinterpret_cast<RunPreprocessorFn>(library.Symbol(kPreprocessorFunctionName));
  if (fn == nullptr) return result;

  int capacity = kPreprocessorFirstCapacity;
  std::string output;
  if (CallPreprocessor(fn, input, capacity, output)) return output;
  // One retry with the size the function asked for, when that size is sane.
  if (capacity < 1 || capacity > kPreprocessorMaxCapacity) return result;
  if (CallPreprocessor(fn, input, capacity, output)) return output;
  return result;
}

}  // namespace orv
