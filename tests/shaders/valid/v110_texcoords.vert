// Fills the fixed-function texture coordinates in a loop.
uniform int layers;
uniform mat4 textureMatrices[4];

void main()
{
    for (int i = 0; i < 4; i++) {
        if (i >= layers)
            break;
        gl_TexCoord[i] = textureMatrices[i] * gl_MultiTexCoord0;
    }
    gl_ClipDistance[0] = dot(gl_Vertex, vec4(0.0, 1.0, 0.0, 0.0));
    gl_Position = ftransform();
}
