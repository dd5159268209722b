#version 120
// pow of a constant base by exponents whose x and y are both 1.0: value
// numbering merged y's product of log2(base.y) into x's, so y came out as x.
varying vec3 in0;
varying float in2;
void main()
{
  gl_FragData[0] = pow(vec4(0.15625, 0.625, 1.125, 25.125), vec4(1.0, 1.0, in0.y, in2));
}
