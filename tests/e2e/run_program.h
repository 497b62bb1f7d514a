// Runs the built program as a real process: standard input given, standard
// output and standard error captured apart, the exit status returned.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal when killed; 127: could not be started
    // With OutputEnd::reader_dies_after: the bytes the program had written to
    // standard output when its reader went (read or still in the pipe).
    std::size_t written_when_reader_died = 0;
};

// Where standard output goes when it is not read to its end.
struct OutputEnd {
    // The reader takes this many bytes and then goes away (as `head -c N`
    // does): its end of the pipe is closed, and ProgramRun::out holds them.
    // The program is stopped meanwhile, so that how much it had written by
    // then is known exactly.
    std::size_t reader_dies_after = SIZE_MAX;
    // Not a pipe but a file that may grow to this many bytes (the process's
    // file size limit); ProgramRun::out holds the file afterwards.
    long file_size_limit = -1;
};

// Runs program with args and the environment additions env; in a cross build
// through the emulator that KELVANE_TEST_EMULATOR names (words separated by
// ';'). on_output, when given, sees standard output as it grows and the
// child's pid, so a test can act on the process while it runs (send it a
// signal). A run that has not ended after RUN_TIME_LIMIT_S is killed.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const std::map<std::string, std::string>& env,
                       const std::function<void(const std::string& out, int pid)>& on_output = {},
                       const OutputEnd& output_end = {});

// Long enough for a whole dialogue under an emulator on a loaded machine,
// short enough that a program caught in a loop fails its test rather than
// holding the suite until the test runner's own limit.
inline constexpr int RUN_TIME_LIMIT_S = 300;
