#version 130
// A vertex loop counted by a uniform, with a value carried round it.
uniform int count;
in vec4 position;
out vec4 tint;
void main()
{
  vec4 p = position;
  for (int i = 0; i < count; i++)
    p = p * 0.5 + vec4(1.0, 0.25, -0.5, 0.0);
  gl_Position = p;
  tint = vec4(float(count), p.xy, 1.0);
}
