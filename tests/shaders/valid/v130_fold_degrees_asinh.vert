#version 130
// degrees() and radians() fold through the float factors the generated code
// multiplies by; asinh folds as an odd function.
void main() {
  const vec4 d = degrees(vec4(1.0, 2.0, -0.5, 3.14159265));
  float a[all(lessThan(abs(d - vec4(57.29578, 114.59156, -28.64789, 180.0)), vec4(0.0001))) ? 1 : -1];
  const vec2 r = radians(vec2(180.0, -90.0));
  float b[(abs(r.x - 3.1415927) < 0.000001 && abs(r.y + 1.5707964) < 0.000001) ? 1 : -1];
  const vec2 s = asinh(vec2(0.5, -1.0e9));
  float c[(abs(s.x - 0.4812118) < 0.000001 && abs(s.y + 21.416413) < 0.0001) ? 1 : -1];
  gl_Position = vec4(d.x, r.y, s.y, float(a.length() + b.length() + c.length()));
}
