#version 120
// Was refused (status 13): constant columns entering a loop were moved in
// from a raw-bits literal that the assembler could neither inline nor place;
// they now read a literal of known values. Agrees; reduced to
// tests/shaders/valid/v120_folded_zero_columns_entering_loop.frag. Was
// generated seed 193.
varying vec4 in0;
varying vec4 in1;
uniform vec2 u2[4];
uniform samplerCube s4;
int f0()
{
  int i5 = 0;
  {
    i5++;
  }
  for (int i7 = 0; i7 < 2; ++i7)
  return i5;
}
void f1(inout mat4 p10, vec3 p11)
{
  for (int i12 = 0; i12 < 2 && i12 < (-3 + 6); i12++)
  {
  }
}
void main()
{
  mat4 v14 = ((outerProduct(in0, in1) / (abs(1.5) + 0.25)) + (-(mat4(in0, vec4(0.5, 10.0, 1.5, 1.5), in0, vec4(1.5, 0.5, 2.0, 2.0))))); f1(v14, (((v14[0].w - in0.a) * (mat2x3(-0.0625) * mat4x2(0.125))) * ((in0.w <= -1.0) ? log((abs(in0) + 0.125)) : textureCube(s4, in1.yzx))));
  int i15 = 0;
  {
    i15++;
    int i16 = 0;
    do
    {
      ++i16;
      v14 = (-((matrixCompMult((mat2x4(3.0, 0.5, 1.5, 1.0, -1.0, 10.0, 1.0, -1.0) * mat2(-0.0625)), mat2x4(u2[2].t)) * mat4x2(-0.5))));
      for (int i19 = 0; i19 < 1 && i19 < f0(); i19++)
      {
        v14[0] *= floor(((in0 + vec4(10.0, 3.0, 2.0, -2.5)) + in0));
        {
          for (int i22 = 0; i22 < 1; ++i22)
          {
            for (int i24 = 0; i24 < 1; ++i24)
            {
            }
          }
        }
      }
    } while (i16 < 6);
  }
  gl_FragColor = reflect(vec4(0.0, -0.5, 100.0, 4.0), ceil(ceil(in1))) + (v14[0]).xyzw + (v14[0]).xyzw;
}
