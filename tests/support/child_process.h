// One program started by a test as a child process: its command line, its
// standard output and error captured on pipes of their own (or together on
// one), read while it runs, a wait with a time limit, its exit code and
// process id. A child is only ever ended by its own handle: at the test's
// limit, when the test asks, or when the test lets go of a child still
// running.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace gaugetest {

struct ChildRun {
    bool started = false;
    bool timed_out = false;     // ended by the test at the limit
    uint32_t exit_code = ~0u;
    uint32_t pid = 0;
    std::string out, err;       // err stays empty with `merge_output`
    std::string why;            // why it could not be started
};

struct ChildOptions {
    bool merge_output = false;      // standard error onto the standard output's pipe
    bool console_window = false;    // let the child have a console window of its own
    uint32_t time_limit_ms = 20000;
};

// A child still running, or ended: what it wrote is read as it comes, by
// threads of its own, so that a child filling a pipe never stalls on it.
// Each pipe keeps at most 64 MiB; a child writing more is a fault the test
// sees in what it kept.
class Child {
public:
    Child() = default;
    ~Child();  // ends a child still running, by its handle
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts `program` (a Windows path) with `args`, each quoted on the
    // command line, then `raw_args` as they are. False, with why(), if it
    // could not be started.
    bool start(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {},
               const std::string& raw_args = {});
    const std::string& why() const { return why_; }
    uint32_t pid() const { return pid_; }

    // Waits up to `ms` for the child's end; true once it has ended.
    bool wait(uint32_t ms);
    // Waits up to `ms` until the output read so far (standard output, then
    // error) holds `text`; false if the child ended or the time passed first.
    bool wait_for_output(const std::string& text, uint32_t ms);
    // Ends the child by its own handle, if it still runs, and waits for it.
    void kill(uint32_t exit_code = 0xDEAD);

    // What it wrote so far.
    std::string out() const;
    std::string err() const;
    // After the end: its exit code, and all it wrote once the pipes are
    // read to their ends.
    ChildRun finish();

private:
    struct Capture;
    static void read_to_end(std::shared_ptr<Capture> capture, void* pipe, std::string Capture::*into);
    std::shared_ptr<Capture> capture_;
    void* process_ = nullptr;
    uint32_t pid_ = 0;
    bool timed_out_ = false;
    std::string why_;
};

// Runs `program` to its end, or to `options.time_limit_ms` (then it is
// ended and `timed_out` is set).
ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const ChildOptions& options = {}, const std::string& raw_args = {});

}  // namespace gaugetest
