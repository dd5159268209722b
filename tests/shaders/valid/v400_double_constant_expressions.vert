#version 400
// Double constant expressions fold in double.
void main() {
  const double a = distance(dvec2(0.0lf, 0.0lf), dvec2(3.0lf, 4.0lf));
  float x[(a == 5.0lf) ? 1 : -1];
  const dvec3 c = cross(dvec3(1.0lf, 0.0lf, 0.0lf), dvec3(0.0lf, 1.0lf, 0.0lf));
  float y[(c == dvec3(0.0lf, 0.0lf, 1.0lf) && dot(c, c) == 1.0lf) ? 1 : -1];
  const dmat2 m = inverse(dmat2(2.0lf, 0.0lf, 0.0lf, 4.0lf)) * dmat2(1.0lf);
  float z[(m[1][1] == 0.25lf && determinant(m) == 0.125lf && (m * dvec2(4.0lf))[0] == 2.0lf) ? 1 : -1];
  const double s = step(0.5lf, 0.7lf) + mix(1.0lf, 3.0lf, 0.5lf) + smoothstep(0.0lf, 1.0lf, 0.5lf);
  float w[(s == 3.5lf) ? 1 : -1];
  const dvec2 n = normalize(dvec2(3.0lf, 4.0lf));
  float v[(abs(n.x - 0.6lf) < 1e-15lf && length(n) == 1.0lf) ? 1 : -1];
  const double q = 1.5lf / 0.5lf - 2.0lf * 1.0lf + floor(-0.5lf) + sqrt(4.0lf);
  float u[(q == 2.0lf && 2.0lf < 3.0lf && 1.0lf / 3.0lf == 0.333333333333333314829616256247lf) ? 1 : -1];
  const dvec3 r = reflect(dvec3(1.0lf, -1.0lf, 0.0lf), dvec3(0.0lf, 1.0lf, 0.0lf));
  float t[(r == dvec3(1.0lf, 1.0lf, 0.0lf) && faceforward(1.0lf, -1.0lf, 1.0lf) == 1.0lf) ? 1 : -1];
  gl_Position = vec4(float(a + s + q), float(x.length() + y.length() + z.length() + w.length() + v.length() + u.length() + t.length()), 0.0, 1.0);
}
