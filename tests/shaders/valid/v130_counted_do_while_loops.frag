#version 130
// Do-while loops with a literal bound: the test after the body, on the
// incremented counter and on the counter before its step, and a body that
// runs once because the test fails at once; counters read after the loops.
in vec4 colour;
flat in ivec2 seed;
out vec4 result;
void main()
{
  int m = seed.y;
  int r = 0;
  do {
    m = m * 2 + 1;
    r++;
  } while (r < 5);
  vec4 sum = vec4(0.0);
  int s = 3;
  do {
    sum = sum * 0.5 + colour;
    s += 2;
  } while (s <= 11);
  int once = 7;
  float steps = 0.0;
  do {
    steps += colour.w + 0.5;
    once++;
  } while (once < 3);
  result = sum + vec4(float(m & 0xffff), float(r * 100 + s), steps, float(once));
}
