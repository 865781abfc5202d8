/*
 * Each call returns the same beeper, built on first use.
 */
#include "events.h"

Beeper& systemBeeper()
{
    static SilentBeeper beeper;
    return beeper;
}
