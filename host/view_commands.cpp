/*
 * Parses the words of the sheet command and hands the resulting options to write_preview_sheet,
 * whose return value becomes the command's result. Words walks the argument list once, left to
 * right, and a bad word or a missing value throws Usage. run_view_command catches that, prints the
 * message followed by the usage text to the error stream, and returns 2.
 */
#include "view_commands.h"

#include "preview_sheet.h"

namespace panelhost {

const char* const kViewUsage =
    "       panelhost sheet [--out <file.png>] [--overlay] [--modules <dir>]\n";

namespace {

struct Usage {
    std::string message;
};

// Takes "--name value" options off the front of the remaining words.
class Words {
public:
    // Keeps a reference to the arguments, so the vector must outlive this object.
    Words(const std::vector<std::string>& args, size_t from) : args_(args), next_(from) {}
    bool done() const { return next_ >= args_.size(); }
    const std::string& peek() const { return args_[next_]; }
    std::string take() { return args_[next_++]; }
    std::string value(const std::string& option) {
        if (done()) throw Usage{option + " needs a value"};
        return take();
    }

private:
    const std::vector<std::string>& args_;
    size_t next_;
};

int sheet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    SheetOptions options;
    std::string path = "preview.png";
    // Starts at 1 because args[0] is the command word. A repeated option overwrites the earlier
    // value.
    for (Words w(args, 1); !w.done();) {
        const std::string word = w.take();
        if (word == "--out") path = w.value(word);
        else if (word == "--overlay") options.overlay = true;
        else if (word == "--modules") options.module_dir = w.value(word);
        else throw Usage{"sheet: unknown option '" + word + "'"};
    }
    return write_preview_sheet(path, options, out, err);
}

}  // namespace

bool is_view_command(const std::string& word) { return word == "sheet"; }

int run_view_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        if (args.at(0) == "sheet") return sheet(args, out, err);
        throw Usage{"unknown command '" + args[0] + "'"};
    } catch (const Usage& u) {
        err << "error: " << u.message << "\n" << kViewUsage;
        return 2;
    }
}

}  // namespace panelhost
