/*
 * Runs a child process for a test and collects what it writes. Starting a child hands the read end
 * of each output pipe to a detached reader thread, which appends to a capture shared under one
 * mutex and signals each change. Waiting for a text and finishing the run sleep on that signal;
 * waiting for exit uses the process handle instead. The one-call runner at the end starts, waits
 * up to the time limit, then finishes, which kills a child that is still running.
 */
#include "child_process.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace gaugetest {

// What the reader threads have read so far. Shared with them: a reader
// still blocked when the test is done with the child (a pipe some other
// process of the child's still holds open) keeps it until its pipe ends.
struct Child::Capture {
    std::mutex lock;
    std::condition_variable changed;
    // With merged output, err stays empty and both streams land in out, in the order written.
    std::string out, err;
    // Guarded by lock; at 0 neither text can grow any more.
    int readers_left = 0;
};

namespace {

constexpr size_t kKeptBytes = size_t(64) << 20;  // per pipe
constexpr DWORD kPipeBytes = 1 << 20;            // so that a child writing fast is not held up by the test
constexpr DWORD kKillWaitMs = 10000;
constexpr auto kReadersEndWait = std::chrono::seconds(10);

std::wstring widen(const std::string& text) {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

// A pipe whose read end stays with the test and whose write end the child
// inherits.
bool make_pipe(HANDLE& read, HANDLE& write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read, &write, &inherit, kPipeBytes)) return false;
    // Both ends are created inheritable; this takes the read end back, so the child gets only the
    // write end.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

// One reader thread: the pipe read to its end, then closed.
void Child::read_to_end(std::shared_ptr<Capture> capture, void* pipe, std::string Capture::*into) {
    char buffer[65536];
    DWORD got;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got) {
        std::lock_guard<std::mutex> hold(capture->lock);
        std::string& text = (*capture).*into;
        // Past the cap, bytes are read and dropped, so the child never blocks on a full pipe. With
        // 1000 bytes of room and 65536 read, 1000 are kept.
        if (text.size() < kKeptBytes) text.append(buffer, std::min<size_t>(got, kKeptBytes - text.size()));
        capture->changed.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard<std::mutex> hold(capture->lock);
    --capture->readers_left;
    capture->changed.notify_all();
}

Child::~Child() {
    kill();
    if (process_) CloseHandle(process_);
}

bool Child::start(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options,
                  const std::string& raw_args) {
    std::wstring command = L"\"" + widen(program) + L"\"";
    for (const std::string& a : args) command += L" \"" + widen(a) + L"\"";
    // Appended without quotes, so the caller controls the exact command line.
    if (!raw_args.empty()) command += L" " + widen(raw_args);

    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!make_pipe(out_read, out_write) || (!options.merge_output && !make_pipe(err_read, err_write))) {
        for (HANDLE h : {out_read, out_write}) if (h) CloseHandle(h);
        why_ = "cannot make a pipe";
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = options.merge_output ? out_write : err_write;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable buffer.
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                        options.console_window ? 0 : CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                                        &process);
    if (!started) why_ = "cannot start " + program + ", error " + std::to_string(GetLastError());
    // The test's own copies of the write ends must go, or the readers would never see the pipes
    // end.
    CloseHandle(out_write);
    if (err_write) CloseHandle(err_write);
    if (!started) {
        CloseHandle(out_read);
        if (err_read) CloseHandle(err_read);
        return false;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    pid_ = process.dwProcessId;
    capture_ = std::make_shared<Capture>();
    // Set before either thread starts, as each one decrements it on leaving.
    capture_->readers_left = err_read ? 2 : 1;
    std::thread(read_to_end, capture_, out_read, &Capture::out).detach();
    if (err_read) std::thread(read_to_end, capture_, err_read, &Capture::err).detach();
    return true;
}

// A child that never started counts as ended; 0 ms just polls.
bool Child::wait(uint32_t ms) { return !process_ || WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }

bool Child::wait_for_output(const std::string& text, uint32_t ms) {
    if (!capture_) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> hold(capture_->lock);
    for (;;) {
        // The whole text is searched each time, so a match split across two reads is still found.
        if (capture_->out.find(text) != std::string::npos || capture_->err.find(text) != std::string::npos)
            return true;
        // Both pipes at their ends: nothing more will come.
        if (capture_->readers_left == 0 || std::chrono::steady_clock::now() >= until) return false;
        // Releases the lock while asleep, letting the readers append.
        capture_->changed.wait_until(hold, until);
    }
}

void Child::kill(uint32_t exit_code) {
    if (wait(0)) return;
    TerminateProcess(process_, exit_code);
    // Termination is asynchronous; the exit code is final only once the handle signals.
    WaitForSingleObject(process_, kKillWaitMs);
}

std::string Child::out() const {
    if (!capture_) return {};
    std::lock_guard<std::mutex> hold(capture_->lock);
    return capture_->out;
}

std::string Child::err() const {
    if (!capture_) return {};
    std::lock_guard<std::mutex> hold(capture_->lock);
    return capture_->err;
}

ChildRun Child::finish() {
    ChildRun run;
    run.started = process_ != nullptr;
    run.pid = pid_;
    run.why = why_;
    if (!process_) return run;
    kill();  // only if it still runs
    DWORD code = ~0u;
    GetExitCodeProcess(process_, &code);
    run.exit_code = code;
    std::unique_lock<std::mutex> hold(capture_->lock);
    // If another process still holds a write end, this gives up after ten seconds and the output
    // so far is returned.
    capture_->changed.wait_for(hold, kReadersEndWait, [&] { return capture_->readers_left == 0; });
    run.out = capture_->out;
    run.err = capture_->err;
    return run;
}

ChildRun run_child(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options,
                   const std::string& raw_args) {
    Child child;
    if (!child.start(program, args, options, raw_args)) {
        ChildRun run;
        run.why = child.why();
        return run;
    }
    // Taken before finish, whose kill would make a child that overran look ended.
    const bool ended = child.wait(options.time_limit_ms);
    ChildRun run = child.finish();
    run.timed_out = !ended;
    return run;
}

}  // namespace gaugetest
