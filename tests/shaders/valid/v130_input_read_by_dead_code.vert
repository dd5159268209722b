#version 130
// An input read only by a dead local has no load left, so the other inputs'
// registers do not follow the declaration order: the record's declared-input
// table says where each one goes.
in vec4 a;
in vec4 b;
in vec4 c;
void main()
{
  float unused = b.x * 2.0;
  gl_Position = a + c;
}
