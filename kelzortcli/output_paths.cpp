#include "output_paths.hpp"

#include "support/atomic_write.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace {

// A file named on the command line, as it is compared: taken apart once, since every file is compared with many
// (a folder run names one runtime-data file and one input per model file).
struct FileIdentity {
    // The file the path names, through "." and ".." and symbolic links (dangling ones too), whether it exists yet or
    // not.
    std::filesystem::path resolved;
    // The file itself, when it is a regular file or a folder: hard links to one file match too. A device, a FIFO or
    // a socket is matched by its path alone: the same terminal may well take two outputs.
    bool identified = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity identity_of(const std::string &path)
{
    FileIdentity identity;
    std::error_code error;
    const std::filesystem::path target = kelzort::support::output_target(path);
    const auto absolute = std::filesystem::absolute(target, error);
    identity.resolved = error ? target.lexically_normal() : absolute.lexically_normal();
    struct stat status {};
    if ((0 == ::stat(path.c_str(), &status)) && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
        identity.identified = true;
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
    }
    return identity;
}

std::vector<FileIdentity> identities_of(const std::vector<NamedFile> &files)
{
    std::vector<FileIdentity> identities;
    identities.reserve(files.size());
    for (const auto &file : files) {
        identities.push_back(identity_of(file.path));
    }
    return identities;
}

bool same_file(const FileIdentity &first, const FileIdentity &second)
{
    return (first.resolved == second.resolved) ||
           (first.identified && second.identified && (first.device == second.device) && (first.inode == second.inode));
}

} // namespace

std::string output_paths_conflict(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs)
{
    const auto output_files = identities_of(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (!same_file(output_files[i], output_files[j])) {
                continue;
            }
            if (outputs[i].option != outputs[j].option) {
                return outputs[i].option + " and " + outputs[j].option + " must name different files";
            }
            return outputs[i].option + " names one file for both " + outputs[i].owner + " and " + outputs[j].owner +
                   ": " + outputs[j].path;
        }
    }
    const auto input_files = identities_of(inputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = 0; j < inputs.size(); ++j) {
            if (same_file(output_files[i], input_files[j])) {
                return outputs[i].option + " must not name an input file: " + inputs[j].option + " " + inputs[j].path;
            }
        }
    }
    return "";
}
