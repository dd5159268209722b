#version 130
// An int updated in an if inside a do-while: after the loop, float(v7) converted R0.x, not v7's register.
// Removing the loop's skip edge made the first value carried out a copy and left the next one a phi
// with a single source, which no copy ever wrote; every such phi now becomes a copy.
in float in0;
in vec4 in1;
uniform int u2;
uniform float u3;
uniform sampler2D s4;
uniform sampler2DShadow s5;
out vec4 o6;
void main()
{
  int v7 = u2;
  int i8 = 0;
  do
  {
    ++i8;
    if (u3 + textureLod(s5, in1.xwy, 0.0) + in1.x < max(in1.x + textureLod(s4, in1.sq, in0).p, in1.b))
    {
      v7 += 5 + (9 / ((i8 & 7) + 1)) - 1;
    }
  } while (i8 < 1);
  o6 = in1 + vec4(float(v7)) + vec4(float(i8));
}
