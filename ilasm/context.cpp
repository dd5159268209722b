// Token output and the message path of one run.
#include "ilasm/context.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tamsel {

namespace {
// The image header stores the token byte count in 32 bits after 8 header bytes.
constexpr uint64_t kMaxTokenBytes = 0xFFFFFFFFull - 8;
constexpr uint32_t kPage = 4096;
}  // namespace

Context::Context(const Callbacks& callbacks) : callbacks_(callbacks) {}

Context::~Context() { Free(tokens_.data); }

// A failed allocation leaves the capacity at 0 and does not mark the run as failed; the first
// EmitBytes then finds no room and calls Grow, which can start from an empty buffer.
void Context::Start() {
  uint32_t size = tokens_.minimumSize > kPage ? tokens_.minimumSize : kPage;
  tokens_.data = static_cast<uint8_t*>(Alloc(size));
  if (tokens_.data) tokens_.capacity = size;
}

void* Context::Alloc(size_t size) {
  return callbacks_.allocate ? callbacks_.allocate(callbacks_.userData, size) : nullptr;
}

void Context::Free(void* block) {
  if (block && callbacks_.release) callbacks_.release(callbacks_.userData, block);
}

bool Context::Grow(size_t n) {
  // With n = 4 and a capacity of 4096, 4 + 8192 + 4095 = 12291 rounds down to three pages, 12288
  // bytes. The sum is taken in 64 bits so that doubling a large capacity can't wrap.
  uint64_t wanted = (static_cast<uint64_t>(n) + 2ull * tokens_.capacity + kPage - 1) / kPage * kPage;
  if (static_cast<uint64_t>(tokens_.position) + n > kMaxTokenBytes) return false;
  // The capped size still has room for the append, because position + n was found to be within the
  // same limit.
  if (wanted > kMaxTokenBytes) wanted = kMaxTokenBytes;
  uint8_t* block = static_cast<uint8_t*>(Alloc(static_cast<size_t>(wanted)));
  if (!block) return false;
  if (tokens_.length) std::memcpy(block, tokens_.data, tokens_.length);
  // The old block goes only after the copy, so a failed allocation above leaves the bytes written
  // so far in place.
  Free(tokens_.data);
  tokens_.data = block;
  tokens_.capacity = static_cast<uint32_t>(wanted);
  return true;
}

void Context::EmitBytes(const void* data, size_t n) {
  if (failed_) return;
  // The position never passes the capacity, so this subtraction can't wrap, whereas position + n
  // might.
  if (tokens_.capacity - tokens_.position < n && !Grow(n)) {
    // A partial stream must never pass for a result.
    failed_ = true;
    Message("Error: IL Text Translator: out of memory for the token stream\n");
    return;
  }
  std::memcpy(tokens_.data + tokens_.position, data, n);
  tokens_.position += static_cast<uint32_t>(n);
  if (tokens_.position > tokens_.length) tokens_.length = tokens_.position;
}

void Context::EmitToken(uint32_t word) {
  uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                      static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  EmitBytes(bytes, 4);
}

void Context::EmitFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  EmitToken(bits);
}

void Context::EmitString(const char* text, size_t length) {
  if (!text) return;
  // The word count field carries the length as a 16-bit value; longer text
  // cannot be described and is refused rather than truncated.
  if (length > 0xFFFF) {
    SyntaxError("comment longer than 65535 characters");
    return;
  }
  // The count includes a terminating zero, so a length that is a multiple of four costs one more
  // word: 3 characters take 1 word, 4 take 2.
  uint32_t words = static_cast<uint32_t>((length + 1 + 3) / 4);
  EmitToken(15);
  EmitToken(words);
  uint32_t padded = words * 4;
  uint8_t tail[4] = {0, 0, 0, 0};
  // Whole words go out directly; the 0 to 3 characters left over are laid into a zeroed word. That
  // makes padded - whole equal to 4 at every length.
  size_t whole = length / 4 * 4;
  EmitBytes(text, whole);
  std::memcpy(tail, text + whole, length - whole);
  EmitBytes(tail, padded - whole);
}

void Context::PatchToken(uint32_t bytePosition, uint32_t word) {
  if (failed_ || static_cast<uint64_t>(bytePosition) + 4 > tokens_.length) return;
  uint8_t* p = tokens_.data + bytePosition;
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
  p[3] = static_cast<uint8_t>(word >> 24);
}

int Context::Message(const char* format, ...) {
  ++messages_;
  size_t limit = 2 * std::strlen(format);
  char* text = static_cast<char*>(Alloc(limit + 1));
  if (!text) return -1;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, limit + 1, format, args);
  va_end(args);
  text[limit] = '\0';
  int result = callbacks_.message ? callbacks_.message(callbacks_.userData, text) : -1;
  // The text lives only until the callback returns, so a callback that keeps it must copy it.
  Free(text);
  return result;
}

void Context::SyntaxError(const char* reason) {
  Message("Error: IL Text Translator(line=%d): %s near %s  \n", line, reason,
          currentText ? currentText : "");
}

bool Context::Output() {
  if (failed_) return false;
  // Having no callback or no tokens counts as delivered; otherwise the callback signals success
  // with 0.
  if (!callbacks_.output || tokens_.length == 0) return true;
  return callbacks_.output(callbacks_.userData, tokens_.data, tokens_.length) == 0;
}

}  // namespace tamsel
