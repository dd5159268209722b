// expect: error(#246) Void function cannot return a value
#version 120
void main()
{
    return 1;
}
