vs_2_0
#define A B B B B
#define B C C C C
#define C D D D D
#define D E E E E
#define E A
mov r0, A
#if (1 << 70) / 0
#endif
