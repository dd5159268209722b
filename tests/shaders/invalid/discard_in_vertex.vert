// expect: error(#139) 'discard' supported in fragment shaders only
attribute vec4 p;
void main()
{
    if (p.w < 0.0)
        discard;
    gl_Position = p;
}
