#version 130
// Two ints carried out of a do-while whose only exit is its end test, one of
// them updated under an if: both must reach the output from their own
// registers after the loop.
uniform int start;
uniform float limit;
in vec4 p;
out vec4 colour;
void main()
{
  int total = start;
  int rounds = 0;
  do {
    ++rounds;
    if (p.x + limit < p.y)
      total += 9 / ((rounds & 7) + 1) + 4;
  } while (rounds < 1);
  colour = p + vec4(float(total)) + vec4(float(rounds));
}
