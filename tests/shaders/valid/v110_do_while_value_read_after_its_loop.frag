#version 110
// A do-while whose counter and a flag set under an if are read after the
// loop: converted to a counted loop, the values after it must be those of
// the last round, not of the round before.
uniform float u3;
void main()
{
  bool flag = false;
  int i = 0;
  do
  {
    ++i;
    if (u3 < 100.0)
    {
      flag = true;
    }
  } while (i < 6);
  gl_FragData[0] = vec4(float(i), float(flag), 0.0, 1.0);
}
