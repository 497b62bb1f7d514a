#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// The emulator that runs target programs in a cross build, as words.
std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
    // The environment's choice first (a native build run under an emulator),
    // then this configuration's own emulator, empty in a native build.
    const char* e = std::getenv("KELVANE_TEST_EMULATOR");
    if (e == nullptr)
        e = KELVANE_TEST_EMULATOR;
    std::string s(e);
    for (char& c : s)
        if (c == ';')
            c = ' ';
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// A pipe whose ends are closed in every program started later: a run started
// while another is going (a helper holding a device) must not keep the other
// run's output open, or its end would never be seen.
bool make_pipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}

} // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const std::map<std::string, std::string>& env,
                       const std::function<void(const std::string&, int)>& on_output,
                       const OutputEnd& output_end) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (!make_pipe(in_pipe) || !make_pipe(out_pipe) || !make_pipe(err_pipe))
        return {};
    int out_file = -1;
    if (output_end.file_size_limit >= 0) {
        std::FILE* f = std::tmpfile();
        if (f == nullptr)
            return {};
        out_file = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
        std::fclose(f);
    }
    std::vector<std::string> argv_s = emulator_words();
    argv_s.push_back(program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());

    pid_t pid = fork();
    if (pid == 0) {
        // dup2 leaves the new descriptors open across exec; the pipes' own close.
        dup2(in_pipe[0], 0);
        dup2(out_file >= 0 ? out_file : out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (output_end.file_size_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(output_end.file_size_limit), static_cast<rlim_t>(output_end.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (output_end.reader_dies_after == 0) {
        close(out_pipe[0]); // the reader is gone before the first byte
        out_pipe[0] = -1;
    }

    ProgramRun run;
    // Standard input is written in full up front; a pipe holds far more than
    // any dialogue, and a child that stops reading must not block us.
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t done = 0; done < input.size();) {
        ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);

    int wstatus = 0;
    bool reaped = false; // the program's end was seen while it was to be stopped
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RUN_TIME_LIMIT_S);
    bool killed = false;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = out_pipe[0] >= 0 ? 2 : 1;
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
                close(fds[i].fd);
                fds[i].fd = -1;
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
                close(fds[0].fd);
                fds[0].fd = -1;
                --open_fds;
                if (!reaped)
                    kill(pid, SIGCONT);
                continue;
            }
            if (i == 0 && on_output)
                on_output(run.out, pid);
        }
    }
    for (int fd : {fds[0].fd, fds[1].fd})
        if (fd >= 0)
            close(fd);
    while (!reaped && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (out_file >= 0) {
        for (off_t at = 0;;) {
            ssize_t n = pread(out_file, buf, sizeof buf, at);
            if (n <= 0)
                break;
            run.out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        close(out_file);
    }
    return run;
}
