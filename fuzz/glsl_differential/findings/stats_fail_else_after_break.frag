#version 330
// The statistics export failed where the disassembly compiled: a then side
// ending in a break, then an else.
in float in0;
uniform float u1;
uniform float u2;
layout(std140) uniform Block4 {
  float m7[3];
} b5;
const float k8 = -2.5;
void main()
{
  float v11 = (in0 / (abs(((k8 * -1.0) * 0.5)) + 0.25));
  bvec4 v12 = bvec4(true);
  int i13 = 0;
  do
  {
    ++i13;
    {
      {
        if ((u2 > 0.5))
        {
          if ((u1 > in0)) break;
        }
        else
        {
          float a18[2];
          a18[0] = u1;
          vec3 v19 = gl_FragCoord.yyy;
          a18[0] *= ((v12.p ? 1.5 : (-(v19.s))) / -(abs(asinh(u2)) + 0.25));
        }
      }
    }
  } while (i13 < 7);
}
