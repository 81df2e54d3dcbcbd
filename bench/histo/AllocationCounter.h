// Counts calls of the global operator new, to show that fills allocate nothing.
#pragma once

long allocationCount();
