// The optional outside preprocessor that rewrites a shader before the
// companion builder reads its declarations. It is looked up, loaded, called
// and unloaded on every use; any failure leaves the text unchanged.
#pragma once

#include <string>

namespace orv {

// Protocol of the outside function: (NUL-terminated input, output buffer,
// pointer to the buffer's capacity in bytes) -> nonzero on success. On
// failure it may store the capacity it needs; the caller retries once.
using RunPreprocessorFn = int (*)(const char* input, char* output, int* capacity);

inline constexpr const char kPreprocessorModuleEnv[] = "ORV_MODULE_PATH";
inline constexpr const char kPreprocessorLibraryName[] = "libORVPreProcessor.so";
inline constexpr const char kPreprocessorFunctionName[] = "RunPreprocessor";
inline constexpr int kPreprocessorFirstCapacity = 2048;
// A reported size above this is not believed.
inline constexpr int kPreprocessorMaxCapacity = 64 << 20;

// The absolute folder that holds the library: ORV_MODULE_PATH when it is an
// absolute path, else "ZEV/Orvane" under the install prefix's library
// folder. Empty when neither is absolute; never the current directory.
std::string PreprocessorModuleFolder();

// The preprocessed text, or a copy of text (null reads as "").
std::string RunExternalPreprocessor(const char* text);

}  // namespace orv
