#version 130
// continue inside the cases of switches inside loops: a do-while runs its
// test before it goes round again; nested switches, the default, a continue
// under an if of a case, a break that leaves only the switch, and code after
// a case's break or continue, which never runs.
uniform int count;
uniform int mode;
in vec4 colour;
out vec4 result;
void main() {
  vec4 c = vec4(0.0);
  int i = 0;
  do {
    i++;
    switch (i + mode) {
      case 1:
        c.x += 1.0;
        continue;
        c.x += 100.0;
      case 2:
        switch (mode) {
          case 0: continue;
          default: c.y += 1.0;
        }
        break;
      default:
        if (i > 5) continue;
        c.z += 1.0;
        break;
        c.z += 100.0;
    }
    c.w += 1.0;
  } while (i < count);
  int j = 0;
  while (j < count) {
    j++;
    switch (j) {
      case 1: continue;
      default: c += colour;
    }
  }
  result = c;
}
