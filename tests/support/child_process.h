// The tests' one way to start a child process: a built program (in a cross
// build with this configuration's emulator in front of it) or a function of
// the test in a fork of the test's own process. Standard input is given,
// standard output and standard error are captured apart (or together), the
// exit status returned; no shell stands between, so no word needs quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal when killed; 127: could not be started
    int signal = 0;  // the signal that ended it, or 0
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

// How a child starts and how its output is taken; the defaults are a child
// with empty input, this process's environment and both streams captured.
struct ChildOptions {
    std::string input{};                      // standard input, written in full at the start
    std::map<std::string, std::string> env{}; // set in the child's environment
    std::vector<std::string> unset_env{};     // removed from it
    bool stderr_to_stdout = false;            // as 2>&1: ProgramRun::out holds both, in order
    // Sees standard output as it grows and the child's pid, so that a test
    // can act on the process while it runs (send it a signal).
    std::function<void(const std::string& out, int pid)> on_output{};
    OutputEnd output_end{};
};

// A child process, started and not yet waited for; finish() (or the
// destructor) waits for it. Several can run at once.
class Child {
public:
    // Starts program with args.
    static Child program(const std::string& program, const std::vector<std::string>& args,
                         const ChildOptions& options = {});
    // Starts a fork of this process that runs body and exits with status 0
    // (unless body ends the process itself).
    static Child function(const std::function<void()>& body, const ChildOptions& options = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();

    // The child's process id; -1 when it could not be started.
    int pid() const { return pid_; }
    // Reads the child's output to its end and waits for it. A child that has
    // not ended after RUN_TIME_LIMIT_S is killed.
    ProgramRun finish();

private:
    explicit Child(const ChildOptions& options);
    // Forks; in the child, puts the pipes in place and runs then (which does not return).
    void start(const std::function<void()>& then);

    ChildOptions options_;
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1; // this side's pipe ends, -1 when closed
    int out_file_ = -1;                 // standard output's file, with OutputEnd::file_size_limit
};

// Runs program with args to its end (Child::program, then finish).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const ChildOptions& options = {});

// The command line that starts program with args as Child::program does:
// under the configuration's emulator in a cross build, for a test that
// must exec it itself (its standard output a terminal).
std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& args);

// Runs body in a fork of this process to its end (Child::function, then finish).
ProgramRun run_in_child(const std::function<void()>& body, const ChildOptions& options = {});

// The words of line, separated by blanks: a command line written as one
// string in a test, where no word holds a blank.
std::vector<std::string> words(const std::string& line);

// Long enough for a whole dialogue under an emulator on a loaded machine,
// short enough that a program caught in a loop fails its test rather than
// holding the suite until the test runner's own limit.
inline constexpr int RUN_TIME_LIMIT_S = 300;
