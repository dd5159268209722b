// expect: error(#193) Higher index value already used for the array gl_TexCoord
varying vec4 gl_TexCoord[];
void main()
{
    gl_TexCoord[5] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
varying vec4 gl_TexCoord[3];
