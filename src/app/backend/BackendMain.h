// The backend as CUPS runs it: the arguments, the job's data, and the job run.
#pragma once

namespace kolba::backend {

// The backend's command line: no arguments lists the devices; "job-id user title copies
// options [file]" prints a job (stdin without file). Returns the CUPS exit code.
int BackendMain(int argc, char* argv[]);

}  // namespace kolba::backend
