// A library of the small project in a folder of its own: its objects must be
// rebuilt with the program's when the tool chain changes.
#pragma once

// Returns 7.
int part();
