#include "output_paths.hpp"

#include "support/atomic_write.hpp"

#include <filesystem>
#include <system_error>

namespace {

// The file a path names, through "." and ".." and symbolic links (dangling ones too), whether it exists yet or not.
std::filesystem::path resolved(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path target = kelzort::support::output_target(path);
    const auto absolute = std::filesystem::absolute(target, error);
    return error ? target.lexically_normal() : absolute.lexically_normal();
}

bool same_file(const std::string &first, const std::string &second)
{
    std::error_code error;
    return (resolved(first) == resolved(second)) || std::filesystem::equivalent(first, second, error);
}

} // namespace

std::string output_paths_conflict(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs)
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (!same_file(outputs[i].path, outputs[j].path)) {
                continue;
            }
            if (outputs[i].option != outputs[j].option) {
                return outputs[i].option + " and " + outputs[j].option + " must name different files";
            }
            return outputs[i].option + " names one file for both " + outputs[i].owner + " and " + outputs[j].owner +
                   ": " + outputs[j].path;
        }
    }
    for (const auto &output : outputs) {
        for (const auto &input : inputs) {
            if (same_file(output.path, input.path)) {
                return output.option + " must not name an input file: " + input.option + " " + input.path;
            }
        }
    }
    return "";
}
