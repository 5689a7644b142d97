/*
 * The main program of every replay_<name>: feeds each file named on the command
 * line, and each file inside a named folder, to the fuzz target once, in name
 * order, so that a corpus runs as a plain program without libFuzzer.
 */

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

bool collectInputs(const std::filesystem::path &argument, std::vector<std::filesystem::path> &inputs)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(argument, error)) {
        inputs.push_back(argument);
        return true;
    }
    if (!std::filesystem::is_directory(argument, error))
        return false;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(argument, error)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
    return !error;
}

bool readInput(const std::filesystem::path &path, std::vector<uint8_t> &contents)
{
    std::ifstream file(path, std::ios::binary);
    contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collectInputs(argv[i], inputs)) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs; name corpus folders or input files\n");
        return 2;
    }

    std::vector<uint8_t> contents;
    for (const std::filesystem::path &input : inputs) {
        if (!readInput(input, contents)) {
            std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
            return 2;
        }
        // Named before it runs: an input that aborts the program is the last one listed.
        std::fprintf(stderr, "replay: %s\n", input.c_str());
        LLVMFuzzerTestOneInput(contents.data(), contents.size());
    }
    std::printf("replay: %zu inputs ran without a finding\n", inputs.size());
    return 0;
}
