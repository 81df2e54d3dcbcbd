/*
 * Passes the command line to plotProgramMain and returns its exit status.
 */
#include "main/PlotProgram.h"

int main(int argc, char **argv) {
    return plotProgramMain(argc, argv);
}
