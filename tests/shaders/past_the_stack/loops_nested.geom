#version 150
// Loops nested past the geometry stage's control-flow stack: the inner
// levels take the software forms, emits and breaks among them.
layout(triangles) in;
layout(points, max_vertices = 8) out;
in vec4 colour[];
out vec4 c;
void main() {
  vec4 a = colour[0], b = colour[1];
  float s = 0.0;
  int n = 0;
  int m = 1 + int(a.w > 4.0);
  int i0 = 0;
  while (i0 < m) {
    i0++;
  int i1 = 0;
  while (i1 < m) {
    i1++;
  int i2 = 0;
  while (i2 < m) {
    i2++;
  int i3 = 0;
  while (i3 < m) {
    i3++;
  int i4 = 0;
  while (i4 < m) {
    i4++;
  int i5 = 0;
  while (i5 < m) {
    i5++;
  int i6 = 0;
  while (i6 < m) {
    i6++;
  int i7 = 0;
  while (i7 < m) {
    i7++;
  int i8 = 0;
  while (i8 < m) {
    i8++;
  int i9 = 0;
  while (i9 < m) {
    i9++;
  int i10 = 0;
  while (i10 < m) {
    i10++;
  int i11 = 0;
  while (i11 < m) {
    i11++;
  int i12 = 0;
  while (i12 < m) {
    i12++;
  int i13 = 0;
  while (i13 < m) {
    i13++;
  int i14 = 0;
  while (i14 < m) {
    i14++;
  int i15 = 0;
  while (i15 < m) {
    i15++;
  int i16 = 0;
  while (i16 < m) {
    i16++;
  int i17 = 0;
  while (i17 < m) {
    i17++;
  int i18 = 0;
  while (i18 < m) {
    i18++;
  int i19 = 0;
  while (i19 < m) {
    i19++;
  int i20 = 0;
  while (i20 < m) {
    i20++;
  int i21 = 0;
  while (i21 < m) {
    i21++;
  int i22 = 0;
  while (i22 < m) {
    i22++;
  int i23 = 0;
  while (i23 < m) {
    i23++;
  int i24 = 0;
  while (i24 < m) {
    i24++;
  int i25 = 0;
  while (i25 < m) {
    i25++;
  int i26 = 0;
  while (i26 < m) {
    i26++;
  int i27 = 0;
  while (i27 < m) {
    i27++;
  int i28 = 0;
  while (i28 < m) {
    i28++;
  int i29 = 0;
  while (i29 < m) {
    i29++;
  int i30 = 0;
  while (i30 < m) {
    i30++;
    int j = 0;
    while (j < 4) {
      j++;
      if (b.x > float(j) * 0.5 - 1.0) {
        s += b.y;
        if (s > 1.5) break;
      } else {
        n += j;
        continue;
      }
      n += 2;
      if (b.z < 0.0) {
        if (b.w < -1.0) break;
        s -= 0.25;
      }
      if (a.z > float(j) - 2.0) {
        c = vec4(s, float(n), a.z, float(j));
        gl_Position = gl_in[1].gl_Position;
        EmitVertex();
      }
    }
    int k = 0;
    while (k < 3 && a.x > float(k) - 1.5) { k++; s += 0.5; }
    if (a.y > 0.0) s += a.y; else s -= a.z;
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  }
  c = vec4(s, float(n), a.x, b.x);
  gl_Position = gl_in[0].gl_Position;
  EmitVertex();
}
