#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace {

// The emulator that runs target programs in a cross build, as words.
std::vector<std::string> emulator_words() {
    // The environment's choice first (a native build run under an emulator),
    // then this configuration's own emulator, empty in a native build.
    const char* e = std::getenv("KELVANE_TEST_EMULATOR");
    if (e == nullptr)
        e = KELVANE_TEST_EMULATOR;
    std::string s(e);
    for (char& c : s)
        if (c == ';')
            c = ' ';
    return words(s);
}

// A pipe whose ends are closed in every program started later: a run started
// while another is going (a helper holding a device) must not keep the other
// run's output open, or its end would never be seen.
bool make_pipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}

void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

Child::Child(const ChildOptions& options) : options_(options) {}

Child::Child(Child&& other) noexcept
    : options_(std::move(other.options_)), pid_(std::exchange(other.pid_, -1)), in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)), err_(std::exchange(other.err_, -1)),
      out_file_(std::exchange(other.out_file_, -1)) {}

Child::~Child() {
    if (pid_ > 0)
        finish();
}

std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command = emulator_words();
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

Child Child::program(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
    std::vector<std::string> argv_s = program_command(program, args);
    Child c(options);
    c.start([&argv_s] {
        std::vector<char*> argv;
        for (std::string& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    });
    return c;
}

Child Child::function(const std::function<void()>& body, const ChildOptions& options) {
    Child c(options);
    c.start([&body] {
        body();
        std::exit(0);
    });
    return c;
}

void Child::start(const std::function<void()>& then) {
    int in_pipe[2], out_pipe[2], err_pipe[2] = {-1, -1};
    if (!make_pipe(in_pipe))
        return;
    if (!make_pipe(out_pipe) || (!options_.stderr_to_stdout && !make_pipe(err_pipe))) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0)
                close(fd);
        return;
    }
    if (options_.output_end.file_size_limit >= 0) {
        std::FILE* f = std::tmpfile();
        if (f != nullptr) {
            out_file_ = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
            std::fclose(f);
        }
    }
    // Nothing this process has buffered may reach the child's streams twice.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 leaves the new descriptors open across exec; the pipes' own close.
        int out = out_file_ >= 0 ? out_file_ : out_pipe[1];
        dup2(in_pipe[0], 0);
        dup2(out, 1);
        dup2(options_.stderr_to_stdout ? out : err_pipe[1], 2);
        // A forked function's copies of the pipes would hold its own input open.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], out_file_})
            if (fd > 2)
                close(fd);
        if (options_.output_end.file_size_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(options_.output_end.file_size_limit),
                         static_cast<rlim_t>(options_.output_end.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (const auto& [k, v] : options_.env)
            setenv(k.c_str(), v.c_str(), 1);
        for (const std::string& k : options_.unset_env)
            unsetenv(k.c_str());
        then();
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (err_pipe[1] >= 0)
        close(err_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    if (pid_ < 0) {
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
        close_fd(out_file_);
        return;
    }
    if (options_.output_end.reader_dies_after == 0)
        close_fd(out_); // the reader is gone before the first byte

    // Standard input is written in full up front; a pipe holds far more than
    // any dialogue, and a child that stops reading must not block us.
    signal(SIGPIPE, SIG_IGN);
    const std::string& input = options_.input;
    for (std::size_t done = 0; done < input.size();) {
        ssize_t n = write(in_, input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close_fd(in_);
}

ProgramRun Child::finish() {
    ProgramRun run;
    if (pid_ <= 0)
        return run;
    pid_t pid = pid_;
    pid_ = -1;
    const OutputEnd& output_end = options_.output_end;
    int wstatus = 0;
    bool reaped = false; // the program's end was seen while it was to be stopped
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RUN_TIME_LIMIT_S);
    bool killed = false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    out_ = err_ = -1;
    int open_fds = (fds[0].fd >= 0) + (fds[1].fd >= 0);
    char buf[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        int ready = poll(fds, 2, killed ? -1 : static_cast<int>(left.count()) + 1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close_fd(fds[i].fd);
                --open_fds;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
            if (i == 0 && run.out.size() >= output_end.reader_dies_after) {
                // Stopped, the program has written all it will have written
                // when the reader goes: what was read and what is in the pipe.
                std::size_t read_so_far = run.out.size();
                if (!reaped && kill(pid, SIGSTOP) == 0) {
                    pid_t w;
                    while ((w = waitpid(pid, &wstatus, WUNTRACED)) < 0 && errno == EINTR) {
                    }
                    reaped = w == pid && !WIFSTOPPED(wstatus);
                }
                int pending = 0;
                ioctl(fds[0].fd, FIONREAD, &pending);
                run.written_when_reader_died = read_so_far + static_cast<std::size_t>(pending);
                run.out.resize(output_end.reader_dies_after);
                close_fd(fds[0].fd);
                --open_fds;
                if (!reaped)
                    kill(pid, SIGCONT);
                continue;
            }
            if (i == 0 && options_.on_output)
                options_.on_output(run.out, pid);
        }
    }
    for (pollfd& p : fds)
        close_fd(p.fd);
    while (!reaped && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (out_file_ >= 0) {
        for (off_t at = 0;;) {
            ssize_t n = pread(out_file_, buf, sizeof buf, at);
            if (n <= 0)
                break;
            run.out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        close_fd(out_file_);
    }
    return run;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options) {
    return Child::program(program, args, options).finish();
}

ProgramRun run_in_child(const std::function<void()>& body, const ChildOptions& options) {
    return Child::function(body, options).finish();
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        w.push_back(word);
    return w;
}
