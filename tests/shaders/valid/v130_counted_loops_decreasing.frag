#version 130
// Loops that count down by a literal step: the count of rounds from the
// start down to the bound, odd steps that pass over it, a bound reached
// exactly, and the counters read after the loops.
in vec4 colour;
flat in ivec2 seed;
out vec4 result;
void main()
{
  int k = seed.x;
  int n = 10;
  while (n > 0) {
    k = k * 3 + seed.y;
    n -= 3;
  }
  vec4 sum = vec4(0.0);
  for (int i = 8; i >= 0; --i)
    sum = sum * 0.5 + colour;
  int down = 20;
  float steps = 0.0;
  while (down > 5) {
    steps += colour.z;
    down = down - 5;
  }
  result = sum + vec4(float(k & 0xffff), float(n * 10 + down), steps, 0.0);
}
