#version 120
// Columns of m folded to zero enter the inner loop's header as constants that
// no definition holds: the moves that give them to the loop read a literal
// the hardware compile could neither inline nor place (it was refused).
varying vec4 in0;
uniform float u;
int one()
{
  int i = 0;
  i++;
  return i;
}
void main()
{
  mat4 m = mat4(1.0);
  int n = 0;
  do
  {
    ++n;
    m = -(mat2x4(u) * mat4x2(-0.5));
    for (int j = 0; j < 1 && j < one(); j++)
      m[0] = in0;
  } while (n < 6);
  gl_FragColor = m[0] + m[2];
}
