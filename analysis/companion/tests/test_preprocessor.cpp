// A preprocessor library for the loading tests. The first word of the input
// picks a behaviour, so one library serves every case:
//   "BIG"    needs 5000 bytes: fails with 5000 reported until it gets them
//   "FAIL"   always fails, reporting 4096
//   "ZERO"   fails reporting 0
//   "HUGE"   fails reporting the largest int
//   "NOTERM" claims success but fills the buffer without a NUL
//   other    succeeds with "#define PP_<capacity>" and a line feed before the text
#include <cstdio>
#include <cstring>
#include <climits>

namespace {
bool Starts(const char* text, const char* word) { return std::strncmp(text, word, std::strlen(word)) == 0; }
}  // namespace

extern "C" __attribute__((visibility("default"))) int RunPreprocessor(const char* input, char* output,
                                                                       int* capacity) {
  if (Starts(input, "BIG")) {
    if (*capacity < 5000) {
      *capacity = 5000;
      return 0;
    }
  } else if (Starts(input, "FAIL")) {
    *capacity = 4096;
    return 0;
  } else if (Starts(input, "ZERO")) {
    *capacity = 0;
    return 0;
  } else if (Starts(input, "HUGE")) {
    *capacity = INT_MAX;
    return 0;
  } else if (Starts(input, "NOTERM")) {
    std::memset(output, 'x', static_cast<size_t>(*capacity));
    return 1;
  }
  const int written = std::snprintf(output, static_cast<size_t>(*capacity), "#define PP_%d\n%s", *capacity, input);
  return written >= 0 && written < *capacity ? 1 : 0;
}
