#include "analysis/output/sink.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace orv {
namespace {

// Valid from TextSinkBegin to TextSinkEnd of one export call; the exports
// serialise themselves, so one state serves the process.
struct TextSinkState {
  char* buffer = nullptr;
  std::int64_t position = 0;  // bytes appended or counted so far
  std::int64_t capacity = 0;  // buffer size - 1; below 0: nothing may be written
};
TextSinkState g_sink;

bool Writable() { return g_sink.buffer != nullptr && g_sink.capacity >= 0; }

}  // namespace

void TextSinkBegin(char* buffer, int size) {
  g_sink.buffer = buffer;
  g_sink.position = 0;
  g_sink.capacity = static_cast<std::int64_t>(size) - 1;
  if (Writable()) buffer[0] = '\0';
}

void TextSinkAppend(const char* text) {
  if (text == nullptr) return;
  const std::int64_t length = static_cast<std::int64_t>(std::strlen(text));
  if (Writable()) {
    const std::int64_t room = g_sink.capacity - g_sink.position;
    if (room > 0) {
      const std::int64_t n = length < room ? length : room;
      std::memcpy(g_sink.buffer + g_sink.position, text, static_cast<std::size_t>(n));
      g_sink.buffer[g_sink.position + n] = '\0';
    }
  }
  g_sink.position += length;
}

int TextSinkCallback(void* /*user*/, const char* /*tag*/, const char* text, void* /*extra*/) {
  TextSinkAppend(text);
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

void TextSinkLine(void* /*user*/, const char* /*prefix*/, const char* text, int /*reserved*/) {
  TextSinkAppend(text);
}

int TextSinkEnd(int* size) {
  if (Writable()) g_sink.buffer[g_sink.capacity] = '\0';
  const std::int64_t needed = g_sink.position + 1;
  if (size != nullptr) *size = needed > INT_MAX ? INT_MAX : static_cast<int>(needed);
  const int fitted = Writable() && needed <= g_sink.capacity + 1 ? 1 : 0;
  g_sink = TextSinkState{};
  return fitted;
}

}  // namespace orv
