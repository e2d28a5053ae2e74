/*
 * Supplies the constant that prog.cpp prints last, after the two marks.
 */
#include "part/part.h"

int part()
{
    return 7;
}
