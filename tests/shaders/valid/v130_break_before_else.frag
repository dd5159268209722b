#version 130
// A then side that ends in a break, followed by an else: the statistics
// export failed where the disassembly compiled.
uniform float u1;
uniform float u2;
in float in0;
void main()
{
  float acc = 0.0;
  for (int i = 0; i < 7; ++i)
  {
    if (u2 > 0.5)
    {
      if (u1 > in0) break;
    }
    else
    {
      acc += in0;
    }
  }
  gl_FragColor = vec4(acc);
}
