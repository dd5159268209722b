// expect: error(#196) '[' gl_TexCoord can only have a max array size of up to gl_MaxTextureCoords
varying vec4 gl_TexCoord[];
void main()
{
    gl_TexCoord[40] = vec4(1.0);
    gl_Position = vec4(0.0);
}
