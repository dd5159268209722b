#version 130
// Loops with literal bounds that become counted loops: every round changes
// the result, so a trip count that is off by one, cut to a byte or zero
// shows in the colour; the counters are read after their loops too.
in vec4 colour;
flat in ivec2 seed;
out vec4 result;
void main()
{
  vec4 sum = vec4(0.0);
  int i = 0;
  while (i < 7) {
    sum = sum * 0.5 + colour;
    i++;
  }
  float steps = 0.0;
  int j = 0;
  while (j < 300) {
    steps += colour.x;
    j += 1;
  }
  int odd = 3;
  while (odd < 10) {
    sum.z += colour.y;
    odd += 2;
  }
  int k = seed.x;
  int n = 10;
  while (n > 0) {
    k = k * 3 + seed.y;
    n -= 3;
  }
  int m = seed.y;
  int r = 0;
  do {
    m = m * 2 + 1;
    r++;
  } while (r < 5);
  result = sum + vec4(steps, float(k & 0xffff), float(m & 0xffff), float(i * 100 + odd));
}
