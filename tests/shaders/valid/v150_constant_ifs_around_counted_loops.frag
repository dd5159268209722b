#version 150
// A generated program: a constant switch and constant ifs
// around literal-bound loops. Folding the ifs left by the counted-loop
// conversion once followed a parent link to a deleted if.
in vec2 in0;
in vec4 in1;
uniform vec3 u2;
uniform sampler2D s3;
out vec4 o4;
out vec4 o5;
void main()
{
  if (all(bvec4(true)))
  {
    ivec4 v6 = ivec4(-2, -6, -6, -2);
    v6 = (true ? v6 : ((((v6 - v6) / (((-(v6.y)) & 7) + 1)) & 0xffff) % ((((-(v6)) - v6.r) & 7) + 1)));
  }
  float v7 = texelFetch(s3, clamp(ivec2(clamp(u2.br, -4096.0, 4096.0)), ivec2(0), textureSize(s3, 0) - 1), 0).b;
  vec3 v8 = (all(bvec4(true)) ? (textureProj(s3, vec3((floor((in1.tp + in0) * 64.0 + 0.5) * 0.015625), 2.0)).sqp / (abs((u2 + vec3(-0.5))) + 0.25)) : reflect(((vec2(0.125, 1.0) * mat3x2(-1.0)) - 0.75), ((in1.x * in0) * (mat4x2(-1.0) * mat3x4(100.0)))));
  switch (((11 + (-(2))) / ((clamp(sign(3), -3, 5) & 7) + 1)))
  {
  case 0:
    {
      if ((5u < 8u))
      {
        if (((textureLod(s3, (floor((vec2(3.0) - v7) * 64.0 + 0.5) * 0.015625), (floor(clamp(max(in0.s, in0.s), 0.0, 4.0) * 64.0 + 0.5) * 0.015625)).q * min((2.0 / (abs(-0.0625) + 0.25)), in0.x)) == v8.r))
        {
          for (int i9 = 0; i9 < 3 && i9 < 6; ++i9)
          {
            float a10[2] = float[2]((((u2.g / -(abs(in1.p) + 0.25)) - max(-0.5, v8.z)) + ((in0.r * v8.r) * (in1.p + u2.b))), (mix(min(u2.y, 0.25), in0.g, in1.b) / -(abs((length(u2.tt) + (-(in1.y)))) + 0.25)));
            v7 = exp(clamp((((6u << (5u & 31u)) > 1u) ? max(u2.b, a10[((i9) & 1)]) : cosh(clamp(clamp(4.0, -1.5, 2.0), -8.0, 8.0))), -8.0, 8.0));
          }
          mat4x2 v11 = mat4x2((in0.y * transpose(mat4(-1.0))));
          if (true)
          {
            v7 = ((((v8.y + 0.75) / (abs(pow((abs(in0.t) + 0.125), clamp(in1.z, -8.0, 8.0))) + 0.25)) + (inversesqrt((abs(in0.y) + 0.125)) * v7)) / -(abs((v8.p + (u2.z * u2.s))) + 0.25));
            int v12 = -6;
          }
          int i13 = 0;
          while (i13 < 2)
          {
            i13++;
          }
        }
      }
      else
      {
      }
    }
    break;
  case 2:
    {
    }
    break;
  }
  o4 = abs(in1) + abs(vec4(v7)) + abs(vec4(v8, 0.5));
  o5 = abs(((vec4(0.75, 100.0, 0.125, -0.5) + in1) - atan(inversesqrt((abs(in1) + 0.125)), (abs((in1 + in1.a)) + 0.125)))) + abs(vec4(v7)) + abs(vec4(v7));
}
