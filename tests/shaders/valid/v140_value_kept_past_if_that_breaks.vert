#version 140
// The inner if always breaks on its else side, so the block after it has one
// way in; the value carried round the inner loop must still reach its
// register there, not be copied back from a register nothing wrote.
in vec4 position;
uniform uint limit;
out vec2 carried;
void main() {
  float v = 0.125;
  int outer = 0;
  do {
    ++outer;
    for (int k = 0; k < 3; ++k) {
      if (limit > 100u) {
      } else {
        bool stop = true;
        if (stop) break;
        else v = 7.0;
      }
    }
  } while (outer < 2);
  gl_Position = position;
  carried = vec2(v, float(outer));
}
