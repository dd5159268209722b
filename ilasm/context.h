// One assembly run's context: the caller's callbacks, the growable token
// buffer the parser writes IL tokens into, and the message path that turns
// every diagnostic into the run's error text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel {

// Callbacks through which a run allocates, reports and hands over its output.
struct Callbacks {
  void* userData = nullptr;
  void* (*allocate)(void* userData, size_t size) = nullptr;
  void (*release)(void* userData, void* block) = nullptr;
  int (*message)(void* userData, const char* text) = nullptr;
  int (*output)(void* userData, const void* data, uint32_t size) = nullptr;
};

// Growable buffer of IL token bytes, at least doubling in whole pages.
struct TokenBuffer {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint32_t position = 0;
  uint32_t minimumSize = 4096;
};

class Context {
 public:
  explicit Context(const Callbacks& callbacks);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Gives the token buffer its first block (a failure is retried on append).
  void Start();

  void* Alloc(size_t size);
  void Free(void* block);

  void EmitToken(uint32_t word);
  void EmitFloat(float value);
  void EmitString(const char* text, size_t length);
  void EmitBytes(const void* data, size_t n);
  // Rewrites a word already emitted (macro-call placeholder).
  void PatchToken(uint32_t bytePosition, uint32_t word);
  uint32_t Position() const { return tokens_.position; }
  const TokenBuffer& Tokens() const { return tokens_; }

  // Formats a message (cut at twice the format's length) and hands it to the
  // message callback. Every call counts, whether or not it could be delivered.
  int Message(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "Error: IL Text Translator(line=...)" message naming the current token.
  void SyntaxError(const char* reason);

  // Hands the token bytes to the output callback; false when that failed.
  bool Output();

  int messageCount() const { return messages_; }
  // Set when token storage could not be grown: the stream is incomplete.
  bool failed() const { return failed_; }

  // Scanner position, for messages.
  int line = 1;
  const char* currentText = nullptr;

 private:
  bool Grow(size_t n);

  Callbacks callbacks_;
  TokenBuffer tokens_;
  int messages_ = 0;
  bool failed_ = false;
};

}  // namespace tamsel
