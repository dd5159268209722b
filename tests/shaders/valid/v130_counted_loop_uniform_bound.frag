#version 130
// Loops bounded by a uniform: counted loops whose count the client reads
// from the constant buffer. Every round changes the colour, so a count
// that is off by one or zero shows; the counters are read after the loops.
uniform int n;
uniform int m;
in vec4 colour;
out vec4 result;
void main()
{
  vec4 sum = vec4(0.0);
  int i;
  for (i = 0; i < n; ++i)
    sum = sum * 0.5 + colour;
  float steps = 0.0;
  int j = 0;
  while (m > j) {
    steps += colour.y + 1.0;
    j++;
  }
  result = sum + vec4(float(i), steps, float(j * 10), 0.0);
}
