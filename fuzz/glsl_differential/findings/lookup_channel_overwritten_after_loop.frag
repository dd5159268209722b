#version 140
// A uniform's y copied to x and exported after a loop: copy coalescing
// dropped the move and kept the lookup's y live, but the register allocator
// gave a sine in between the same channel.
in vec3 in0;
uniform uint u1;
uniform vec3 u2;
uniform vec2 u3;
out vec4 o4;
out vec4 o5;
void main()
{
  float v14 = (-((sin(clamp(in0.r, -16.0, 16.0)) + mod(pow((abs(u2.b) + 0.125), clamp(-0.5, -8.0, 8.0)), (abs((u3.r / (abs(u3.s) + 0.25))) + 0.25)))));
  float v15 = u2.y;
  for (int i16 = 0; i16 < -4; ++i16)
  {
    if (true) continue;
    v15 = 2.0;
  }
  o4 = vec4(v14);
  o5 = vec4(v15);
}
