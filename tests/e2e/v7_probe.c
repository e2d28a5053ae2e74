/* Runs in the tool's place in the armel build's e2e sandbox to show that
 * the emulated core named by QEMU_CPU is the one the tool meets: built for
 * ARMv7-A in Thumb-2, like the armhf binary, it must die of SIGILL on an
 * ARMv5TE or ARMv6 core (no Thumb-2 there, no MOVW) and print its line on
 * an ARMv7 one. Were QEMU_CPU lost on the way into the camera's cleared
 * environment, qemu-arm would emulate its newest core and every scenario
 * would pass on "arm926" without ever meeting one. */
#include <stdio.h>

int main(void)
{
    unsigned value;
    /* MOVW: ARMv6T2 and later only. */
    __asm__ volatile("movw %0, #0x5a7" : "=r"(value));
    printf("v7 instructions ran: %#x\n", value);
    return 0;
}
