// The files a command names on its command line, compared before it opens any: two outputs that land in one file
// would leave only the last one's content, and an output that lands in an input would destroy it. The run
// commands (run, benchmark, run2) hold their files to this one rule.
#ifndef KELZORTCLI_OUTPUT_PATHS_HPP
#define KELZORTCLI_OUTPUT_PATHS_HPP

#include <string>
#include <vector>

// A file named on the command line: the option (or argument) that names it, its path, and, for an option that
// names one file per model file or device, the one this file is for (empty otherwise).
struct NamedFile {
    std::string option;
    std::string path;
    std::string owner;
};

// Why the outputs cannot be written as named, or the empty text when they can: two of them name one file, or one
// of them names one of the inputs. Paths are compared at the end of their symbolic links (dangling ones too) and
// through "." and "..", and by identity, so that hard links to one file match too.
std::string output_paths_conflict(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs);

#endif
