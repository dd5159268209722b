// expect: error(#131) Syntax error: pre-mature EOF parse error
void main()
{
    gl_Position = vec4(0.0);
