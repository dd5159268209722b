// The output callback through which the VLIW printers hand their text on:
// a record whose first member is the function, so a text sink (or a test
// collecting into a string) can stand behind it.
#pragma once

namespace orv::vliw {

// (user data, tag, text, unused) -> int. The printers pass an empty tag except
// for the copy shader's closing line ("cs").
using OutputFn = int (*)(void* user, const char* tag, const char* text, void* extra);

struct OutputCallback {
  OutputFn write = nullptr;
};

}  // namespace orv::vliw
