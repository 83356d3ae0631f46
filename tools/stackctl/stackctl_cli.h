// stackctl's command line: one command per run, chosen by the number in the
// first argument. Returns the process exit status.
#pragma once

int stackctl_run(int argc, char** argv);
