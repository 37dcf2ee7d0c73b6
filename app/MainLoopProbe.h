// A watch on the main loop, for tests that show the program never holds
// it: with QUOLT_MAIN_LOOP_PROBE set in the environment, a timer fires every
// 20 ms, and every turn between two firings that held the loop longer than
// 100 ms is written to standard error as
// "main loop probe: a turn of N ms ended at T" (T in milliseconds of the
// system's monotonic clock). Time the main thread spent waiting for a
// processor (the machine's load, not the program's work) is not counted.
// Without the variable nothing is installed.
#pragma once

void install_main_loop_probe();
