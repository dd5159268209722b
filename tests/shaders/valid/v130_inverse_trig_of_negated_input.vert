#version 130
// asin and acos of a negated input: their expansions take the magnitude of
// the source, which must not keep the source's own negation.
uniform vec4 u;
in vec4 p;
void main()
{
  vec4 s = clamp(p * u, -1.0, 1.0);
  gl_Position = vec4(asin(-s.x), acos(-s.y), asin(-abs(s.z)), acos(-(s.w)));
}
