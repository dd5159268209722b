#version 150 core
#extension all : warn
#define F(a,b) a ## b
#if defined(F) && (1 << 3) == 8
int F(x,1) = 0x1Fu;
#elif 1
#else
#endif
