#version 130
// A counted loop in a vertex program: the position moves once per round and
// an integer doubles, so the trip count reaches both outputs.
in vec4 position;
in int start;
out vec2 rounds;
void main()
{
  vec4 p = position;
  int bits = start;
  int i = 0;
  while (i < 5) {
    p = p * 0.5 + vec4(1.0);
    bits = bits * 2 + 1;
    ++i;
  }
  gl_Position = p;
  rounds = vec2(float(bits & 0xffff), p.x);
}
